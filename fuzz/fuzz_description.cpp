// The device description's reader and writer with any text: a description
// is either refused with a message that names the file and the line, or it
// parses; and what was parsed, written and parsed again, gives the same
// entries (and writes the same text a second time). Ranges, escapes,
// comments and text blocks are all the input's.
#include <string>
#include <string_view>

#include "jail.h"
#include "support/description.h"

namespace {

constexpr char kName[] = "fuzzed.device";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::enter(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    support::Device device;
    std::string error;
    if (!support::parse_description(text, kName, device, error)) {
        const std::string prefix = std::string(kName) + ":";
        if (error.compare(0, prefix.size(), prefix) != 0 || error.size() <= prefix.size() + 3) {
            fuzz::fail("a refusal that names no file and line", error);
        }
        return 0;
    }
    const std::string written = support::write_description(device);
    support::Device again;
    if (!support::parse_description(written, kName, again, error)) {
        fuzz::fail("what the writer wrote is refused", error + "\n" + written);
    }
    if (!(again == device)) fuzz::fail("what the writer wrote reads back as other entries", written);
    if (support::write_description(again) != written) fuzz::fail("writing again writes other text", written);
    return 0;
}
