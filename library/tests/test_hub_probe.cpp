// The hub probe summary of the Probe view.
#include <gtest/gtest.h>

#include "analysis/hub_probe.hpp"

namespace memwarden {
namespace {

// Expected output when the document has no usable adapters, hubs or attempts; any "dmesg stuck"
// line comes before it.
const char* kNoI2c = "No /dev/i2c-* devices (need the i2c-dev module).";

// Cases where nothing was probed all end in the no-i2c text, apart from a lone attempts list. The
// document is not an object, or its keys are missing or have the wrong type.
TEST(HubProbeSummary, NothingProbed) {
    struct Case {
        const char* document;
        std::string expected;
    };
    // In dmesg_stuck only string items are joined with ", ", so [5] still writes the "dmesg stuck:
    // " line with nothing after it.
    const std::vector<Case> cases = {
        {"{}", kNoI2c},
        {"null", kNoI2c},
        {"[1, 2]", kNoI2c},
        {R"({"dmesg_stuck": []})", kNoI2c},
        {R"({"dmesg_stuck": ["1-0051", 5, "1-0053"]})", std::string("dmesg stuck: 1-0051, 1-0053\n") + kNoI2c},
        {R"({"dmesg_stuck": [5]})", std::string("dmesg stuck: \n") + kNoI2c},
        // Keys of the wrong type count as absent.
        {R"({"hubs": {"bus": 1}, "adapters": "x", "attempts": 3, "stuck": null})", kNoI2c},
        // Attempts without adapters and hubs: no line at all.
        {R"({"attempts": [{"bus": 1}]})", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(hub_probe_summary(Json::parse(c.document)), c.expected) << c.document;
}

// With no adapters, each hub gets one hub_line. Stuck items are added after the hubs, and when
// hubs are present a stuck item already written, as a hub or as an earlier stuck item, is written
// once: the first case shows one line and the second one 0x53 line.
TEST(HubProbeSummary, HubsWithoutAdapters) {
    struct Case {
        const char* document;
        std::string expected;
    };
    // The last case shows that only a boolean true marks STUCK and only a string mr11_hex is
    // printed; a non-string bus is printed as its JSON text.
    const std::vector<Case> cases = {
        {R"({"hubs": [{"bus": 3, "addr_hex": "0x51", "sysfs": "3-0051", "stuck": true}],
             "stuck": [{"bus": 3, "addr_hex": "0x51", "sysfs": "3-0051", "stuck": true}]})",
         "bus 3 0x51 (3-0051) STUCK MR11=0x08"},
        {R"({"hubs": [{"bus": 3, "addr_hex": "0x51", "sysfs": "3-0051", "mr11_hex": "0x00"}],
             "stuck": [{"bus": 3, "addr_hex": "0x53", "stuck": true}, {"bus": 3, "addr_hex": "0x53", "stuck": true}]})",
         "bus 3 0x51 (3-0051) MR11=0x00\nbus 3 0x53 (?) STUCK MR11=0x08"},
        {R"({"stuck": [{"bus": 1, "addr_hex": "0x50", "sysfs": "1-0050", "stuck": true}]})",
         "bus 1 0x50 (1-0050) STUCK MR11=0x08"},
        // Without hubs, stuck items are all listed.
        {R"({"stuck": [7, 7]})", "bus null ? (?) MR11=?\nbus null ? (?) MR11=?"},
        {R"({"hubs": [{"bus": "3", "stuck": "true", "mr11_hex": 8}]})", "bus \"3\" ? (?) MR11=?"},
    };
    for (const Case& c : cases) EXPECT_EQ(hub_probe_summary(Json::parse(c.document)), c.expected) << c.document;
}

// Adapters are present but none has smbus true, so every adapter is listed and the hubs are not. A
// non-object adapter prints as "bus null ?".
TEST(HubProbeSummary, AdaptersWithoutHostSmbus) {
    Json doc = Json::parse(R"({"adapters": [{"bus": 0, "name": "i915 gmbus dpc", "smbus": false},
                                            {"bus": "3"}, 5],
                               "hubs": [{"bus": 1}]})");
    EXPECT_EQ(hub_probe_summary(doc),
              "No host SMBus adapter matched (PIIX4 / I801 / FCH / AMD SMBus).\n"
              "  bus 0 i915 gmbus dpc\n"
              "  bus \"3\" ?\n"
              "  bus null ?");
}

