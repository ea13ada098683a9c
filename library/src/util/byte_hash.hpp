#pragma once
// A quick 64-bit hash of bytes that may come in pieces, the same however they
// are cut: enough to tell whether a stretch of a file still holds what it held
// a moment ago. Not meant to stand against anyone choosing bytes to collide.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace memwarden {

class ByteHash {
public:
    // The hash of `bytes` given in one piece: what add() and value() give.
    static std::uint64_t of(std::string_view bytes) {
        ByteHash hash;
        const std::size_t whole = bytes.size() / kBlock * kBlock;
        for (std::size_t at = 0; at < whole; at += kBlock) hash.mix_block(bytes.data() + at);
        hash.total_ = bytes.size();
        return hash.finish(bytes.data() + whole, bytes.size() - whole, bytes.size() >= 8);
    }

    void add(std::string_view piece) {
        const char* at = piece.data();
        std::size_t left = piece.size();
        total_ += left;
        if (pending_ > 0) {
            const std::size_t n = std::min(left, kBlock - pending_);
            std::memcpy(block_.data() + pending_, at, n);
            pending_ += n;
            at += n;
            left -= n;
            if (pending_ < kBlock) return;
            mix_block(block_.data());
            pending_ = 0;
        }
        for (; left >= kBlock; at += kBlock, left -= kBlock) mix_block(at);
        std::memcpy(block_.data(), at, left);
        pending_ = left;
    }

    std::uint64_t value() const { return finish(block_.data(), pending_, false); }

private:
    static constexpr std::size_t kBlock = 32;
    static constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ull;

    static std::uint64_t word(const char* at) {
        std::uint64_t w;
        std::memcpy(&w, at, sizeof w);
        return w;
    }
    static std::uint64_t mix(std::uint64_t h) {
        h *= kPrime;
        return h ^ (h >> 29);
    }
    // Four lanes, so the multiplies of one block do not wait on each other.
    void mix_block(const char* at) {
        for (std::size_t i = 0; i < lanes_.size(); ++i) lanes_[i] = mix(lanes_[i] ^ word(at + 8 * i));
    }
    // The last bytes, fewer than a block, in words padded with zeros. A short
    // text (a record of one line, mostly) costs a multiply or three: its
    // lanes were never touched. The last word of a text of eight bytes or
    // more is read ending at its end and shifted; in the block, where the
    // bytes past the end are its own, it is read on and masked.
    std::uint64_t finish(const char* tail, std::size_t size, bool look_back) const {
        std::uint64_t h = mix(total_ + kPrime);
        if (total_ >= kBlock) {
            for (const std::uint64_t lane : lanes_) h = mix(h ^ lane);
        }
        std::size_t at = 0;
        for (; at + 8 <= size; at += 8) h = mix(h ^ word(tail + at));
        const std::size_t rest = size - at;
        if (rest == 0) return h;
        std::uint64_t w;
        if (look_back) {
            w = word(tail + size - 8) >> (8 * (8 - rest));
        } else if (tail == block_.data()) {
            w = word(tail + at) & ((std::uint64_t{1} << (8 * rest)) - 1);
        } else {
            w = 0;
            for (std::size_t i = rest; i-- > 0;) w = w << 8 | static_cast<unsigned char>(tail[at + i]);
        }
        return mix(h ^ w);
    }

    std::array<std::uint64_t, 4> lanes_{1, 2, 3, 4};
    std::array<char, kBlock> block_{};
    std::size_t pending_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace memwarden
