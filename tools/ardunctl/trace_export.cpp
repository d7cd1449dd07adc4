/*
 * Encodes a Timeline as a Perfetto protobuf trace or as Chrome JSON, and puts finished bytes in
 * place of a file. perfetto_trace writes the process track first, then the other tracks, then the
 * items in their order, so that a track is described before an event refers to it. ChromeWriter
 * likewise puts names before events, but holds back a Begin until its End supplies the duration.
 * Both build the whole output in memory, and write_replacing knows nothing of its format.
 */
#include "trace_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "report.h"
#include "support/descriptor.h"
#include "trace_protobuf.h"

namespace trace {
namespace {

// Field numbers of Perfetto's trace messages.
namespace field {
constexpr unsigned kTracePacket = 1;
constexpr unsigned kTimestamp = 8, kSequenceId = 10, kTrackEvent = 11, kSequenceFlags = 13, kClockId = 58,
                   kTrackDescriptor = 60;
constexpr unsigned kTrackUuid = 1, kTrackName = 2, kTrackProcess = 3, kTrackThread = 4, kTrackParent = 5,
                   kTrackCounter = 8;
constexpr unsigned kProcessPid = 1, kProcessName = 6;
constexpr unsigned kThreadPid = 1, kThreadTid = 2, kThreadName = 5;
constexpr unsigned kEventAnnotations = 4, kEventType = 9, kEventTrack = 11, kEventCategories = 22, kEventName = 23,
                   kEventCounterValue = 30;
constexpr unsigned kAnnotationInt = 4, kAnnotationString = 6, kAnnotationName = 10;
}  // namespace field

constexpr uint64_t kSequence = 1;
constexpr uint64_t kBoottimeClock = 6;
constexpr uint64_t kIncrementalStateCleared = 1;
constexpr const char *kCategory = "ardun";

unsigned event_type(Item::Type type) {
    switch (type) {
        case Item::Type::Begin: return 1;
        case Item::Type::End: return 2;
        case Item::Type::Instant: return 3;
        case Item::Type::Counter: return 4;
    }
    return 3;
}

Message packet_head(uint64_t time, bool first) {
    Message packet;
    packet.varint_field(field::kTimestamp, time);
    packet.varint_field(field::kClockId, kBoottimeClock);
    packet.varint_field(field::kSequenceId, kSequence);
    // Sent once: it tells the reader that the sequence starts here, with no earlier state to rely
    // on.
    if (first) packet.varint_field(field::kSequenceFlags, kIncrementalStateCleared);
    return packet;
}

// A null track stands for the process itself, whose track is the parent of the others. A thread's
// name goes into its thread descriptor, the name of another kind of track into the track itself.
Message descriptor(const Timeline &timeline, const Track *track) {
    Message d;
    if (track == nullptr) {
        d.varint_field(field::kTrackUuid, timeline.process_track);
        Message process;
        process.int_field(field::kProcessPid, timeline.pid);
        process.bytes_field(field::kProcessName, timeline.process);
        d.message_field(field::kTrackProcess, process);
        return d;
    }
    d.varint_field(field::kTrackUuid, track->uuid);
    d.varint_field(field::kTrackParent, timeline.process_track);
    if (track->kind == Track::Kind::Thread) {
        Message thread;
        thread.int_field(field::kThreadPid, timeline.pid);
        thread.int_field(field::kThreadTid, track->thread);
        thread.bytes_field(field::kThreadName, track->name);
        d.message_field(field::kTrackThread, thread);
        return d;
    }
    d.bytes_field(field::kTrackName, track->name);
    // An empty message still counts: field 8 with length 0 is written as the two bytes 0x42 0x00,
    // and its presence alone makes the track a counter.
    if (track->kind == Track::Kind::Counter) d.message_field(field::kTrackCounter, Message());
    return d;
}

Message track_event(const Item &item) {
    Message e;
    e.varint_field(field::kEventType, event_type(item.type));
    e.varint_field(field::kEventTrack, item.track);
    // An End needs no name, since it closes the innermost slice open on its track.
    if (item.type != Item::Type::End) {
        e.bytes_field(field::kEventCategories, kCategory);
        e.bytes_field(field::kEventName, item.name);
    }
    if (item.type == Item::Type::Counter) e.int_field(field::kEventCounterValue, item.value);
    for (const Annotation &a : item.annotations) {
        Message annotation;
        annotation.bytes_field(field::kAnnotationName, a.name);
        if (a.is_number) {
            annotation.int_field(field::kAnnotationInt, a.number);
        } else {
            annotation.bytes_field(field::kAnnotationString, a.text);
        }
        e.message_field(field::kEventAnnotations, annotation);
    }
    return e;
}

// Chrome JSON has threads, not tracks: the tracks that are no host thread
// get thread ids above any the kernel hands out.
constexpr int64_t kFirstPseudoThread = int64_t{1} << 23;

// Chrome's timestamps are microseconds: nanoseconds at three places.
constexpr unsigned kMicrosecondPlaces = 3;

void write_args(ardunctl::JsonWriter &w, const std::vector<Annotation> &annotations) {
    w.key("args").begin_object();
    for (const Annotation &a : annotations) {
        w.key(a.name);
        if (a.is_number) {
            w.number(a.number);
        } else {
            w.text(a.text);
        }
    }
    w.end_object();
}

// Writes a timeline as one JSON document. The methods share w_, so they must run in the order of
// the text; the timeline is held by reference and must outlive the writer.
class ChromeWriter {
public:
    explicit ChromeWriter(const Timeline &timeline) : timeline_(timeline) {
        int64_t next = kFirstPseudoThread;
        // Thread ids are settled before anything is written: a thread keeps its own, the other
        // tracks count up from 8388608, so two of them get 8388608 and 8388609.
        for (const Track &t : timeline.tracks) thread_of_[t.uuid] = t.kind == Track::Kind::Thread ? t.thread : next++;
    }

