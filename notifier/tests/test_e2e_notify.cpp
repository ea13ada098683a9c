// `memwarden-notify --notify TITLE BODY` run as a process against stand-in
// notification servers on the test session's bus: which road it takes, what
// each server receives, and the window a freedesktop action opens.
#include <gtest/gtest.h>

#include "support/dbus_harness.hpp"
#include "support/e2e_session.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using namespace memwarden::testing;

// Bus names the two fake servers claim. After each road, check() waits until both are released
// again, so the next road's fakes can claim them.
constexpr const char* kGtkName = "org.gtk.Notifications";
constexpr const char* kFdoName = "org.freedesktop.Notifications";

// None starts no GTK server. Refuses starts it with --fail, and in the gtk-refuses road the
// program then goes on to the freedesktop server and also removes its GTK notification.
enum class GtkServer { None, Answers, Refuses };

// One scenario of the table in the test below: which fakes run, what the freedesktop fake emits,
// the window expected, and how many times the program must make each call.
struct Road {
    const char* name;
    GtkServer gtk;
    bool fdo;                                // a freedesktop server is there
    std::vector<std::string> script;         // its signals: "DELAY_MS\tFROM\tMEMBER\tBODY" (id 23)
    const char* view;                        // the window's view label; null: no window
    const char* startup_id;                  // the window's _NET_STARTUP_ID; null: not looked at
    // These are compared as exact counts, so a road that expects 0 also proves the call never
    // happened.
    std::size_t add, notify, close, remove;  // calls each server received
};

std::string string_at(GVariant* dict, const char* key) {
    VariantRef value = VariantRef::adopt(g_variant_lookup_value(dict, key, G_VARIANT_TYPE_STRING));
    return value ? g_variant_get_string(value.get(), nullptr) : "(missing)";
}

std::string child_string(GVariant* tuple, gsize index) {
    VariantRef value = VariantRef::adopt(g_variant_get_child_value(tuple, index));
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ? g_variant_get_string(value.get(), nullptr)
                                                                    : "(not a string)";
}

class NotifyEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { MEMWARDEN_REQUIRE_TEST_BUS(); }

    // Each road gets its own log and script files under the session folder, so one road's counts
    // never include another road's calls.
    void check(const Road& road) {
        SCOPED_TRACE(road.name);
        const std::string gtk_log = session_.path(std::string(road.name) + ".gtk.log");
        const std::string fdo_log = session_.path(std::string(road.name) + ".fdo.log");
        const std::string script = session_.path(std::string(road.name) + ".script");
        write_file(script, join(road.script, "\n") + "\n");
        // The logs are emptied before the fakes start, so calls_named reads only what this road's
        // servers received.
        write_file(gtk_log, "");
        write_file(fdo_log, "");

        std::unique_ptr<Launched> gtk;
        std::unique_ptr<Launched> fdo;
        if (road.gtk != GtkServer::None) {
            std::vector<std::string> args{gtk_log};
            if (road.gtk == GtkServer::Refuses) args.push_back("--fail");
            gtk = start_fake("gtk_notifications.py", kGtkName, args);
        }
        // The freedesktop fake answers Notify with id 23. The script's signals and the
        // CloseNotification check below use that same id.
        if (road.fdo) fdo = start_fake("fdo_notifications.py", kFdoName, {fdo_log, "--id", "23", "--script", script});

        // Markup characters, quotes, a newline and a non-ASCII character must all reach both
        // servers unchanged.
        const std::string title = "Memory <b>identity</b> & \"SPD\"";
        const std::string body = "line one\nline two · end";
        auto program = launch_program(session_, {"--notify", title, body});
        ASSERT_GT(program->pid(), 0);

        if (road.view) {
            // The first lambda tells look_and_close whether the program has already exited. The
            // second checks the window while it is still up.
            const WindowOutcome outcome = look_and_close(
                program->pid(), [&] { return program->wait_exit(0ms).has_value(); },
                [&](const FoundWindow& window) {
                    EXPECT_EQ(window.title, report_window_title(road.view));
                    // The notification was closed before the window opened.
                    EXPECT_EQ(calls_named(fdo_log, "CloseNotification").size(), road.close);
                    if (road.startup_id) {
                        EXPECT_EQ(window_text_property(window.id, "_NET_STARTUP_ID"),
                                  std::optional<std::string>(road.startup_id));
                    }
                });
            ASSERT_TRUE(outcome.window.has_value()) << "no window";
            ASSERT_TRUE(outcome.gone) << "the program did not end when its window closed";
        }
        // Every road, with a window or without one, must end with status 0, print nothing and
        // leave no report window open.
        const auto exit = program->wait_exit(10s);
        ASSERT_TRUE(exit.has_value()) << "the program did not end";
        EXPECT_EQ(*exit, (ExitStatus{false, 0}));
        EXPECT_EQ(program->out(), "");
        EXPECT_EQ(program->err(), "");
        EXPECT_TRUE(visible_report_windows().empty());

        // AddNotification and RemoveNotification are counted from the GTK log, Notify and
        // CloseNotification from the freedesktop log.
        const auto adds = calls_named(gtk_log, "AddNotification");
        const auto notifies = calls_named(fdo_log, "Notify");
        const auto closes = calls_named(fdo_log, "CloseNotification");
        EXPECT_EQ(adds.size(), road.add);
        EXPECT_EQ(notifies.size(), road.notify);
        EXPECT_EQ(closes.size(), road.close);
        EXPECT_EQ(calls_named(gtk_log, "RemoveNotification").size(), road.remove);
        // Title and body go out as they came, on either road.
        for (const auto& add : adds) {
            // AddNotification's third argument is the notification's dictionary, whose title and
            // body are read as strings by key.
            VariantRef dict = VariantRef::adopt(g_variant_get_child_value(add.body.get(), 2));
            EXPECT_EQ(string_at(dict.get(), "title"), title);
            EXPECT_EQ(string_at(dict.get(), "body"), body);
        }
        for (const auto& notify : notifies) {
            // Notify's fourth and fifth arguments carry the summary and the body.
            EXPECT_EQ(child_string(notify.body.get(), 3), title);
            EXPECT_EQ(child_string(notify.body.get(), 4), body);
        }
        // Closed over the connection that raised it, with the id it got.
        for (const auto& close : closes) {
            EXPECT_EQ(variant_text(close.body.get()), "(uint32 23,)");
            // A close with no Notify before it fails here instead of indexing an empty vector.
            ASSERT_FALSE(notifies.empty());
            EXPECT_EQ(close.sender, notifies[0].sender);
        }

        // Destroying the fakes ends them. Waiting for both names to be released keeps the next
        // road from finding this road's servers still on the bus.
        gtk.reset();
        fdo.reset();
        ASSERT_TRUE(wait_name_released(kGtkName));
        ASSERT_TRUE(wait_name_released(kFdoName));
    }

    E2eSession session_;
};

