// The Status text and the Analyze report of the demo state folder, against
// files checked by hand. Set MEMWARDEN_UPDATE_GOLDEN=1 to rewrite them, then
// read the difference before keeping it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "records/captures.hpp"
#include "report/analyze_report.hpp"
#include "report/status.hpp"
#include "support/fixtures.hpp"
#include "test_report_support.hpp"

namespace memwarden {
namespace {

void expect_golden(const std::string& actual, const std::string& name) {
    const std::string path = testing::source_dir() + "/library/tests/golden/" + name;
    if (const char* update = std::getenv("MEMWARDEN_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        testing::write_file(path, actual);
        return;
    }
    EXPECT_EQ(actual, testing::read_file(path)) << "golden file " << path;
}

struct Demo {
    LiveFacts live = testing::demo_live_facts();
    std::string dir = testing::demo_state_dir();
    EventList events = load_captures(dir);
    Analysis analysis = build_analysis(events, dir, live.dmi);
};

TEST(ReportGolden, DemoStatus) {
    const Demo demo;
    ASSERT_EQ(demo.events.size(), 42u);
    expect_golden(status_text(demo.events, demo.analysis, demo.live), "status_demo.txt");
}

TEST(ReportGolden, DemoAnalyze) {
    const Demo demo;
    ASSERT_EQ(demo.events.size(), 42u);
    expect_golden(analyze_report(demo.events, demo.analysis, demo.live), "analyze_demo.md");
}

}  // namespace
}  // namespace memwarden