    std::string write() {
        w_.begin_object().key("traceEvents").begin_array_one_per_line();
        name_event("process_name", 0, timeline_.process);
        for (const Track &t : timeline_.tracks) {
            if (t.kind != Track::Kind::Counter) name_event("thread_name", thread_of_[t.uuid], t.name);
        }
        // Begins waiting for their End, a stack for each track; the pointers lead into
        // timeline_.items, which stays unchanged meanwhile.
        std::map<uint64_t, std::vector<const Item *>> open;
        for (const Item &item : timeline_.items) item_event(item, open);
        w_.end_array().key("displayTimeUnit").text("ns").end_object();
        std::string out = w_.str();
        out += '\n';
        return out;
    }

private:
    // A metadata event naming the process or a thread.
    void name_event(const char *what, int64_t thread, const std::string &name) {
        w_.begin_object().key("ph").text("M").key("name").text(what).key("pid").number(timeline_.pid);
        w_.key("tid").number(thread).key("args").begin_object().key("name").text(name).end_object();
        w_.end_object();
    }

    // An event's opening members, up to its thread; the caller adds the rest and closes it.
    void head(const char *phase, const Item &item, uint64_t time) {
        w_.begin_object().key("ph").text(phase).key("cat").text(kCategory).key("name").text(item.name);
        w_.key("ts").decimal(time, kMicrosecondPlaces).key("pid").number(timeline_.pid);
        w_.key("tid").number(thread_of_[item.track]);
    }