TEST_F(NotifyEndToEnd, TakesTheGtkRoadWhenItsServerIsThereElseWaitsOnTheFreedesktopOne) {
    // In gtk, the freedesktop fake's action never matters because Notify is never sent. In
    // fdo-foreign-then-default, the action from another sender and the one for id 24 are passed
    // over, and only the server's 'default' for id 23, 300 ms later, opens Status. In fdo-closed,
    // the server closing the notification ends the program with no window and no CloseNotification
    // of its own.
    const Road roads[] = {
        {"gtk",
         GtkServer::Answers,
         true,
         {"0\tserver\tActionInvoked\t(uint32 23, 'report')"},
         nullptr,
         nullptr,
         1,
         0,
         0,
         0},
        {"gtk-refuses",
         GtkServer::Refuses,
         true,
         {"0\tserver\tActionInvoked\t(uint32 23, 'analyze')"},
         "Analyze",
         nullptr,
         1,
         1,
         1,
         1},
        {"fdo-report",
         GtkServer::None,
         true,
         {"0\tserver\tActivationToken\t(uint32 23, 'fdo-tok')", "0\tserver\tActionInvoked\t(uint32 23, 'report')"},
         "Report",
         "fdo-tok",
         0,
         1,
         1,
         0},
        {"fdo-foreign-then-default",
         GtkServer::None,
         true,
         {"0\tother\tActionInvoked\t(uint32 23, 'report')", "0\tserver\tActionInvoked\t(uint32 24, 'report')",
          "300\tserver\tActionInvoked\t(uint32 23, 'default')"},
         "Status",
         nullptr,
         0,
         1,
         1,
         0},
        {"fdo-closed",
         GtkServer::None,
         true,
         {"0\tserver\tNotificationClosed\t(uint32 23, uint32 2)"},
         nullptr,
         nullptr,
         0,
         1,
         0,
         0},
        {"no-server", GtkServer::None, false, {}, nullptr, nullptr, 0, 0, 0, 0},
    };
    // The roads run in order in one session, so forbidden_runs covers all six of them.
    for (const auto& road : roads) check(road);
    EXPECT_EQ(session_.forbidden_runs(), "");
}

}  // namespace
}  // namespace memwarden
