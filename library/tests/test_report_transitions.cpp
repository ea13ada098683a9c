// The transition and event-sequence section of a ticket.
#include <gtest/gtest.h>

#include "report/transitions_section.hpp"
#include "test_report_support.hpp"

namespace memwarden {
namespace {

// With no transitions, the whole section is one italic sentence with no heading.
TEST(TransitionsSection, NoTransitions) {
    EXPECT_EQ(transitions_section({}),
              "_No healthy-to-corrupt transition captured yet. Keep the monitor enabled through sleep and a warm "
              "reboot._");
}

TEST(TransitionsSection, FullTransition) {
    // A DIMM present on both sides with its part emptied shows the part as "empty" and, with
    // nothing else different, as unchanged.
    DimmRecord renamed_before = good_dimm("DIMM_B1");
    renamed_before["part"] = "";
    Transition t;
    // 62.50 GiB is 65536000 / 1024 / 1024, printed to two decimals.
    t.healthy_before = Ev("suspend-pre", "b1")
                           .ts("2026-01-20T17:30:44+01:00")
                           .memtotal_kb(65536000)
                           .dimms({good_dimm("DIMM_A1"), renamed_before, good_dimm("DIMM_C1")})
                           .share();
    // This MemTotal is text, yet it prints as 32768000 kB and 31.25 GiB like a number.
    t.alert_event = Ev("boot", "b2")
                        .ts("2026-01-21T07:00:00+01:00")
                        .memtotal_kb("32768000")
                        .flags("unknown_part,dimm_8bit_width")
                        .alert()
                        .dimms({ghost_dimm("DIMM_A1"), renamed_before, good_dimm("DIMM_D1")})
                        .share();
    t.boot_kind = "warm_reboot";
    t.sleeps_before = 3;
    t.mem_sleep = "s2idle [deep]";
    // Hubs are joined with a comma and a space and followed by a fixed MR11=0x08 note. With no
    // stuck hubs or no mem_sleep, that line is left out, as the later tests show.
    t.stuck_hubs = {"0-0051", "0-0053"};
    // In the table, a non-integer MemTotal of 1.5 and a missing one both print 0. The same_boot
    // and unknown kinds leave the Event cell as the bare name, while warm_reboot is appended. s4
    // shows ALERT though its alert is the text "yes".
    t.sequence = {Ev("boot", "b1").ts("s1").boot_kind("same_boot").memtotal_kb(1.5).share(),
                  Ev("suspend-pre", "b1").ts("s2").memtotal_kb(65536000).share(),
                  Ev("reboot", "b1").ts("s3").boot_kind("unknown").share(),
                  Ev("boot", "b2").ts("s4").boot_kind("warm_reboot").alert("yes").flags("unknown_part").share()};
    EXPECT_EQ(
        transitions_section({t}),
        "### Transition 1\n"
        "\n"
        "- Last healthy: `2026-01-20T17:30:44+01:00` event `suspend-pre` firmware published 65536000 kB (62.50 GiB)\n"
        "- Sleep cycles on the previous boot: **3**\n"
        "- Sleep mode on last suspend-pre: `s2idle [deep]`\n"
        "- How this boot started: **warm_reboot**\n"
        "- Stuck SPD5118 hub(s): `0-0051, 0-0053` (MR11=0x08)\n"
        "- Corrupt snapshot: `2026-01-21T07:00:00+01:00` event `boot` firmware published 32768000 kB (31.25 GiB) "
        "flags `unknown_part,dimm_8bit_width`\n"
        "- Identity change:\n"
        "  - DIMM_A1: 16 GB SV5U16G6000C30A 64 bits → 16 GB empty 8 bits\n"
        "  - DIMM_B1: unchanged (16 GB empty)\n"
        "  - DIMM_C1: missing from after\n"
        "  - DIMM_D1: missing from before\n"
        "\n"
        "**Event sequence**\n"
        "\n"
        "| Time | Event | State | MemTotal kB | Flags |\n"
        "|---|---|---|---|---|\n"
        "| s1 | boot | ok | 0 |  |\n"
        "| s2 | suspend-pre | ok | 65536000 |  |\n"
        "| s3 | reboot | ok | 0 |  |\n"
        "| s4 | boot warm_reboot | ALERT | 0 | unknown_part |");
}

// Without a healthy capture, the last-healthy line reads unknown, 0 kB and an unknown GiB figure.
// unknown gains the no-capture note only when the alert event is a boot, and any other word passes
// through with its case kept.
TEST(TransitionsSection, StartTextsWithoutHealthyCapture) {
    struct Case {
        const char* name;
        std::string kind;
        std::string alert_event;
        std::string start;
    };
    const std::vector<Case> cases{
        {"power loss", "unexpected_power_loss", "suspend-post",
         "unexpected_power_loss (no reboot/poweroff capture; crash, reset, or power interruption — not a full "
         "AC-cord pull if 5VSB/DIMM RGB stayed up)"},
        {"unknown on the boot capture", "unknown", "boot", "unknown (no reboot/poweroff capture)"},
        {"unknown elsewhere", "unknown", "suspend-post", "unknown"},
        {"another word", "Warm_Reboot", "boot", "Warm_Reboot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transition t;
        t.alert_event = Ev(c.alert_event, "b2").ts("t9").alert().dimms({ghost_dimm("DIMM_A1")}).share();
        t.boot_kind = c.kind;
        // The alert event serves as its own one-row sequence.
        t.sequence = {t.alert_event};
        EXPECT_EQ(transitions_section({t}),
                  "### Transition 1\n\n"
                  "- Last healthy: `unknown` event `unknown` firmware published 0 kB (unknown)\n"
                  "- Sleep cycles on the previous boot: **0**\n"
                  "- How this boot started: **" +
                      c.start +
                      "**\n"
                      "- Corrupt snapshot: `t9` event `" +
                      c.alert_event +
                      "` firmware published 0 kB (unknown) flags ``\n"
                      "- Identity change:\n"
                      "  - DIMM_A1: missing from before\n"
                      "\n**Event sequence**\n\n"
                      "| Time | Event | State | MemTotal kB | Flags |\n"
                      "|---|---|---|---|---|\n"
                      "| t9 | " +
                      c.alert_event + " | ALERT | 0 |  |");
    }
}

// When a locator repeats on one side, the later record is the one compared, so DIMM_A1 is
// unchanged at 32 GB. A record with no locator shows as "?". The second transition has no DIMMs,
// so its identity heading is left out. An empty sequence keeps only the table header, and
// transitions are parted by a blank line.
TEST(TransitionsSection, TwoTransitionsAndRepeatedLocators) {
    DimmRecord first = good_dimm("DIMM_A1");
    DimmRecord second = good_dimm("DIMM_A1");
    second["size"] = "32 GB";
    DimmRecord nameless = good_dimm("x");
    nameless.erase("locator");
    Transition one;
    one.healthy_before = Ev("boot", "b1").ts("h").dimms({first, second}).share();
    one.alert_event = Ev("boot", "b2").ts("a").alert().dimms({second, nameless}).share();
    one.boot_kind = "warm_reboot";
    Transition two;
    two.alert_event = Ev("suspend-post", "b3").ts("z").alert().share();
    two.boot_kind = "shutdown_poweroff";
    EXPECT_EQ(transitions_section({one, two}),
              "### Transition 1\n\n"
              "- Last healthy: `h` event `boot` firmware published 0 kB (unknown)\n"
              "- Sleep cycles on the previous boot: **0**\n"
              "- How this boot started: **warm_reboot**\n"
              "- Corrupt snapshot: `a` event `boot` firmware published 0 kB (unknown) flags ``\n"
              "- Identity change:\n"
              "  - DIMM_A1: unchanged (32 GB SV5U16G6000C30A)\n"
              "  - ?: missing from before\n"
              "\n**Event sequence**\n\n"
              "| Time | Event | State | MemTotal kB | Flags |\n"
              "|---|---|---|---|---|\n"
              "\n"
              "### Transition 2\n\n"
              "- Last healthy: `unknown` event `unknown` firmware published 0 kB (unknown)\n"
              "- Sleep cycles on the previous boot: **0**\n"
              "- How this boot started: **shutdown_poweroff**\n"
              "- Corrupt snapshot: `z` event `suspend-post` firmware published 0 kB (unknown) flags ``\n"
              "\n**Event sequence**\n\n"
              "| Time | Event | State | MemTotal kB | Flags |\n"
              "|---|---|---|---|---|");
}

// Transition 1 lists all 100 events, so s0 appears once. Transitions 2 to 200 each drop 50 of 150
// and resume at s50, giving 199 cut notices and 199 s149 rows. Transitions 201 and 202 list none
// and carry the 150-event notice.
TEST(TransitionsSection, LongSequencesAndManyTransitionsAreCut) {
    // A timeline without boot events: every alert's walk reaches its start.
    std::vector<Transition> transitions(202);
    for (std::size_t i = 0; i < transitions.size(); ++i) {
        Transition& t = transitions[i];
        t.alert_event = Ev("x", "").ts("a" + std::to_string(i)).alert().share();
        t.boot_kind = "unknown";
        const std::size_t length = i == 0 ? 100 : 150;
        EventList sequence;
        for (std::size_t k = 0; k < length; ++k) sequence.push_back(Ev("x", "").ts("s" + std::to_string(k)).share());
        t.sequence = std::move(sequence);
    }
    const std::string section = transitions_section(transitions);
    // Restarts the search one past each hit, so overlapping matches would also be counted.
    const auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (std::size_t at = section.find(needle); at != std::string::npos; at = section.find(needle, at + 1)) ++n;
        return n;
    };
    // Exactly 100 events are listed whole; longer ones keep their last 100.
    EXPECT_EQ(count("| … | 50 earlier event(s) left out | | | |\n| s50 | x | ok | 0 |  |\n"), 199u);
    EXPECT_EQ(count("| s0 | x | ok | 0 |  |"), 1u);
    EXPECT_EQ(count("| s149 | x | ok | 0 |  |"), 199u);
    EXPECT_EQ(count("### Transition "), 202u);
    EXPECT_EQ(count("\n_150 event(s) not listed: sequences are listed for the first 200 transitions._"), 2u);
    EXPECT_NE(section.find("### Transition 202\n"), std::string::npos);
    // The section ends with the last notice and no trailing newline.
    EXPECT_EQ(section.substr(section.size() - 13), "transitions._");
}

// These transitions set only a boot kind. Exactly 1000 are all described with no notice; 1003 stop
// after Transition 1000 and end with a notice counting the 3 left out.
TEST(TransitionsSection, TransitionsPastTheBoundAreCounted) {
    for (const std::size_t count : {std::size_t{1000}, std::size_t{1003}}) {
        SCOPED_TRACE(count);
        std::vector<Transition> transitions(count);
        for (Transition& t : transitions) t.boot_kind = "unknown";
        const std::string section = transitions_section(transitions);
        EXPECT_NE(section.find("### Transition 1000\n"), std::string::npos);
        EXPECT_EQ(section.find("### Transition 1001"), std::string::npos);
        const std::string notice =
            "_3 later transition(s) not described: transitions are described for the first 1000._";
        if (count == 1000)
            EXPECT_EQ(section.find("not described"), std::string::npos);
        else
            EXPECT_EQ(section.substr(section.size() - notice.size()), notice);
    }
}

}  // namespace
}  // namespace memwarden
