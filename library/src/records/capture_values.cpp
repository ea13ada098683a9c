#include "records/capture_values.hpp"

#include <optional>

#include "records/json_stream.hpp"

namespace memwarden {
namespace {

// The two values most captures hold before anything is parsed; shared so
// that holding them costs no allocation.
template <typename Source>
const std::shared_ptr<const Source>& null_source() {
    static const std::shared_ptr<const Source> source = std::make_shared<const Source>(Json());
    return source;
}

template <typename Source>
const std::shared_ptr<const Source>& empty_object_source() {
    static const std::shared_ptr<const Source> source = std::make_shared<const Source>(Json::object());
    return source;
}

Json object_of(const std::string& text) {
    std::optional<Json> value = parse_json_document(text);
    if (!value || !value->is_object()) return Json::object();
    return std::move(*value);
}

}  // namespace

CaptureJson::CaptureJson() : source_(null_source<Source>()) {}

CaptureJson::CaptureJson(Json value) : source_(std::make_shared<const Source>(std::move(value))) {}

CaptureJson CaptureJson::of_file(std::string text, bool usable) {
    if (!usable) return CaptureJson(empty_object_source<Source>());
    return CaptureJson(std::make_shared<const Source>(std::move(text)));
}

const Json& CaptureJson::get() const {
    if (const Json* parsed = source_->parsed.load(std::memory_order_acquire)) return *parsed;
    auto fresh = std::make_unique<const Json>(object_of(source_->text));
    // Two threads reading it first both parse; the first to finish is kept,
    // and everybody reads that one.
    const Json* expected = nullptr;
    if (source_->parsed.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                                std::memory_order_acquire))
        return *fresh.release();
    return *expected;
}

std::string take_text(std::string& buffer) {
    if (buffer.capacity() - buffer.size() > buffer.size() / 8 + 64) return buffer;
    std::string text = std::move(buffer);
    buffer.clear();
    return text;
}

}  // namespace memwarden