// Only adapters with smbus true are listed under the "no hub devices" reason; the bus 9 adapter is
// left out.
TEST(HubProbeSummary, HostAdaptersWithoutAttempts) {
    const char* adapters = R"("adapters": [{"bus": 1, "name": "SMBus PIIX4 adapter port 0 at 0b00", "smbus": true},
                                           {"bus": 9, "name": "gpu", "smbus": false},
                                           {"bus": 2, "smbus": true}])";
    EXPECT_EQ(hub_probe_summary(Json::parse(std::string("{") + adapters + "}")),
              "No spd5118 hub devices in sysfs on host SMBus adapters.\n"
              "  bus 1 SMBus PIIX4 adapter port 0 at 0b00\n"
              "  bus 2 ?");
    // Once hubs are present and no attempts exist, only the hub lines are written and the adapter
    // reason disappears.
    EXPECT_EQ(hub_probe_summary(Json::parse(std::string("{") + adapters +
                                            R"(, "hubs": [{"bus": 1, "addr_hex": "0x50", "sysfs": "1-0050",
                                                           "mr11_hex": "0x00"}]})")),
              "bus 1 0x50 (1-0050) MR11=0x00");
}

// Each attempt goes under the header of the adapter with the same bus, indented two spaces, with
// sysfs or "?" in brackets.
TEST(HubProbeSummary, AttemptsGroupedUnderTheirAdapters) {
    const std::string adapters = R"("adapters": [{"bus": 1, "name": "PIIX4 port 0", "smbus": true},
                                                 {"bus": 2, "name": "PIIX4 port 2", "smbus": true}])";
    // A stuck mark needs an integer mr11 of 8: 0x54 has 8 and prints STUCK MR11=0x08 despite its
    // mr11_hex. 0x55 has 8.0 and falls back to its mr11_hex, and 0x56 has "8" and no mr11_hex, so
    // it prints "?". On failure a string errno_name wins even when empty (0x57 prints nothing),
    // then error, then "failed".
    const std::string attempts = R"("attempts": [
        {"bus": 1, "addr_hex": "0x50", "sysfs": "1-0050", "ok": false, "errno_name": "ENXIO", "driver": "spd5118"},
        {"bus": 1, "addr_hex": "0x51", "sysfs": "1-0051", "ok": false, "errno_name": "EACCES"},
        {"bus": 1, "addr_hex": "0x52", "ok": false, "forced": true},
        {"bus": 1, "addr_hex": "0x53", "sysfs": "1-0053", "ok": false, "error": "Remote I/O error"},
        {"bus": 1, "addr_hex": "0x54", "sysfs": "1-0054", "ok": true, "mr11": 8, "mr11_hex": "0x00",
         "driver": "spd5118", "forced": true},
        {"bus": 1, "addr_hex": "0x55", "sysfs": "1-0055", "ok": true, "mr11": 8.0, "mr11_hex": "0x08"},
        {"bus": 1, "addr_hex": "0x56", "sysfs": "1-0056", "ok": true, "mr11": "8"},
        {"bus": 1, "addr_hex": "0x57", "sysfs": "1-0057", "ok": false, "errno_name": "", "error": "x"},
        {"bus": 1, "addr_hex": "0x58", "sysfs": "1-0058", "ok": false, "errno_name": "EWHAT"}])";
    // driver= and " (forced)" follow the status text. Adapters with smbus true that no attempt
    // names are gathered on the last line.
    const std::string body =
        "bus 1 PIIX4 port 0\n"
        "  0x50 (1-0050) ENXIO (no ACK) driver=spd5118\n"
        "  0x51 (1-0051) EACCES (need root to open /dev/i2c-*)\n"
        "  0x52 (?) failed (forced)\n"
        "  0x53 (1-0053) Remote I/O error\n"
        "  0x54 (1-0054) STUCK MR11=0x08 driver=spd5118 (forced)\n"
        "  0x55 (1-0055) MR11=0x08\n"
        "  0x56 (1-0056) MR11=?\n"
        "  0x57 (1-0057) \n"
        "  0x58 (1-0058) EWHAT\n"
        "SMBus adapters not probed (no spd5118 devices): bus 2";
    // The single EACCES attempt (0x51) selects the need-root reason line, even though the other
    // attempts failed for other reasons.
    EXPECT_EQ(hub_probe_summary(Json::parse("{" + adapters + "," + attempts + "}")),
              "spd5118 hubs found, but /dev/i2c-* could not be opened (need root).\n" + body);
    // With hubs found no reason line is written, and the hubs are not listed.
    EXPECT_EQ(hub_probe_summary(Json::parse("{" + adapters + "," + attempts + R"(, "hubs": [{"bus": 1}]})")), body);
}

// The reason line depends only on errno_name: 0x52 carries "EPERM" in error, which does not count,
// so the MR11 reason is written.
TEST(HubProbeSummary, ReasonWithoutPermissionFailure) {
    Json doc = Json::parse(R"({"adapters": [{"bus": 1, "name": "a", "smbus": true}],
        "attempts": [{"bus": 1, "addr_hex": "0x50", "sysfs": "1-0050", "ok": false, "errno_name": "EIO"},
                     {"bus": 1, "addr_hex": "0x51", "sysfs": "1-0051", "ok": false, "errno_name": "EBUSY"},
                     {"bus": 1, "addr_hex": "0x52", "ok": false, "error": "EPERM"}]})");
    EXPECT_EQ(hub_probe_summary(doc),
              "spd5118 hubs found, but MR11 could not be read.\n"
              "bus 1 a\n"
              "  0x50 (1-0050) EIO (transfer failed)\n"
              "  0x51 (1-0051) EBUSY (kernel driver holds the address)\n"
              "  0x52 (?) EPERM");
}

