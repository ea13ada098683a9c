/*
 * Builds the six system-identity rows and the bullet text for them. system_rows picks one
 * snapshot: the capture's object when one is given, else the live one. For each row it takes the
 * first non-empty source in a fixed order and ends in a literal fallback. system_bullets joins the
 * system_row_bullet of every row, in row order.
 */
#include "report/system_rows.hpp"

#include <fmt/format.h>

#include "util/quote.hpp"
#include "util/json_members.hpp"
#include "util/text_map.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

// The non-empty text at snapshot[outer][inner], or null.
const std::string* nested_text(const Json& snapshot, std::string_view outer, std::string_view inner) {
    const Json* object = json_member(snapshot, outer);
    return object ? json_nonempty_text(*object, inner) : nullptr;
}

}  // namespace

std::vector<SystemRow> system_rows(const TextMap& dmi, const std::string& cpu_model, const std::string& kernel_release,
                                   const Json* captured, const LiveFacts& live) {
    // A reference either way: `captured` must outlive the call, and live.snapshot is read only
    // when no capture is given.
    const Json& snapshot = captured ? *captured : live.snapshot;

    // Board and BIOS try `dmi` first, then snapshot["dmi"][key], then the fallback. An empty value
    // in `dmi` counts as absent.
    auto dmi_row = [&](const std::string& key, const char* fallback) {
        std::string value = value_or(dmi, key, "");
        if (!value.empty()) return value;
        if (const std::string* text = nested_text(snapshot, "dmi", key)) return *text;
        return std::string(fallback);
    };

    std::string cpu;
    if (const std::string* text = nested_text(snapshot, "cpu", "model_name"))
        cpu = *text;
    else
        cpu = cpu_model.empty() ? "unknown CPU" : cpu_model;

    std::string os;
    if (const std::string* text = nested_text(snapshot, "os", "PRETTY_NAME"))
        os = *text;
    else
        os = live.os_pretty_name.empty() ? "unknown OS" : live.os_pretty_name;

    // Kernel alone has no literal fallback. With the snapshot, `kernel_release` and
    // live.kernel_release all empty, its value is "".
    std::string kernel;
    if (const std::string* text = nested_text(snapshot, "kernel", "release"))
        kernel = *text;
    else
        kernel = kernel_release.empty() ? live.kernel_release : kernel_release;

    std::string boot_mode;
    // Boot mode reads a top-level key of the snapshot, not a nested one.
    if (const std::string* text = json_nonempty_text(snapshot, "boot_mode"))
        boot_mode = *text;
    else
        boot_mode = live.efi ? "UEFI" : "legacy";

    return {
        {"Board", dmi_row("board_name", "unknown board")},
        {"BIOS", dmi_row("bios_version", "unknown BIOS")},
        {"CPU", cpu},
        {"OS", os},
        {"Kernel", kernel},
        {"Boot mode", boot_mode},
    };
}

std::string system_row_bullet(const SystemRow& row) {
    return fmt::format("\n · {}: {}", ascii_upper(row.label), quote_capture_value(row.value));
}

std::string system_bullets(const TextMap& dmi, const std::string& cpu_model, const std::string& kernel_release,
                           const Json* captured, const LiveFacts& live) {
    std::string text;
    for (const SystemRow& row : system_rows(dmi, cpu_model, kernel_release, captured, live))
        text += system_row_bullet(row);
    return text;
}

}  // namespace memwarden
