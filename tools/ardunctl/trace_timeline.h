// What an export shows, independent of its format: the tracks (the host's
// threads, and the tracks the calls' arguments and results give) and, on
// them, slices, instants and counter values in time order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trace_reader.h"

namespace trace {

struct Annotation {
    std::string name;
    bool is_number = false;
    int64_t number = 0;
    std::string text;
};

struct Track {
    enum class Kind { Thread, Slices, Counter };
    uint64_t uuid = 0;
    Kind kind = Kind::Slices;
    std::string name;
    int64_t thread = 0;  // Thread tracks
};

struct Item {
    enum class Type { Begin, End, Instant, Counter };
    uint64_t time_ns = 0;
    uint64_t track = 0;
    Type type = Type::Instant;
    std::string name;
    std::vector<Annotation> annotations;
    int64_t value = 0;  // Counter
};

struct Timeline {
    int64_t pid = 0;
    std::string process;
    uint64_t process_track = 0;
    std::vector<Track> tracks;  // described before any item names them
    std::vector<Item> items;    // time order; slices balanced and nested per track
};

Timeline build_timeline(const Trace &trace);

}  // namespace trace
