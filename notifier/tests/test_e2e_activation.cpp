// D-Bus activation for real: the session bus starts the built program from a
// service file when a notification server (here `gdbus call`, as one would)
// calls org.freedesktop.Application on the application's name. The call's
// view and activation token reach the window the program opens.
#include <gtest/gtest.h>

#include "support/e2e_activation.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using namespace memwarden::testing;

TEST_F(ActivationEndToEnd, EachCallOpensItsViewWithItsToken) {
    // GTK's notification server is there: every window withdraws the
    // program's notification from it first.
    const std::string gtk_log = session_.path("gtk.log");
    auto gtk = start_fake("gtk_notifications.py", "org.gtk.Notifications", {gtk_log});

    const struct {
        const char* method;
        std::vector<std::string> args;
        const char* view;
        std::optional<std::string> startup_id;
        // For the live Probe view, which runs its helper through pkexec: the
        // token variables that child inherited from the window's process.
        const char* exported = nullptr;
    } cases[] = {
        {"ActivateAction", {"app.report", "[]", "{'activation-token': <'tok'>}"}, "Report", "tok"},
        {"ActivateAction", {"analyze", "[<1>, <'x'>]", "{'desktop-startup-id': <' dsi-2 '>}"}, "Analyze", "dsi-2"},
        {"ActivateAction", {"Report", "[]", "{}"}, "Status", std::nullopt},
        {"Activate", {"{}"}, "Status", std::nullopt},
        {"Activate", {"{'activation-token': <'  '>, 'desktop-startup-id': <'dsi-3'>}"}, "Status", "dsi-3"},
        // The URIs never reach the window.
        {"Open",
         {"['file:///etc/passwd', 'https://example.invalid/']", "{'activation-token': <'open-tok'>}"},
         "Status",
         "open-tok"},
        {"ActivateAction",
         {"app.probe", "[]", "{'activation-token': <' probe-tok\t'>}"},
         "Probe",
         "probe-tok",
         "XDG_ACTIVATION_TOKEN=probe-tok DESKTOP_STARTUP_ID=probe-tok"},
        {"ActivateAction",
         {"probe", "[]", "{}"},
         "Probe",
         std::nullopt,
         "XDG_ACTIVATION_TOKEN=(unset) DESKTOP_STARTUP_ID=(unset)"},
    };
    std::size_t windows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + join(c.args, " "));
        const CommandResult call = call_application(c.method, c.args);
        ASSERT_TRUE(call.ok()) << call.err;
        EXPECT_EQ(call.out, "()\n");
        const auto window = activated_window([&](const FoundWindow& found) {
            EXPECT_EQ(found.title, report_window_title(c.view));
            EXPECT_EQ(window_text_property(found.id, "_NET_STARTUP_ID"), c.startup_id);
        });
        ASSERT_TRUE(window.has_value()) << "no window";
        if (c.exported) {
            const auto lines = split_lines(session_.pkexec_tokens());
            ASSERT_FALSE(lines.empty()) << "the Probe view ran no helper";
            EXPECT_EQ(lines.back(), c.exported);
        }
        ++windows;
        const auto removes = calls_named(gtk_log, "RemoveNotification");
        ASSERT_EQ(removes.size(), windows);
        EXPECT_EQ(variant_text(removes.back().body.get()), "('org.larkfen.memWarden', 'spd-corruption')");
    }
    EXPECT_EQ(session_.forbidden_runs(), "");
}

TEST_F(ActivationEndToEnd, RefusedCallsSendNoRequest) {
    // The first call starts the program; an unknown method is refused.
    const CommandResult unknown = call_application("Quit", {});
    EXPECT_FALSE(unknown.ok());
    EXPECT_NE(unknown.err.find("org.freedesktop.DBus.Error.UnknownMethod"), std::string::npos) << unknown.err;
    const pid_t pid = owner_pid();
    ASSERT_GT(pid, 0);

    // Bodies of the wrong shape, sent as they are (gdbus would check them
    // against the introspection first).
    const std::vector<std::vector<std::string>> wrong = {
        {"org.freedesktop.Application.Activate", "string:report"},
        {"org.freedesktop.Application.ActivateAction", "string:report"},
        {"org.freedesktop.Application.Open", "array:string:file:///x"},
    };
    for (const auto& call : wrong) {
        std::vector<std::string> argv{"dbus-send", "--session", "--print-reply",
                                      "--dest=" + std::string(kApplicationId), kApplicationObjectPath};
        argv.insert(argv.end(), call.begin(), call.end());
        const CommandResult refused = run_command(argv, session_.output_dir());
        EXPECT_FALSE(refused.ok()) << call[0];
        EXPECT_NE(refused.err.find("org.freedesktop.DBus.Error.InvalidArgs"), std::string::npos) << refused.err;
    }

    // Had a refused call sent a request, its Status window would have come
    // instead of this one.
    ASSERT_TRUE(call_application("ActivateAction", {"app.analyze", "[]", "{}"}).ok());
    const auto window =
        activated_window([&](const FoundWindow& found) { EXPECT_EQ(found.title, report_window_title("Analyze")); });
    ASSERT_TRUE(window.has_value()) << "no window";
    EXPECT_EQ(window->pid, pid);
}

TEST_F(ActivationEndToEnd, ASecondActivatedProgramEndsQuietlyWhileTheNameIsOwned) {
    const CommandResult started = start_service();
    ASSERT_TRUE(started.ok()) << started.err;
    EXPECT_EQ(started.out, "(uint32 1,)\n");
    const pid_t first = owner_pid();
    ASSERT_GT(first, 0);

    auto second = launch_program(session_, {"--activated"});
    const auto exit = second->wait_exit(10s);
    ASSERT_TRUE(exit.has_value()) << "the second program kept running";
    EXPECT_EQ(*exit, (ExitStatus{false, 0}));
    EXPECT_EQ(second->out(), "");
    EXPECT_EQ(second->err(), "");
    EXPECT_TRUE(visible_report_windows().empty());
    // The first keeps its name and still serves its call.
    EXPECT_EQ(name_owner_pid(kApplicationId), std::optional<pid_t>(first));
    ASSERT_TRUE(call_application("ActivateAction", {"app.report", "[]", "{}"}).ok());
    const auto window =
        activated_window([&](const FoundWindow& found) { EXPECT_EQ(found.title, report_window_title("Report")); });
    ASSERT_TRUE(window.has_value()) << "no window";
    EXPECT_EQ(window->pid, first);
}

}  // namespace
}  // namespace memwarden