// Hints and the need-root reason match errno_name exactly: a lower-case name or a trailing space
// gets no hint and the MR11 reason.
TEST(HubProbeSummary, PermissionFailuresNeedRootAndEachErrnoHasItsHint) {
    struct Case {
        const char* errno_name;
        const char* reason;
        const char* hint;
    };
    const char* unreadable = "spd5118 hubs found, but MR11 could not be read.";
    const char* need_root = "spd5118 hubs found, but /dev/i2c-* could not be opened (need root).";
    const std::vector<Case> cases = {
        {"EIO", unreadable, " (transfer failed)"},
        {"ENXIO", unreadable, " (no ACK)"},
        {"EBUSY", unreadable, " (kernel driver holds the address)"},
        {"EPERM", need_root, " (need root to open /dev/i2c-*)"},
        {"EACCES", need_root, " (need root to open /dev/i2c-*)"},
        {"eperm", unreadable, ""},
        {"EPERM ", unreadable, ""},
    };
    for (const Case& c : cases) {
        // One host adapter on bus 0 with one failed attempt, so the output is the reason line, the
        // adapter header and one attempt line.
        Json doc = {{"adapters", Json::array({Json{{"bus", 0}, {"name", "a"}, {"smbus", true}}})},
                    {"attempts", Json::array({Json{{"bus", 0},
                                                   {"addr_hex", "0x50"},
                                                   {"sysfs", "0-0050"},
                                                   {"ok", false},
                                                   {"errno_name", c.errno_name}}})}};
        EXPECT_EQ(hub_probe_summary(doc), std::string(c.reason) + "\nbus 0 a\n  0x50 (0-0050) " + c.errno_name + c.hint)
            << c.errno_name;
    }
}

// The 0x50 attempt with bus -1 is listed nowhere. The bus-less 0x51 attempt is repeated under each
// of the three adapters, and the bus 2^64-1 adapter is grouped like the non-integer ones.
TEST(HubProbeSummary, AdaptersWithoutIntegerBus) {
    // An adapter without an integer bus counts as probed only when an attempt
    // has bus -1, and then lists the attempts without a bus number.
    Json doc = Json::parse(R"({"adapters": [{"bus": "x", "name": "a", "smbus": true},
                                            {"name": "b", "smbus": true},
                                            {"bus": 18446744073709551615, "name": "c", "smbus": true}],
        "attempts": [{"bus": -1, "addr_hex": "0x50", "ok": true, "mr11_hex": "0x00"},
                     {"addr_hex": "0x51", "ok": true, "mr11_hex": "0x01"}]})");
    // The MR11 reason line is still written, because there are no hubs, even though the listed
    // attempts succeeded.
    EXPECT_EQ(hub_probe_summary(doc),
              "spd5118 hubs found, but MR11 could not be read.\n"
              "bus \"x\" a\n"
              "  0x51 (?) MR11=0x01\n"
              "bus null b\n"
              "  0x51 (?) MR11=0x01\n"
              "bus 18446744073709551615 c\n"
              "  0x51 (?) MR11=0x01");
    // The only attempt now has bus 4, which no adapter uses, so it is not printed. All three
    // adapters fall into the not-probed line.
    doc["attempts"] = Json::array({Json{{"bus", 4}, {"addr_hex", "0x50"}, {"ok", true}}});
    EXPECT_EQ(hub_probe_summary(doc),
              "spd5118 hubs found, but MR11 could not be read.\n"
              "SMBus adapters not probed (no spd5118 devices): bus \"x\", bus null, bus 18446744073709551615");
}

// hub_line prints bus as its JSON text whatever its type. addr_hex, sysfs and mr11_hex count only
// as strings, and STUCK only when stuck is boolean true.
TEST(HubLine, WrongTypesFallBack) {
    EXPECT_EQ(hub_line(Json(nullptr)), "bus null ? (?) MR11=?");
    EXPECT_EQ(hub_line(Json::parse(R"({"bus": 2.5, "addr_hex": 81, "sysfs": null, "stuck": 1, "mr11_hex": "0x08"})")),
              "bus 2.5 ? (?) MR11=0x08");
    // A stuck hub always prints MR11=0x08, whatever its own mr11_hex says.
    EXPECT_EQ(hub_line(Json::parse(R"({"bus": [1], "stuck": true, "mr11_hex": "0x00"})")),
              "bus [1] ? (?) STUCK MR11=0x08");
}

}  // namespace
}  // namespace memwarden
