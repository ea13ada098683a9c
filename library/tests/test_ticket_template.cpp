// The ticket template engine, where the template is read from, and the
// suite's own template.
#include <unistd.h>

#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "records/captures.hpp"
#include "ticket/ticket.hpp"
#include "support/fixtures.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

using ::testing::HasSubstr;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Pins every live fact so filled reports compare against fixed text on any machine.
LiveFacts fixed_live() {
    LiveFacts live;
    live.memtotal_kb = 65786214;
    live.mem_sleep = "s2idle [deep]";
    live.os_pretty_name = "Debian GNU/Linux 13 (trixie)";
    live.kernel_release = "6.12.63+deb13-amd64";
    live.now_rfc3339 = "2026-02-01T10:00:00+01:00";
    return live;
}

// Pins the substitution rules. A placeholder is two braces, an upper-case key that may hold digits
// and underscores, then two braces, with no spaces inside; unknown keys stay as written. One
// left-to-right pass never rescans inserted text, so "{{SPD_{{EVENT_COUNT}}}}" becomes
// "{{SPD_7}}", "{{{SPD_NOW}}}" matches from the second brace to give "{healthy}", and "$1" or "\1"
// inside a value come out literally.
TEST(FillTemplate, OneLeftToRightPass) {
    // CAPTURED holds placeholder-like and back-reference-like text to show values are inserted
    // verbatim; EMPTY shows that an empty value still removes its placeholder.
    const TextMap values = {
        {"SPD_NOW", "healthy"}, {"EVENT_COUNT", "7"}, {"CAPTURED", "text with {{EVENT_COUNT}} and $1 \\1 inside"},
        {"EMPTY", ""},          {"A_1", "a"},
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain text { } {{ }} $1", "plain text { } {{ }} $1"},
        {"SPD {{SPD_NOW}}.", "SPD healthy."},
        {"{{NOT_A_KEY}} stays", "{{NOT_A_KEY}} stays"},
        {"{{spd_now}} {{ SPD_NOW }} {{}} {{SPD-NOW}} {SPD_NOW} {{SPD_NOW}",
         "{{spd_now}} {{ SPD_NOW }} {{}} {{SPD-NOW}} {SPD_NOW} {{SPD_NOW}"},
        {"{{{SPD_NOW}}}", "{healthy}"},
        {"{{CAPTURED}}", "text with {{EVENT_COUNT}} and $1 \\1 inside"},
        {"{{SPD_NOW}}{{EVENT_COUNT}}{{EMPTY}}|", "healthy7|"},
        {"{{A_1}}{{A_1}} — ≥ ünïcode", "aa — ≥ ünïcode"},
        {"{{SPD_{{EVENT_COUNT}}}}", "{{SPD_7}}"},
        {"{{SPD_NOW}}\n{{NOT_A_KEY}}\n", "healthy\n{{NOT_A_KEY}}\n"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(fill_template(text, values), expected) << text;
    }
}

class TicketReportFile : public ::testing::Test {
protected:
    // Passes no events, a default Config and the pinned live facts, so only the template that is
    // found and SPD_NOW shape the output.
    std::string report(const std::string& share_dir) {
        return ticket_report(share_dir, {}, analysis_, Config{}, fixed_live());
    }
    TempDir tmp_;
    Analysis analysis_ = [] {
        Analysis analysis;
        analysis.spd_now = "healthy";
        return analysis;
    }();
};

TEST_F(TicketReportFile, TemplateComesFromTheShareFolder) {
    write_file(tmp_ / "share/templates/ticket.md.tmpl", "given {{SPD_NOW}}\n");
    write_file(tmp_ / "env/templates/ticket.md.tmpl", "from env {{SPD_NOW}}\n");
    write_file(tmp_ / "cwd/templates/ticket.md.tmpl", "relative {{SPD_NOW}}\n");
    write_file(tmp_ / "bad/templates/ticket.md.tmpl", "not \xff UTF-8 {{SPD_NOW}}");
    {
        // With the variable unset, the template is read from the share argument's templates
        // folder; a missing file and one that is not valid UTF-8 both give an empty report.
        ScopedEnv share("MEMWARDEN_SHARE", std::nullopt);
        EXPECT_EQ(report(tmp_ / "share"), "given healthy\n");
        EXPECT_EQ(report(tmp_ / "missing"), "");
        EXPECT_EQ(report(tmp_ / "bad"), "");
    }
    {
        // A set variable replaces the share argument, which is then ignored.
        ScopedEnv share("MEMWARDEN_SHARE", tmp_ / "env");
        EXPECT_EQ(report(tmp_ / "share"), "from env healthy\n");
    }
    {
        // Set but empty: the template path is relative to the working folder.
        ScopedEnv share("MEMWARDEN_SHARE", "");
        char old[4096];
        ASSERT_NE(::getcwd(old, sizeof old), nullptr);
        ASSERT_EQ(::chdir((tmp_ / "cwd").c_str()), 0);
        // The working folder is process-wide, so the report is taken and the old folder restored
        // before the text is checked.
        const std::string text = report(tmp_ / "share");
        ASSERT_EQ(::chdir(old), 0);
        EXPECT_EQ(text, "relative healthy\n");
    }
}

// Members are initialised in declaration order, which is the chain each depends on: demo folder,
// its captures, their analysis, then the values; reordering the fields would hand a later step an
// unconstructed input.
class DemoTicket : public ::testing::Test {
protected:
    DemoTicket()
        : state_(testing::demo_state_dir()),
          events_(load_captures(state_)),
          analysis_(build_analysis(events_, state_, TextMap{})),
          values_(ticket_values(Config{}, events_, analysis_, fixed_live())) {}

    std::string state_;
    EventList events_;
    Analysis analysis_;
    TextMap values_;
};

TEST_F(DemoTicket, ATemplateNamingEveryKeyGetsEveryValue) {
    ASSERT_EQ(values_.size(), 30u);
    TempDir share;
    std::string text;
    std::string expected;
    // Each value is wrapped in tags named after its key so a mismatch shows which key went wrong;
    // text and expected come from the same loop, so map order does not matter.
    for (const auto& [key, value] : values_) {
        text += "<" + key + ">{{" + key + "}}</" + key + ">\n";
        expected += "<" + key + ">" + value + "</" + key + ">\n";
    }
    text += "{{UNKNOWN_KEY}}\n";
    expected += "{{UNKNOWN_KEY}}\n";
    write_file(share / "templates/ticket.md.tmpl", text);
    ScopedEnv env("MEMWARDEN_SHARE", std::nullopt);
    EXPECT_EQ(ticket_report(share.path(), events_, analysis_, Config{}, fixed_live()), expected);
}

// The template the suite ships: each value once, one of each section, and
// every multi-line value in a paragraph of its own.
TEST_F(DemoTicket, ShippedTemplateIsWellFormed) {
    const std::string text = read_file(testing::source_dir() + "/share/templates/ticket.md.tmpl");
    ASSERT_FALSE(text.empty());
    std::map<std::string, int> uses;
    // FindAndConsume advances input past each match and stores the pattern's first capture group,
    // so TEMPLATE_KEY_PATTERN must capture the bare key name for uses to count keys.
    re2::StringPiece input(text);
    std::string key;
    const RE2 pattern(TEMPLATE_KEY_PATTERN);
    while (RE2::FindAndConsume(&input, pattern, &key)) ++uses[key];

    for (const auto& [name, count] : uses) {
        EXPECT_EQ(count, 1) << name;
        EXPECT_EQ(values_.count(name), 1u) << "unknown placeholder " << name;
    }
    // Values that hold the same text as, or contain, another.
    const std::vector<std::vector<std::string>> same_section = {
        {"SEQUENCE", "TRANSITIONS"},
        {"DIMM_SECTION", "DIMM_TABLE_CURRENT", "DIMM_TABLE_HEALTHY", "DIMM_TABLE_CORRUPT"},
        {"REPRO_STEPS", "PATTERN"},
    };
    // Values in one group repeat or contain each other (SEQUENCE equals TRANSITIONS, REPRO_STEPS
    // is PATTERN plus a loop line), so exactly one per group may appear or the ticket repeats
    // text.
    for (const auto& group : same_section) {
        int used = 0;
        for (const std::string& name : group) used += uses.count(name) ? 1 : 0;
        EXPECT_EQ(used, 1) << group.front();
    }
    for (const char* name :
         {"REPORT_TITLE", "SUMMARY", "EXPECTED_ACTUAL", "HARDWARE_TABLE", "SYSTEM_CAPTURED", "CURRENT_STATE",
          "HUB_SECTION", "E820_SECTION", "BOOT_TIMELINE", "ATTACHMENTS", "FORUM_URL"}) {
        EXPECT_EQ(uses.count(name), 1u) << name << " is missing";
    }

    // A value holding a newline in the demo data must stand alone on its line between blank lines
    // so its Markdown forms its own block; the i > 0 and i + 1 < size checks keep neighbour reads
    // in range.
    const std::vector<std::string> lines = split(text, '\n');
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const auto& [name, count] : uses) {
            const std::string placeholder = "{{" + name + "}}";
            if (lines[i].find(placeholder) == std::string::npos) continue;
            if (values_.at(name).find('\n') == std::string::npos) continue;
            SCOPED_TRACE(name);
            EXPECT_EQ(lines[i], placeholder);
            EXPECT_TRUE(i > 0 && lines[i - 1].empty());
            EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1].empty());
        }
    }

    const std::string filled = fill_template(text, values_);
    EXPECT_THAT(filled, ::testing::StartsWith("# " + values_.at("REPORT_TITLE") + "\n"));
    EXPECT_THAT(filled, HasSubstr("\n" + values_.at("HARDWARE_TABLE") + "\n"));
    // This also requires that no demo value itself contains text the key pattern matches.
    EXPECT_FALSE(RE2::PartialMatch(filled, pattern)) << "no placeholder left over";
}

}  // namespace
}  // namespace memwarden
