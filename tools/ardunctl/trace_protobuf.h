// The few protobuf messages a Perfetto trace needs, encoded by hand: a
// message is a string of fields, each a varint key ((number << 3) | wire
// type) and a varint or a length-delimited value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trace {

class Message {
public:
    void varint_field(unsigned number, uint64_t value) {
        key(number, 0);
        varint(value);
    }
    // int64 fields take negative values as ten-byte varints.
    void int_field(unsigned number, int64_t value) { varint_field(number, static_cast<uint64_t>(value)); }
    void bytes_field(unsigned number, std::string_view bytes) {
        key(number, 2);
        varint(bytes.size());
        bytes_.append(bytes.data(), bytes.size());
    }
    void message_field(unsigned number, const Message &inner) { bytes_field(number, inner.bytes_); }
    const std::string &bytes() const { return bytes_; }

private:
    void key(unsigned number, unsigned wire_type) { varint((uint64_t{number} << 3) | wire_type); }
    void varint(uint64_t value) {
        while (value >= 0x80) {
            bytes_ += static_cast<char>((value & 0x7f) | 0x80);
            value >>= 7;
        }
        bytes_ += static_cast<char>(value);
    }

    std::string bytes_;
};

}  // namespace trace
