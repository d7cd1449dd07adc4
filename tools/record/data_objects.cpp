#include "data_objects.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstring>
#include <iterator>
#include <utility>

#include "ardun_drv.h"
#include "arguments.h"
#include "recording.h"

// The host's copies: the names, kinds and sizes of the real library's.
extern "C" {
ARDUN_API constinit char gModel[92] = {};
ARDUN_API constinit int64_t gTotalMemoryKB = 0;
ARDUN_API constinit void *gARPowerParams = nullptr;
ARDUN_API constinit void *gARMemoryParams = nullptr;
ARDUN_API constinit unsigned char has_accuracy_battery_counter = 0;
ARDUN_API constinit dfps_info *s_dfps_info = nullptr;
ARDUN_API constinit unsigned char s_dfps_feature = 0;
}

namespace record {
namespace {

enum class Kind { kText, kNumber, kPointer, kByte, kRange };

struct DataObject {
    const char *name;
    void *host;
    unsigned size;
    Kind kind;
    void *real;
    // The value both copies held after the last copy.
    unsigned char seen[sizeof gModel];
};

constinit DataObject g_objects[] = {
    {"gModel", gModel, sizeof gModel, Kind::kText, nullptr, {}},
    {"gTotalMemoryKB", &gTotalMemoryKB, sizeof gTotalMemoryKB, Kind::kNumber, nullptr, {}},
    {"gARPowerParams", &gARPowerParams, sizeof gARPowerParams, Kind::kPointer, nullptr, {}},
    {"gARMemoryParams", &gARMemoryParams, sizeof gARMemoryParams, Kind::kPointer, nullptr, {}},
    {"has_accuracy_battery_counter", &has_accuracy_battery_counter, 1, Kind::kByte, nullptr, {}},
    {"s_dfps_info", &s_dfps_info, sizeof(void *), Kind::kRange, nullptr, {}},
    {"s_dfps_feature", &s_dfps_feature, 1, Kind::kByte, nullptr, {}},
};
// Changes are rare (start-up, a mode switch); the lock is taken only then,
// so two calls that see one change copy and record it once.
constinit pthread_mutex_t g_change_lock = PTHREAD_MUTEX_INITIALIZER;

// A range is described by content only when the real library published it:
// a pointer the host wrote is not followed before the library itself does.
void describe(Line &line, const DataObject &object, const void *value, bool from_library) {
    line.character('\t');
    switch (object.kind) {
    case Kind::kText:
        line.quoted(static_cast<const char *>(value), strnlen(static_cast<const char *>(value), object.size));
        return;
    case Kind::kNumber: {
        int64_t number;
        std::memcpy(&number, value, sizeof number);
        line.number(number);
        return;
    }
    case Kind::kByte:
        line.unsigned_number(*static_cast<const unsigned char *>(value));
        return;
    case Kind::kPointer:
    case Kind::kRange: {
        uintptr_t address;
        std::memcpy(&address, value, sizeof address);
        if (address == 0) {
            line.text("null");
            return;
        }
        if (object.kind == Kind::kRange && from_library) {
            const dfps_info *range = nullptr;
            std::memcpy(&range, value, sizeof(void *));
            put_range(line, range);
            return;
        }
        line.hex_number(address);
        return;
    }
    }
}

void record_change(const DataObject &object, const void *value, bool from_library) {
    if (!recording()) return;
    Event event('=', object.name);
    describe(event.line(), object, value, from_library);
    event.write();
}

// from -> to (when they are two copies), remembered as seen, recorded.
void take_change(DataObject &object, const void *from, void *to, bool from_library) {
    pthread_mutex_lock(&g_change_lock);
    if (std::memcmp(from, object.seen, object.size) != 0) {
        std::memcpy(object.seen, from, object.size);
        if (to != nullptr && to != from) std::memcpy(to, object.seen, object.size);
        record_change(object, object.seen, from_library);
    }
    pthread_mutex_unlock(&g_change_lock);
}

// The objects' sizes as constants, so that each comparison compiles to a
// few word loads: every call compares every object twice.
constexpr unsigned kSizes[] = {sizeof gModel, sizeof gTotalMemoryKB, sizeof gARPowerParams, sizeof gARMemoryParams,
                               1, sizeof(void *), 1};
static_assert(std::size(kSizes) == std::size(g_objects));

// Sixteen bytes at a time where the object is that long (gModel): one
// vector register on x86-64 and arm64 alike. The last sixteen overlap the
// chunk before them rather than leave a tail of words and single bytes.
using Chunk = uint64_t __attribute__((vector_size(16)));

template <size_t Size>
bool differs(const void *a, const void *b) {
    const auto *x = static_cast<const unsigned char *>(a);
    const auto *y = static_cast<const unsigned char *>(b);
    uint64_t difference = 0;
    size_t i = 0;
    if constexpr (Size >= 2 * sizeof(Chunk)) {
        Chunk chunks{};
        const auto compare = [&](size_t at) {
            Chunk p, q;
            std::memcpy(&p, x + at, sizeof p);
            std::memcpy(&q, y + at, sizeof q);
            chunks |= p ^ q;
        };
        for (; i + sizeof(Chunk) <= Size; i += sizeof(Chunk)) compare(i);
        if (i < Size) compare(Size - sizeof(Chunk));
        i = Size;
        difference = chunks[0] | chunks[1];
    }
    for (; i + 8 <= Size; i += 8) {
        uint64_t p, q;
        std::memcpy(&p, x + i, 8);
        std::memcpy(&q, y + i, 8);
        difference |= p ^ q;
    }
    for (; i < Size; ++i) difference |= static_cast<uint64_t>(x[i] ^ y[i]);
    return difference != 0;
}

template <size_t... I>
void copy_in_each(std::index_sequence<I...>) {
    ((differs<kSizes[I]>(g_objects[I].host, g_objects[I].seen)
          ? take_change(g_objects[I], g_objects[I].host, g_objects[I].real, false)
          : void()),
     ...);
}

template <size_t... I>
void copy_out_each(std::index_sequence<I...>) {
    ((g_objects[I].real != nullptr && differs<kSizes[I]>(g_objects[I].real, g_objects[I].seen)
          ? take_change(g_objects[I], g_objects[I].real, g_objects[I].host, true)
          : void()),
     ...);
}

}  // namespace

void bind_data_objects(void *handle) {
    for (DataObject &object : g_objects) {
        void *real = dlsym(handle, object.name);
        object.real = real != object.host ? real : nullptr;
    }
}

void copy_in() { copy_in_each(std::make_index_sequence<std::size(kSizes)>()); }

void copy_out() { copy_out_each(std::make_index_sequence<std::size(kSizes)>()); }

}  // namespace record
