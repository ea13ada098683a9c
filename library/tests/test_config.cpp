/*
 * Tests configuration handling: parse_conf_file turns KEY=value lines into a sorted map, and
 * load_config layers built-in defaults, the share directory's config/default.conf, an etc file and
 * environment variables. normalize_action and view_mode_of fold command words into four views.
 * Each test writes its input under its own TempDir. The LoadConfig fixture holds the share and
 * state-dir variables with no value, so each test sets only the variables it means to.
 */
#include "system/config.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace memwarden {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using Pairs = std::map<std::string, std::string>;

TEST(ParseConfFile, ReadsPairsTheWayTheSuiteWritesThem) {
    TempDir dir;
    const std::string path = dir / "memwarden.conf";
    // Blank lines, lines without '=' and lines whose first non-blank character is '#' are skipped.
    // A '#' after the '=' stays part of the value.
    write_file(path,
               "# comment only\n"
               "\n"
               "   \t\n"
               "no equals sign here\n"
               "  # indented comment=still a comment\n"
               "HASH=#not a comment\n"
               "TRAIL=value # stays\n"
               "DQ=\"double quoted\"\n"
               "SQ='single quoted'\n"
               "MIXED='mixed\"\n"
               "ONLY_QUOTES=\"'\"\"\n"
               "SPACED=\"  inner spaces  \"\n"
               "INNER=it's \"fine\" here\n"
               "export NAME=shell syntax is not understood\n"
               "  PADDED  =  padded value  \r\n"
               "=empty key\n"
               "EQ=a=b\n"
               "REPEAT=first\n"
               "REPEAT=second\n"
               "NO_NEWLINE=last");
    // The line is split at its first '=' (EQ keeps "a=b"). Key and value are trimmed, which drops
    // PADDED's \r. Quote characters of either kind are then removed from both ends, so MIXED gives
    // "mixed" and ONLY_QUOTES gives "". An empty key and "export NAME" are kept as written. The
    // later REPEAT wins, and the final line is read without a newline.
    const Pairs expected{
        {"", "empty key"},
        {"DQ", "double quoted"},
        {"EQ", "a=b"},
        {"HASH", "#not a comment"},
        {"INNER", "it's \"fine\" here"},
        {"MIXED", "mixed"},
        {"NO_NEWLINE", "last"},
        {"ONLY_QUOTES", ""},
        {"PADDED", "padded value"},
        {"REPEAT", "second"},
        {"SPACED", "  inner spaces  "},
        {"SQ", "single quoted"},
        {"TRAIL", "value # stays"},
        {"export NAME", "shell syntax is not understood"},
    };
    EXPECT_EQ(parse_conf_file(path), expected);
}

