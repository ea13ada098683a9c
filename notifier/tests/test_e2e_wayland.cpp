// The program on a Wayland display: a headless compositor started by
// scripts/test-session.sh with MEMWARDEN_TEST_DISPLAY=wayland (skipped on
// X11). The window opens on the compositor with its view's title, whether the
// window mode, a notification's action or a D-Bus activation opens it, and an
// activation token reaches the window and the helpers the window runs. What
// the program asks of the compositor is read from libwayland's own protocol
// log (WAYLAND_DEBUG on its standard error).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bus/activation.hpp"
#include "support/dbus_harness.hpp"
#include "support/e2e_session.hpp"
#include "util/files.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using namespace memwarden::testing;

// One request or event of a WAYLAND_DEBUG log: "iface@7.member(args)" (or
// "iface#7", as newer libwayland writes it).
struct ProtocolLine {
    std::string interface;
    std::string member;
    std::string args;
};

std::vector<ProtocolLine> protocol_lines(const std::string& log) {
    std::vector<ProtocolLine> out;
    for (const std::string& line : split_lines(log)) {
        const auto open = line.find('(');
        if (open == std::string::npos || line.back() != ')') continue;
        const auto dot = line.rfind('.', open);
        if (dot == std::string::npos) continue;
        auto id_start = line.find_last_not_of("0123456789", dot - 1);
        if (id_start == std::string::npos || (line[id_start] != '@' && line[id_start] != '#')) continue;
        const auto iface_start = line.find_last_of(" \t}>", id_start);
        const std::size_t from = iface_start == std::string::npos ? 0 : iface_start + 1;
        out.push_back({line.substr(from, id_start - from), line.substr(dot + 1, open - dot - 1),
                       line.substr(open + 1, line.size() - open - 2)});
    }
    return out;
}

bool has_call(const std::string& log, const std::string& interface, const std::string& member,
              const std::string& args_prefix) {
    for (const auto& line : protocol_lines(log))
        if (line.interface == interface && line.member == member && line.args.starts_with(args_prefix)) return true;
    return false;
}

// The compositor advertised the global `interface`.
bool offers(const std::string& log, const std::string& interface) {
    for (const auto& line : protocol_lines(log))
        if (line.interface == "wl_registry" && line.member == "global" &&
            line.args.find("\"" + interface + "\"") != std::string::npos)
            return true;
    return false;
}

// The window of view `view` was given its title and app id, and its first
// configure was acknowledged: the compositor maps it.
bool window_shown(const std::string& log, const std::string& view) {
    const std::string title = report_window_title(view);
    return has_call(log, "xdg_toplevel", "set_title", "\"" + title + "\"") &&
           has_call(log, "xdg_toplevel", "set_app_id", "\"org.larkfen.memWarden\"") &&
           has_call(log, "xdg_surface", "ack_configure", "");
}

// The token was handed to the compositor for the window: through
// xdg-activation where the compositor offers it.
void expect_token_sent(const std::string& log, const std::string& token) {
    if (!offers(log, "xdg_activation_v1")) {
        std::printf("the compositor offers no xdg_activation_v1: the token is not sent to it\n");
        return;
    }
    EXPECT_TRUE(has_call(log, "xdg_activation_v1", "activate", "\"" + token + "\"")) << log;
}

// Every line the program wrote is libwayland's: no warning of GTK or ours.
void expect_only_protocol_lines(const std::string& log) {
    for (const std::string& line : split_lines(log))
        EXPECT_TRUE(line.empty() || line.starts_with("[") || line.starts_with(" ")) << line;
}

class WaylandEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        MEMWARDEN_REQUIRE_TEST_BUS();
        if (!std::getenv("WAYLAND_DISPLAY") || std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs the Wayland session of scripts/test-session.sh (MEMWARDEN_TEST_DISPLAY=wayland)";
    }

    EnvChanges debug_env() const {
        EnvChanges env = session_.env();
        env["WAYLAND_DEBUG"] = "client";
        return env;
    }

    E2eSession session_;
};

TEST_F(WaylandEndToEnd, TheWindowOpensOnTheCompositor) {
    auto program = launch_program(session_, {"analyze"}, {{"WAYLAND_DEBUG", "client"}});
    ASSERT_GT(program->pid(), 0);
    EXPECT_TRUE(wait_until([&] { return window_shown(program->err(), "Analyze"); }, 15s)) << program->err();
    EXPECT_FALSE(program->wait_exit(0ms).has_value());
    program->stop();
    expect_only_protocol_lines(program->err());
    EXPECT_EQ(program->out(), "");
}

TEST_F(WaylandEndToEnd, ANotificationActionOpensItsViewWithItsToken) {
    const std::string log = session_.path("fdo.log");
    const std::string script = session_.path("fdo.script");
    write_file(log, "");
    write_file(script,
               "0\tserver\tActivationToken\t(uint32 23, 'fdo-tok')\n"
               "0\tserver\tActionInvoked\t(uint32 23, 'report')\n");
    auto fdo =
        start_fake("fdo_notifications.py", "org.freedesktop.Notifications", {log, "--id", "23", "--script", script});
    auto program = launch_program(session_, {"--notify", "Title", "Body"}, {{"WAYLAND_DEBUG", "client"}});
    ASSERT_GT(program->pid(), 0);
    EXPECT_TRUE(wait_until([&] { return window_shown(program->err(), "Report"); }, 15s)) << program->err();
    expect_token_sent(program->err(), "fdo-tok");
    program->stop();
    expect_only_protocol_lines(program->err());
}

TEST_F(WaylandEndToEnd, AnActivationTokenReachesTheWindowAndTheHelpersItRuns) {
    // The bus starts the program through a shell that keeps its pid and its
    // standard error where the test can read them.
    const std::string err = session_.path("activated.err");
    const std::string pid_file = session_.path("activated.pid");
    install_activation_service(
        std::getenv("MEMWARDEN_TEST_SERVICE_DIR"), kApplicationId,
        "/bin/sh -c 'echo $$ > " + pid_file + "; exec " + program_path() + " --activated 2> " + err + "'");
    ASSERT_TRUE(update_activation_environment(debug_env()));

    const CommandResult call =
        run_command({"gdbus", "call", "--session", "--dest", kApplicationId, "--object-path", kApplicationObjectPath,
                     "--method", std::string(kApplicationInterface) + ".ActivateAction", "app.probe", "[]",
                     "{'activation-token': <' wl-tok '>}"},
                    session_.output_dir());
    ASSERT_TRUE(call.ok()) << call.err;
    ASSERT_TRUE(wait_until([&] { return is_regular_file(pid_file) && !read_file(pid_file).empty(); }, 10s));
    const pid_t pid = std::atoi(read_file(pid_file).c_str());
    ASSERT_GT(pid, 0);

    EXPECT_TRUE(wait_until([&] { return window_shown(read_file(err), "Probe"); }, 15s)) << read_file(err);
    expect_token_sent(read_file(err), "wl-tok");
    // The live Probe view runs its helper through pkexec, which inherits the
    // token for the authentication dialog.
    EXPECT_TRUE(wait_until([&] { return !session_.pkexec_tokens().empty(); }, 10s));
    const auto lines = split_lines(session_.pkexec_tokens());
    ASSERT_FALSE(lines.empty()) << "the Probe view ran no helper";
    EXPECT_EQ(lines.back(), "XDG_ACTIVATION_TOKEN=wl-tok DESKTOP_STARTUP_ID=wl-tok");
    stop_process(pid);
    expect_only_protocol_lines(read_file(err));
}

}  // namespace
}  // namespace memwarden