    // Slices become complete events when they end.
    void item_event(const Item &item, std::map<uint64_t, std::vector<const Item *>> &open) {
        switch (item.type) {
            case Item::Type::Begin: open[item.track].push_back(&item); return;
            case Item::Type::End: {
                auto &stack = open[item.track];
                // Without a Begin on the track there is no start time to write, so the End is
                // dropped. Otherwise the latest Begin is closed first, which puts an inner slice
                // in the output before its outer one.
                if (stack.empty()) return;
                const Item &begin = *stack.back();
                stack.pop_back();
                // Name, start and arguments come from the Begin. A Begin at 1500 ns and an End at
                // 4750 ns give ts 1.5 and dur 3.25 microseconds; the subtraction is unsigned and
                // relies on the End not being earlier.
                head("X", begin, begin.time_ns);
                w_.key("dur").decimal(item.time_ns - begin.time_ns, kMicrosecondPlaces);
                write_args(w_, begin.annotations);
                w_.end_object();
                return;
            }
            case Item::Type::Instant:
                head("i", item, item.time_ns);
                w_.key("s").text("t");
                write_args(w_, item.annotations);
                w_.end_object();
                return;
            case Item::Type::Counter:
                head("C", item, item.time_ns);
                w_.key("args").begin_object().key("value").number(item.value).end_object();
                w_.end_object();
                return;
        }
    }

    const Timeline &timeline_;
    std::map<uint64_t, int64_t> thread_of_;
    ardunctl::JsonWriter w_;
};

}  // namespace

std::string perfetto_trace(const Timeline &timeline) {
    Message trace;
    // Descriptors carry the first item's time, or 0 when there are no items, so they are not
    // stamped later than the event that opens the trace.
    const uint64_t start = timeline.items.empty() ? 0 : timeline.items.front().time_ns;
    Message first = packet_head(start, true);
    first.message_field(field::kTrackDescriptor, descriptor(timeline, nullptr));
    trace.message_field(field::kTracePacket, first);
    for (const Track &t : timeline.tracks) {
        Message packet = packet_head(start, false);
        packet.message_field(field::kTrackDescriptor, descriptor(timeline, &t));
        trace.message_field(field::kTracePacket, packet);
    }
    for (const Item &item : timeline.items) {
        Message packet = packet_head(item.time_ns, false);
        packet.message_field(field::kTrackEvent, track_event(item));
        trace.message_field(field::kTracePacket, packet);
    }
    return trace.bytes();
}

std::string chrome_json(const Timeline &timeline) { return ChromeWriter(timeline).write(); }

bool write_replacing(const std::string &path, const std::string &bytes, std::string &error) {
    const size_t slash = path.rfind('/');
    // out.json gives the directory ".", /out.json gives "/" and a/b/out.json gives "a/b". A path
    // ending in a slash leaves an empty name and is refused.
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        error = path + ": not a file name";
        return false;
    }
    // The later steps work relative to this one open directory, so the temporary file and the
    // final name stay together even if the directory is renamed meanwhile.
    const support::Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.is_open()) {
        error = "cannot open " + directory + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW looks at a link itself, so a link fails the regular-file test. A name
    // that does not exist yet passes.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        error = "refusing " + path + ": it exists and is not a regular file";
        return false;
    }
    std::string temporary = "." + name + "." + std::to_string(::getpid()) + ".tmp";
    bool written = false;
    {
        // O_EXCL creates a new file or fails, so an existing file of that name is not overwritten;
        // the early return leaves it in place as well. For out.json in process 412 the name is
        // .out.json.412.tmp.
        const support::Descriptor fd(
            ::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.is_open()) {
            error = "cannot create " + directory + "/" + temporary + ": " + std::strerror(errno);
            return false;
        }
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // The data must reach the disk before the rename, or a crash could leave the final name on
        // an incomplete file.
        written = done == bytes.size() && ::fsync(fd.get()) == 0;
    }
    // The rename swaps the file in one step: path shows either the old content or the whole new
    // one. On failure the old file stays and the temporary one is unlinked.
    if (!written || ::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        (void)::unlinkat(dir.get(), temporary.c_str(), 0);
        return false;
    }
    return true;
}

}  // namespace trace
