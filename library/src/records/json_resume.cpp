#include "records/json_resume.hpp"

#include <algorithm>
#include <utility>

namespace memwarden {

ObjectResumer::Verdict ObjectResumer::known(std::size_t start, std::size_t& length) {
    if (valid_length_ > 0 && valid_start_ <= start) {
        length = std::exchange(valid_length_, 0);
        if (valid_start_ == start) return Verdict::Valid;
    }
    while (held_.count > 0 && held_.frame(0).start < start) held_.drop_outermost();
    if (held_.count == 0 || held_.frame(0).start != start) return Verdict::Unknown;
    // The starts that fail one after the other are passed in one go: each
    // is the outermost container of `held_` in turn.
    std::size_t last = start;
    while (held_.too_deep) {
        const std::size_t from = held_.frame(0).start;
        if (run(held_)) {
            length = held_.at - from;
            if (from == start) return Verdict::Valid;
            valid_start_ = from;
            valid_length_ = length;
            length = last - start;
            return Verdict::Broken;
        }
        last = from;
        if (held_.too_deep && !next_object_follows(held_, last)) {
            length = last - start;
            return Verdict::Broken;
        }
    }
    while (next_object_follows(held_, last)) last = held_.frame(0).start;
    length = last - start;
    return Verdict::Broken;
}

bool ObjectResumer::next_object_follows(Scan& scan, std::size_t last) const {
    for (std::size_t i = 1; i < scan.count; ++i) {
        const std::size_t next = scan.frame(i).start;
        if (!scan.frame(i).object) continue;
        std::size_t brace = last + 1;
        while (text_[brace] != '{') ++brace;
        if (brace != next) return false;
        while (i-- > 0) scan.drop_outermost();
        return true;
    }
    return false;
}

bool ObjectResumer::check(std::size_t start, std::size_t& length) {
    // A failed check whose containers lie ahead is kept; this one then only
    // answers for its own start.
    Scan& scan = held_.count == 0 ? held_ : scratch_;
    scan.bottom = 0;
    scan.count = 1;
    scan.frame(0) = Frame{start, true};
    scan.expect = Expect::FirstKey;
    scan.at = start + 1;
    scan.too_deep = false;
    if (!run(scan)) return false;
    length = scan.at - start;
    return true;
}

// The strict parser's grammar with its stack made explicit. White space is
// allowed at every point a state is entered, so each state skips it first.
bool ObjectResumer::run(Scan& scan) {
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    const char* at = begin + scan.at;
    std::size_t count = scan.count;
    Expect expect = scan.expect;
    bool object = scan.frame(count - 1).object;
    const auto stop = [&](bool too_deep) {
        scan.at = static_cast<std::size_t>(at - begin);
        scan.count = count;
        scan.expect = expect;
        scan.too_deep = too_deep;
        return false;
    };
    // A string, number or literal at `at`; false when there is none. Short
    // plain strings (keys, mostly) are read here; the rest by the parser.
    const auto scalar = [&] {
        if (*at == '"') {
            const char* const near = at + std::min<std::ptrdiff_t>(end - at, 32);
            for (const char* p = at + 1; p != near; ++p) {
                const auto byte = static_cast<unsigned char>(*p);
                if (byte == '"') {
                    at = p + 1;
                    return true;
                }
                if (byte < 0x20 || byte >= 0x80 || byte == '\\') break;
            }
        }
        const std::size_t length = scalar_(std::string_view(at, static_cast<std::size_t>(end - at)));
        at += length;
        return length > 0;
    };
    while (true) {
        while (at != end && (*at == ' ' || *at == '\n' || *at == '\t' || *at == '\r')) ++at;
        if (at == end) return stop(false);
        const char c = *at;
        switch (expect) {
            case Expect::FirstKey:
            case Expect::Key:
                if (c == '}' && expect == Expect::FirstKey) break;
                if (c != '"' || !scalar()) return stop(false);
                expect = Expect::Colon;
                continue;
            case Expect::Colon:
                if (c != ':') return stop(false);
                ++at;
                expect = Expect::Value;
                continue;
            case Expect::FirstItem:
                if (c == ']') break;
                [[fallthrough]];
            case Expect::Value:
                if (c == '{' || c == '[') {
                    // The innermost still expects this value, so a check that
                    // goes on from here after dropping an outer container
                    // opens it again.
                    if (count + 1 >= kJsonNestingLimit) return stop(true);
                    object = c == '{';
                    scan.frame(count++) = Frame{static_cast<std::size_t>(at - begin), object};
                    expect = object ? Expect::FirstKey : Expect::FirstItem;
                    ++at;
                    continue;
                }
                if (!scalar()) return stop(false);
                expect = Expect::CommaOrClose;
                continue;
            case Expect::CommaOrClose:
                if (c == ',') {
                    ++at;
                    expect = object ? Expect::Key : Expect::Value;
                    continue;
                }
                if (c != (object ? '}' : ']')) return stop(false);
                break;
        }
        // `c` closes the innermost container.
        ++at;
        if (--count == 0) {
            scan.count = 0;
            scan.at = static_cast<std::size_t>(at - begin);
            return true;
        }
        object = scan.frame(count - 1).object;
        expect = Expect::CommaOrClose;
    }
}

}  // namespace memwarden
