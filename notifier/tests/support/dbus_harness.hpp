#pragma once
// Helpers for the tests that talk to a real bus: they run under
// scripts/test-session.sh, which gives the process a private session bus.
// The stand-in notification servers are our own small programs in
// tests/fakes; each is started here and stopped by its pid when the test
// ends. Header-only, so it is compiled only into the tests that use it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bus/session_bus.hpp"
#include "support/process.hpp"
#include "util/text.hpp"

namespace memwarden::testing {

// Outside the test session there is no private bus: do not touch the user's.
#define MEMWARDEN_REQUIRE_TEST_BUS()                                               \
    do {                                                                           \
        if (!std::getenv("MEMWARDEN_TEST_SERVICE_DIR"))                            \
            GTEST_SKIP() << "needs scripts/test-session.sh (private session bus)"; \
    } while (0)

// One call a stand-in server received, its body with the exact D-Bus types.
struct RecordedCall {
    std::string member;
    std::string sender;
    std::string signature;
    VariantRef body;
};

inline std::vector<RecordedCall> read_calls(const std::string& log_path) {
    std::vector<RecordedCall> calls;
    std::ifstream in(log_path);
    std::string line;
    while (std::getline(in, line)) {
        const auto fields = split(line, '\t');
        if (fields.size() != 4) continue;
        g_autoptr(GError) error = nullptr;
        GVariant* body =
            g_variant_parse(G_VARIANT_TYPE(fields[2].c_str()), fields[3].c_str(), nullptr, nullptr, &error);
        if (error) {
            ADD_FAILURE() << "unreadable log line: " << line << ": " << error->message;
            continue;
        }
        calls.push_back({fields[0], fields[1], fields[2], VariantRef::retain(body)});
    }
    return calls;
}

inline std::vector<RecordedCall> calls_named(const std::string& log_path, const std::string& member) {
    std::vector<RecordedCall> out;
    for (auto& call : read_calls(log_path))
        if (call.member == member) out.push_back(std::move(call));
    return out;
}

inline std::string fakes_dir() {
    return MEMWARDEN_TEST_FAKES_DIR;
}

// Starts a stand-in server and waits until it owns `name`.
inline std::unique_ptr<Launched> start_fake(const std::string& script, const std::string& name,
                                            std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/python3", "-B", fakes_dir() + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    auto process = std::make_unique<Launched>(argv);
    const bool owned = wait_until([&] { return !process->running() || session_name_has_owner(name.c_str()); });
    EXPECT_TRUE(owned && process->running()) << script << " did not take " << name;
    return process;
}

// The empty a{sv}, floating.
inline GVariant* empty_vardict() {
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

inline std::string variant_text(GVariant* value) {
    g_autofree gchar* text = g_variant_print(value, TRUE);
    return text;
}

}  // namespace memwarden::testing
