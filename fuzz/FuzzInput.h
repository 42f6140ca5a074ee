// Reads a fuzzer's bytes as a stream of small decisions. Past the end every read gives its
// fallback, so a short input still drives a whole sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzz {

class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    size_t Left() const { return size_ - at_; }

    uint8_t U8(uint8_t fallback = 0) { return Empty() ? fallback : data_[at_++]; }
    uint16_t U16(uint16_t fallback = 0) {
        if (Left() < 2) {
            at_ = size_;
            return fallback;
        }
        return static_cast<uint16_t>(U8() | (U8() << 8));
    }
    uint32_t U32(uint32_t fallback = 0) {
        if (Left() < 4) {
            at_ = size_;
            return fallback;
        }
        const uint32_t low = U16();
        return low | (static_cast<uint32_t>(U16()) << 16);
    }
    bool Flag(bool fallback = false) { return Empty() ? fallback : (U8() & 1) != 0; }
    // A value in 0 .. bound - 1 (bound > 0); small bounds take one byte, larger ones four.
    uint32_t Below(uint32_t bound, uint32_t fallback = 0) {
        if (Empty()) {
            return fallback < bound ? fallback : 0;
        }
        return (bound <= 256 ? U8() : U32()) % bound;
    }
    template <typename T, size_t N>
    const T& Pick(const T (&table)[N]) {
        return table[Below(N)];
    }
    // Copies up to n bytes; returns how many there were.
    size_t Take(uint8_t* out, size_t n) {
        const size_t count = n < Left() ? n : Left();
        if (count > 0) {
            std::memcpy(out, data_ + at_, count);
        }
        at_ += count;
        return count;
    }
    // Up to maxLength bytes as text (the fuzzer's own bytes, unchanged).
    std::string Text(size_t maxLength) {
        const size_t length = Below(static_cast<uint32_t>(maxLength) + 1);
        std::string text(length < Left() ? length : Left(), '\0');
        Take(reinterpret_cast<uint8_t*>(text.data()), text.size());
        return text;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace fuzz