// The latin1 file has one byte that is not valid UTF-8, yet its valid A=1 line is lost too, so
// that failure discards the whole file. A directory and a missing path also give no keys.
TEST(ParseConfFile, UnusableFilesGiveNoKeys) {
    TempDir dir;
    write_file(dir / "comments.conf", "# A=1\n\nplain words\n");
    write_file(dir / "latin1.conf", "A=1\nB=caf\xe9\n");
    testing::make_dirs(dir / "folder.conf");
    for (const char* name : {"comments.conf", "latin1.conf", "folder.conf", "missing.conf"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(parse_conf_file(dir / name).empty());
    }
}

class LoadConfig : public ::testing::Test {
protected:
    ScopedEnv no_share_{"MEMWARDEN_SHARE", std::nullopt};
    ScopedEnv no_state_{"MEMWARDEN_STATE_DIR", std::nullopt};
    TempDir dir_;
};

// Neither file exists here, so only the five built-in defaults remain. config_state_dir returns ""
// when STATE_DIR is absent.
TEST_F(LoadConfig, DefaultsWhenNoFileCanBeRead) {
    const Config config = load_config(dir_ / "share", dir_ / "etc.conf");
    const Config expected{
        {"STATE_DIR", "/var/log/memwarden"}, {"FALLBACK_BOARD", "unknown AM5 board"},
        {"FALLBACK_CPU", "AMD Ryzen AM5"},   {"FALLBACK_MEMORY", "DDR5 UDIMM kit"},
        {"FALLBACK_BIOS", "unknown"},
    };
    EXPECT_EQ(config, expected);
    EXPECT_EQ(config_state_dir(config), "/var/log/memwarden");
    EXPECT_EQ(config_state_dir(Config{}), "");
}

// Each source overrides the same keys from earlier ones: share over defaults, etc over share. Keys
// unknown to the defaults, such as EXTRA, are kept.
TEST_F(LoadConfig, LaterSourcesWin) {
    write_file(dir_ / "share/config/default.conf", "STATE_DIR=/share/state\nFALLBACK_CPU=share cpu\nEXTRA=kept\n");
    write_file(dir_ / "etc.conf", "STATE_DIR=/etc/state\nFALLBACK_BOARD=etc board\n");

    Config config = load_config(dir_ / "share", dir_ / "etc.conf");
    EXPECT_EQ(config["STATE_DIR"], "/etc/state");
    EXPECT_EQ(config["FALLBACK_CPU"], "share cpu");
    EXPECT_EQ(config["FALLBACK_BOARD"], "etc board");
    EXPECT_EQ(config["FALLBACK_MEMORY"], "DDR5 UDIMM kit");
    EXPECT_EQ(config["EXTRA"], "kept");

    // MEMWARDEN_STATE_DIR beats even the etc file, and an empty value still counts, giving ""
    // rather than /etc/state.
    for (const char* state : {"/env/state", ""}) {
        ScopedEnv env("MEMWARDEN_STATE_DIR", state);
        EXPECT_EQ(config_state_dir(load_config(dir_ / "share", dir_ / "etc.conf")), state);
    }
}

// Both share trees hold the key, and the one named by MEMWARDEN_SHARE wins over the argument's.
TEST_F(LoadConfig, ShareVariableReplacesTheArgument) {
    write_file(dir_ / "other/config/default.conf", "FALLBACK_BIOS=from env share\n");
    write_file(dir_ / "share/config/default.conf", "FALLBACK_BIOS=from argument\n");
    ScopedEnv env("MEMWARDEN_SHARE", dir_ / "other");
    EXPECT_EQ(load_config(dir_ / "share", dir_ / "etc.conf")["FALLBACK_BIOS"], "from env share");
}

// Loads the repository's own share tree. Every CONFIG_DEFAULTS entry must match, and the size
// check allows exactly two extra keys.
TEST_F(LoadConfig, ShippedDefaultFileRepeatsTheBuiltInDefaults) {
    const Config config = load_config(testing::source_dir() + "/share", dir_ / "etc.conf");
    for (const auto& [key, value] : CONFIG_DEFAULTS) EXPECT_EQ(config.at(key), value) << key;
    EXPECT_EQ(config.at("KEEP_DAYS"), "60");
    EXPECT_EQ(config.at("CAPTURE_TIMEOUT_SEC"), "20");
    EXPECT_EQ(config.size(), CONFIG_DEFAULTS.size() + 2);
}

// Only status, analyze, report and probe are accepted, optionally with a single lowercase "app."
// prefix, after trimming whitespace including U+00A0 and U+3000. Any other case, spacing or
// doubled or bare prefix falls back to status.
TEST(NormalizeAction, MapsEveryWordToOneOfTheFourViews) {
    const std::pair<const char*, const char*> cases[] = {
        {"status", "status"},
        {"analyze", "analyze"},
        {"report", "report"},
        {"probe", "probe"},
        {"  app.report \t", "report"},
        {"app.probe", "probe"},
        {"\u00a0analyze\u3000", "analyze"},
        {"app.", "status"},
        {"Report", "status"},
        {"APP.report", "status"},
        {"app.app.report", "status"},
        {"app. report", "status"},
        {"default", "status"},
        {"", "status"},
        {"--help", "status"},
        {"reports", "status"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalize_action(input), expected) << '"' << input << '"';
        // The enum path must agree with the string path for every input.
        EXPECT_STREQ(view_mode_word(view_mode_of(input)), expected) << '"' << input << '"';
    }
}

}  // namespace
}  // namespace memwarden
