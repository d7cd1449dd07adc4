// Cuts a fuzz input into the arguments of a call: fixed-size numbers from
// the front, then texts that end at a NUL byte (or at the end of the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    template <class T>
    T number() {
        T value{};
        const size_t n = size_ < sizeof value ? size_ : sizeof value;
        std::memcpy(&value, data_, n);
        take(n);
        return value;
    }

    // The bytes up to the next NUL, which is consumed; the rest when there is none.
    std::string text() {
        const void *nul = size_ > 0 ? std::memchr(data_, 0, size_) : nullptr;
        const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - data_) : size_;
        std::string piece(reinterpret_cast<const char *>(data_), n);
        take(nul != nullptr ? n + 1 : n);
        return piece;
    }

    // Everything left, NUL bytes included.
    std::string rest() {
        std::string all(reinterpret_cast<const char *>(data_), size_);
        take(size_);
        return all;
    }

    bool empty() const { return size_ == 0; }

private:
    void take(size_t n) {
        data_ += n;
        size_ -= n;
    }

    const uint8_t *data_;
    size_t size_;
};

}  // namespace fuzz
