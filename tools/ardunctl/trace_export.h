// ardunctl trace export: a recording as a Perfetto protobuf trace
// (TrackEvent, CLOCK_BOOTTIME timestamps, so it merges with a system trace
// of the same boot) or as Chrome's JSON trace events.
#pragma once

#include <string>

#include "trace_timeline.h"

namespace trace {

std::string perfetto_trace(const Timeline &timeline);
std::string chrome_json(const Timeline &timeline);

// Writes bytes to path as capture writes its file: a new temporary file in
// path's directory, renamed over path; an existing link at path is refused.
bool write_replacing(const std::string &path, const std::string &bytes, std::string &error);

}  // namespace trace
