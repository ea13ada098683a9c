/*
 * Builds and reads back the temporary world the end-to-end tests run the program in. The
 * constructor makes folders under one temporary folder, copies the demo state into it and writes
 * small fake programs that append what they saw to log files there. `env()` points a started
 * program at those folders and fakes, and the `*_runs` readers return the logs afterwards. The
 * free functions run command-line tools with a time bound, set up D-Bus activation through the bus
 * daemon, and drive a report window from open to close.
 */
#include "support/e2e_session.hpp"

#include <filesystem>

#include "bus/session_bus.hpp"
#include "support/fake_programs.hpp"
#include "util/text.hpp"

namespace memwarden::testing {

namespace {

using namespace std::chrono_literals;

// A probe answer with nothing found: enough for the Probe view to render.
constexpr const char* kEmptyProbe = R"({"adapters": [], "attempts": [], "dmesg_stuck": [], "hubs": [], "stuck": []})";

// Single-quotes `text` for a shell, turning each embedded quote into '\'' (close, escaped quote,
// reopen): it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

// These paths are built from `tmp_`, which works only because `tmp_` is declared before them in
// the class and so is constructed first.
E2eSession::E2eSession()
    : bin_(tmp_ / "bin"),
      libexec_(tmp_ / "libexec"),
      state_(tmp_ / "state"),
      work_(tmp_ / "work"),
      output_(tmp_ / "output") {
    // `state_` is left out because the recursive copy below creates it.
    for (const auto& dir : {bin_, libexec_, work_, output_, path("packages")}) make_dirs(dir);
    std::filesystem::copy(demo_state_dir(), state_, std::filesystem::copy_options::recursive);

    // Each forbidden fake appends one line to forbidden.log and fails with exit 1, so any run
    // shows up in `forbidden_runs()`.
    const std::string forbidden = shell_quote(path("forbidden.log"));
    write_script(bin_ + "/systemctl", "exit 0\n");
    // The fake pkexec logs its arguments and the two token variables, then execs its arguments so
    // the helper still runs. `${VAR-(unset)}` substitutes only when the variable is unset, so an
    // empty value is logged as empty.
    write_script(bin_ + "/pkexec",
                 "printf '%s\\n' \"$*\" >>" + shell_quote(path("pkexec.log")) +
                     "\nprintf 'XDG_ACTIVATION_TOKEN=%s DESKTOP_STARTUP_ID=%s\\n' \"${XDG_ACTIVATION_TOKEN-(unset)}\" "
                     "\"${DESKTOP_STARTUP_ID-(unset)}\" >>" +
                     shell_quote(path("pkexec-env.log")) + "\nexec \"$@\"\n");
    write_script(bin_ + "/dmidecode", "echo dmidecode >>" + forbidden + "\nexit 1\n");
    write_script(bin_ + "/memwarden", "echo \"memwarden $*\" >>" + forbidden + "\nexit 1\n");
    write_script(libexec_ + "/pkexec-snapshot", "echo pkexec-snapshot >>" + forbidden + "\nexit 1\n");
    // The JSON is wrapped in single quotes, which works because `kEmptyProbe` contains none.
    write_script(libexec_ + "/pkexec-probe", std::string("printf '%s\\n' '") + kEmptyProbe + "'\n");
    write_script(libexec_ + "/pkexec-recover", "echo '{}'\n");
}

EnvChanges E2eSession::env() const {
    return {
        {"PATH", bin_ + ":" + env_var("PATH").value_or("/usr/bin:/bin")},
        {"MEMWARDEN_STATE_DIR", state_},
        {"MEMWARDEN_LIBEXEC", libexec_},
        {"MEMWARDEN_PACKAGE_DIR", path("packages")},
        {"MEMWARDEN_SHARE", std::nullopt},
        {"TMPDIR", work_},
    };
}

std::string E2eSession::forbidden_runs() const {
    return read_file(path("forbidden.log"));
}
std::string E2eSession::pkexec_runs() const {
    return read_file(path("pkexec.log"));
}
std::string E2eSession::pkexec_tokens() const {
    return read_file(path("pkexec-env.log"));
}

CommandResult run_command(const std::vector<std::string>& argv, const std::string& output_dir,
                          std::chrono::milliseconds limit) {
    std::vector<std::string> full = argv;
    // posix_spawn does not search PATH: the tools live in /usr/bin.
    if (!full.empty() && full[0].find('/') == std::string::npos) full[0] = "/usr/bin/" + full[0];
    Launched command(full, {}, output_dir);
    CommandResult result;
    result.exit = command.wait_exit(limit);
    // When the wait timed out, `exit` is empty and the command is stopped here, so no tool
    // outlives the test.
    command.stop();
    result.out = command.out();
    result.err = command.err();
    return result;
}

bool update_activation_environment(const EnvChanges& env) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    // Entries that remove a variable have no value and are left out of the call.
    for (const auto& [name, value] : env)
        if (value) g_variant_builder_add(&builder, "{ss}", name.c_str(), value->c_str());
    ScopedConnection connection(open_session_bus().release());
    if (!connection) return false;
    return static_cast<bool>(
        call_method(connection.get(), kBusDaemon, "UpdateActivationEnvironment", g_variant_new("(a{ss})", &builder)));
}

void install_activation_service(const std::string& service_dir, const std::string& name, const std::string& exec) {
    write_file(service_dir + "/" + name + ".service", "[D-BUS Service]\nName=" + name + "\nExec=" + exec + "\n");
}

std::optional<pid_t> name_owner_pid(const char* name) {
    ScopedConnection connection(open_session_bus().release());
    if (!connection) return std::nullopt;
    VariantRef reply = call_method(connection.get(), kBusDaemon, "GetConnectionUnixProcessID",
                                   g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"));
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<pid_t>(pid);
}

bool wait_name_released(const char* name, std::chrono::milliseconds limit) {
    return wait_until([name] { return !session_name_has_owner(name); }, limit);
}

WindowOutcome look_and_close(pid_t pid, const std::function<bool()>& gone,
                             const std::function<void(const FoundWindow&)>& look,
                             std::chrono::milliseconds window_limit) {
    WindowOutcome outcome;
    outcome.window = wait_for_report_window(pid, window_limit);
    if (!outcome.window) return outcome;
    look(*outcome.window);
    request_window_close(outcome.window->id);
    // `look` has already run by this point; the process gets 10 seconds to end after the close
    // request.
    outcome.gone = wait_until(gone, 10s);
    return outcome;
}

}  // namespace memwarden::testing
