// The device description's reader and writer: what a line stands for, what
// is refused (with the file and line named, never an exception), and that
// writing what was read reads back the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox.h"
#include "support/description.h"

namespace {

using support::Device;
using support::Entry;

// The name given to the parser along with the text; it is what the expected messages start with,
// before the line number.
constexpr char kName[] = "their.device";

// Builds an expected entry. The owner, the label and the owner_given and mode_given marks keep
// Entry's defaults, so a test that needs them sets them afterwards. The mode is 0644 unless
// another is passed, as the directories do.
Entry entry(Entry::Kind kind, const std::string &path, const std::string &value = "", mode_t mode = 0644) {
    Entry e;
    e.kind = kind;
    e.path = path;
    e.value = value;
    e.mode = mode;
    return e;
}

// Reads a text that must be accepted. The check is an EXPECT because an ASSERT cannot be used in a
// function that returns a value; after a failure the caller goes on with whatever the parser left
// in the device.
Device parsed(const std::string &text) {
    Device device;
    std::string error;
    EXPECT_TRUE(support::parse_description(text, kName, device, error)) << text << "\n" << error;
    return device;
}

// Reads a text that must be refused and returns the message. If the text is accepted, that is
// reported here and the caller's comparison then runs on whatever error holds.
std::string refusal(const std::string &text) {
    Device device;
    std::string error;
    EXPECT_FALSE(support::parse_description(text, kName, device, error)) << text;
    return error;
}

// A text and the message it must give, compared from the file name to the last character, so a
// change of wording in the parser needs a change here.
struct RefusedCase {
    const char *what;
    std::string text;
    std::string error;  // whole
};

TEST(SupportDescription, MalformedLinesAreRefusedNamingTheFileAndLine) {
    // Some cases pass one check and fail a later one. Two ranges of 100 names are each within the
    // limit, but their product of 10000 is not, and the message names the range that went over.
    // \x2e\x2e has no dots until its escapes are decoded, so components must be checked after
    // decoding. The memsw level 9223372036854775807 fits in 64 bits as a number but not once
    // multiplied by 1048576 into bytes.
    const RefusedCase cases[] = {
        {"a range of no number", "zram {0..x}", "their.device:1: malformed range in '{0..x}' "
                                                "({A..B} with A and B from 0 to 2147483647; \\{ for a brace)"},
        {"a range past int", "zram {99999999999..1}",
         "their.device:1: malformed range in '{99999999999..1}' ({A..B} with A and B from 0 to 2147483647; \\{ for a brace)"},
        {"a range of two billion names", "zram {0..2147483647}",
         "their.device:1: the range '{0..2147483647}' stands for more than 4096 names"},
        {"ranges whose product is too large", "node /sys/a{0..99}/b{0..99} 1",
         "their.device:1: the range '{0..99}' stands for more than 4096 names"},
        {"an empty range", "node /sys/cpu{5..1} 1", "their.device:1: the range '{5..1}' is empty"},
        {"a brace that starts no range", "node /sys/{a} 1",
         "their.device:1: malformed range in '/sys/{a}' ({A..B} with A and B from 0 to 2147483647; \\{ for a brace)"},
        {"no zram number", "# a comment\n\nzram abc",
         "their.device:3: zram 'abc' is not a number (a device number from 0 to 65535)"},
        {"a negative zram number", "zram -1", "their.device:1: zram '-1' is not a number (a device number from 0 to 65535)"},
        {"a signed zram number", "zram +1", "their.device:1: zram '+1' is not a number (a device number from 0 to 65535)"},
        {"a signed range", "zram {+0..1}",
         "their.device:1: malformed range in '{+0..1}' ({A..B} with A and B from 0 to 2147483647; \\{ for a brace)"},
        {"a signed level", "memsw /dev/m +1800 700",
         "their.device:1: memsw needs PATH AVAILABLE_MB SWAP_FREE_MB (whole numbers of MiB)"},
        {"a relative path", "node sys/x 1", "their.device:1: 'sys/x': not an absolute path"},
        {"a parent component", "dir /../../etc 0755",
         "their.device:1: '/../../etc': has an empty, \".\" or \"..\" component"},
        {"a dot component", "node /sys/./x 1", "their.device:1: '/sys/./x': has an empty, \".\" or \"..\" component"},
        {"an empty component", "node /sys//x 1", "their.device:1: '/sys//x': has an empty, \".\" or \"..\" component"},
        {"a trailing slash", "dir /data/x/", "their.device:1: '/data/x/': has an empty, \".\" or \"..\" component"},
        {"an escaped parent component", "node /sys/\\x2e\\x2e/x 1",
         "their.device:1: '/sys/../x': has an empty, \".\" or \"..\" component"},
        {"a NUL in a path", "node /sys/a\\x00b 1", "their.device:1: '/sys/a\\x00b': holds a NUL byte"},
        {"a setuid directory", "dir /data/x 4755",
         "their.device:1: mode 4755 has setuid, setgid or sticky bits, which a simulated phone does not take"},
        {"a setgid device", "kmsg /dev/kmsg owner=0:0 mode=2755",
         "their.device:1: mode 2755 has setuid, setgid or sticky bits, which a simulated phone does not take"},
        {"a sticky device", "wsevents /dev/w mode=1666",
         "their.device:1: mode 1666 has setuid, setgid or sticky bits, which a simulated phone does not take"},
        {"a property key with a slash", "property ../../etc/x 1",
         "their.device:1: property key '../../etc/x' is not one the property service takes "
         "(not empty, no leading \".\", no \"/\", at most 255 bytes)"},
        {"a property key naming a subdirectory", "property a/b 1",
         "their.device:1: property key 'a/b' is not one the property service takes "
         "(not empty, no leading \".\", no \"/\", at most 255 bytes)"},
        {"a property key of 256 bytes", "property " + std::string(256, 'k') + " 1",
         "their.device:1: property key '" + std::string(256, 'k') +
             "' is not one the property service takes (not empty, no leading \".\", no \"/\", at most 255 bytes)"},
        {"a property value of 92 bytes", "property ro.x " + std::string(92, 'v'),
         "their.device:1: the value of property ro.x is longer than 91 bytes or holds a NUL byte"},
        {"a bad escape", "node /sys/x a\\x4", "their.device:1: \\x needs two hex digits in 'a\\x4'"},
        {"an unknown entry", "file /sys/x", "their.device:1: unknown entry 'file'"},
        {"a control byte in a word", "dir /data/x 0755\r\n", "their.device:1: unknown mode '0755\\x0d' (OCTAL)"},
        {"an escape sequence of the terminal's", "\x1b[2Jnode /x 1",
         "their.device:1: unknown entry '\\x1b[2Jnode'"},
        {"no path", "node", "their.device:1: node needs a path"},
        {"a text block with no end", "node /a 1\ntext /sys/x\nline\n",
         "their.device:2: text '/sys/x' from line 2 has no line \"end\""},
        {"extra words", "zram 0 1", "their.device:1: unexpected word '1'"},
        {"memsw without levels", "memsw /dev/m 1800", "their.device:1: memsw needs PATH AVAILABLE_MB SWAP_FREE_MB "
                                                     "(whole numbers of MiB)"},
        {"memsw with a level past int64 as bytes", "memsw /dev/m 9223372036854775807 1",
         "their.device:1: memsw needs PATH AVAILABLE_MB SWAP_FREE_MB (whole numbers of MiB)"},
        {"an empty label", "node /sys/x label= 1",
         "their.device:1: unknown label 'label=' (label=CONTEXT: 1 to 255 bytes, no NUL)"},
        {"a label with a NUL", "dir /data/x label=a\\x00b",
         "their.device:1: unknown label 'label=a\\x00b' (label=CONTEXT: 1 to 255 bytes, no NUL)"},
        {"a label after the mode", "dir /data/x 0755 label=u:object_r:x:s0",
         "their.device:1: unexpected word 'label=u:object_r:x:s0'"},
        {"two selected algorithms", "zram 0 comp_algorithm=[lzo],[lz4]",
         "their.device:1: unknown word 'comp_algorithm=[lzo],[lz4]' (comp_algorithm=NAME,[SELECTED],NAME: "
         "letters, digits, '-' and '_')"},
        {"an empty algorithm", "zram 0 comp_algorithm=lzo,,lz4",
         "their.device:1: unknown word 'comp_algorithm=lzo,,lz4' (comp_algorithm=NAME,[SELECTED],NAME: "
         "letters, digits, '-' and '_')"},
        {"no algorithm", "zram 0 comp_algorithm=",
         "their.device:1: unknown word 'comp_algorithm=' (comp_algorithm=NAME,[SELECTED],NAME: "
         "letters, digits, '-' and '_')"},
        {"another zram word", "zram 0 algorithms=lzo", "their.device:1: unexpected word 'algorithms=lzo'"},
    };
    for (const RefusedCase &c : cases) {
        // Names the case in a failure inside refusal() too, whose own message has just the text.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal(c.text), c.error);
    }
}

// A line with ranges stands for the product of its names, the last range changing fastest:
// cpu{0..1}/x{3..4} gives cpu0/x3, cpu0/x4, cpu1/x3, cpu1/x4.
TEST(SupportDescription, RangesAndEscapesStandForTheirNames) {
    const Device device = parsed(
        "zram {0..1}\n"
        "node /sys/cpu{0..1}/x{3..4} a\\tb \n"
        "node /sys/a\\ b\\{0..1} \\ lead\n"
        "property ro.k\\x41 v\\\\w\n"
        "dir /data/d 0700\n"
        "text /data/t\n"
        "# not a comment here\n"
        "end\n");
    // The order is that of the description. The text block comes out as a Node like the others, so
    // nothing in the entry tells which form it was written in.
    std::vector<Entry> want = {
        entry(Entry::Kind::Zram, "0"),
        entry(Entry::Kind::Zram, "1"),
        entry(Entry::Kind::Node, "/sys/cpu0/x3", "a\tb \n"),
        entry(Entry::Kind::Node, "/sys/cpu0/x4", "a\tb \n"),
        entry(Entry::Kind::Node, "/sys/cpu1/x3", "a\tb \n"),
        entry(Entry::Kind::Node, "/sys/cpu1/x4", "a\tb \n"),
        entry(Entry::Kind::Node, "/sys/a b{0..1}", " lead\n"),
        entry(Entry::Kind::Property, "ro.kA", "v\\w"),
        entry(Entry::Kind::Dir, "/data/d", "", 0700),
        entry(Entry::Kind::Node, "/data/t", "# not a comment here\n"),
    };
    EXPECT_EQ(device.entries, want);
    // A zram entry keeps its number as text in path; zram_numbers() gives the numbers as integers.
    EXPECT_EQ(device.zram_numbers(), (std::vector<int>{0, 1}));
}

TEST(SupportDescription, AtMost4096NamesALineAnd4096EntriesADescription) {
    // The limit itself is allowed: 64 times 64 is 4096 names, while 64 times 65 is 4160 and is
    // refused at the second range.
    EXPECT_EQ(parsed("node /sys/a{0..63}/b{0..63} 1").entries.size(), 4096U);
    EXPECT_EQ(refusal("node /sys/a{0..63}/b{0..64} 1"),
              "their.device:1: the range '{0..64}' stands for more than 4096 names");
    // The second limit adds up over lines: 4095 zram entries and one node make 4096. One more node
    // is refused at its own line, 4, since the comment before it counts as a line but not as an
    // entry.
    EXPECT_EQ(parsed("zram {0..4094}\nnode /sys/x 1").entries.size(), 4096U);
    EXPECT_EQ(refusal("zram {0..4094}\nnode /sys/x 1\n# more\nnode /sys/y 1"),
              "their.device:4: the description has more than 4096 entries");
}

// Whatever a phone holds, what is written reads back as the same entries,
// or the entry is skipped with the reason.
TEST(SupportDescription, WrittenEntriesReadBackTheSame) {
    Device device;
    // The levels belong to the device, not to the Memsw entry added further down, though a memsw
    // line holds both.
    device.memsw_available_mb = 1800;
    device.memsw_swap_free_mb = 700;
    // Values that a careless writer would change: a line "end" that would close a text block
    // early, a path with a newline or with a brace that looks like a range, and bytes outside
    // printable ASCII. An empty value and a lone newline must stay apart although a node line adds
    // a newline of its own. A value that begins with "label=" must not come back as a label.
    device.entries = {
        entry(Entry::Kind::Node, "/sys/x\nend", "a\nend\nb\n"),
        entry(Entry::Kind::Node, "/sys/sp ace/{0..1}", " two\tlines\nand\\ \x01\xff\n"),
        entry(Entry::Kind::Node, "/sys/multi", "line one\nline two\n"),
        entry(Entry::Kind::Node, "/sys/empty", ""),
        entry(Entry::Kind::Node, "/sys/newline", "\n"),
        entry(Entry::Kind::Property, "ro.key with blank", " value\n"),
        entry(Entry::Kind::Property, "persist.empty", ""),
        entry(Entry::Kind::Dir, "/data/#dir", "", 0751),
        entry(Entry::Kind::Zram, "3"),
        entry(Entry::Kind::Zram, "4", "lzo lz4 [zstd] 842"),
        entry(Entry::Kind::Node, "/sys/looks/labelled", "label=not a label\n"),
    };
    // A label on every kind that has a path, bytes and all.
    for (Entry::Kind kind : {Entry::Kind::Node, Entry::Kind::Dir, Entry::Kind::Kmsg, Entry::Kind::Wsevents}) {
        // The kind's number in the path keeps the four entries apart.
        Entry labelled = entry(kind, "/sys/labelled/" + std::to_string(static_cast<int>(kind)), "");
        if (kind == Entry::Kind::Dir) labelled.mode = 0755;
        // The label is one word on its line, so the blank and the tab in it have to be escaped to
        // survive.
        labelled.label = "u:object_r:sysfs_gpu:s0 with\ta blank";
        device.entries.push_back(labelled);
    }
    // A second kmsg entry, this time with owner and mode given; the labelled one above leaves both
    // out, so the two forms are written and read. The uid and gid differ so that swapping them
    // would show.
    Entry kmsg = entry(Entry::Kind::Kmsg, "/dev/kmsg");
    kmsg.owner_given = kmsg.mode_given = true;
    kmsg.uid = 1000;
    kmsg.gid = 1001;
    kmsg.mode = 0660;
    device.entries.push_back(kmsg);
    // Here the mode is given but not the owner, so the writer has to treat the two marks
    // separately.
    Entry memsw = entry(Entry::Kind::Memsw, "/dev/pradix/memsw_state");
    memsw.mode_given = true;
    memsw.mode = 0600;
    memsw.label = "u:object_r:memsw_device:s0";
    device.entries.push_back(memsw);
    // An entry the writer skipped would be absent after reading and fail the comparison, so what
    // is added above must be something a description can hold. The written text is the failure's
    // message because it shows which side went wrong.
    const std::string text = support::write_description(device);
    EXPECT_EQ(parsed(text), device) << text;
}

// The writer must not produce a line the reader refuses. An entry that cannot be described gives
// an empty string and a reason; special mode bits are dropped instead, and the entry is kept.
TEST(SupportDescription, TheWriterSkipsWhatNoDescriptionHoldsAndMasksSpecialModes) {
    const Device none;
    // The reasons are bare phrases, without the file, line or quoted word that the reader's
    // messages carry. The property value is one byte over the limit of 91.
    const struct {
        Entry entry;
        std::string why;
    } skipped[] = {
        {entry(Entry::Kind::Node, "relative", "1\n"), "not an absolute path"},
        {entry(Entry::Kind::Node, "/sys/../x", "1\n"), "has an empty, \".\" or \"..\" component"},
        {entry(Entry::Kind::Property, "a/b", "1"), "not a property key"},
        {entry(Entry::Kind::Property, "k", std::string(92, 'v')), "not a property value"},
        {entry(Entry::Kind::Zram, "x"), "not a number"},
    };
    for (const auto &s : skipped) {
        SCOPED_TRACE(s.entry.path);
        std::string why;
        EXPECT_EQ(support::write_entry(s.entry, none, &why), "");
        EXPECT_EQ(why, s.why);
    }
    // 02775 is the setgid bit on top of 0775. The reader refuses such a mode, so the bit goes, and
    // the loss is told in a # line that reads back as a comment.
    EXPECT_EQ(support::write_entry(entry(Entry::Kind::Dir, "/data/shared", "", 02775), none),
              "# /data/shared has mode 2775; it is written without its setuid, setgid and sticky bits\n"
              "dir /data/shared 0775\n");
}

// Ties the default description file to the constants in the code: changing a level in one without
// the other fails here.
TEST(SupportDescription, TheDefaultDeviceHasTheLevelsCaptureWrites) {
    sandbox::run([] {
        Device device;
        std::string error;
        ASSERT_TRUE(support::load_description(ARDUN_SOURCE_DIR "/sim/default.device", device, error)) << error;
        EXPECT_EQ(device.memsw_available_mb, support::kDefaultMemswAvailableMb);
        EXPECT_EQ(device.memsw_swap_free_mb, support::kDefaultMemswSwapFreeMb);
        // The file must also survive being written and read again, which tries the writer on a
        // whole description and not just on single entries.
        EXPECT_EQ(parsed(support::write_description(device)), device);
    });
}

// The check is on the kind of file and not on its content: a FIFO and a directory are refused with
// the same message.
TEST(SupportDescription, OnlyARegularFileIsRead) {
    sandbox::run([] {
        const std::string fifo = sandbox::scratch() + "/fifo.device";
        // Nobody opens this FIFO for writing, so a loader that simply opened it for reading would
        // block; the refusal has to come without waiting for a writer.
        sandbox::make_fifo(fifo);
        Device device;
        std::string error;
        EXPECT_FALSE(support::load_description(fifo, device, error));
        EXPECT_EQ(error, fifo + ": cannot read the device description: it is not a regular file");
        EXPECT_FALSE(support::load_description(sandbox::scratch(), device, error));
        EXPECT_EQ(error, sandbox::scratch() + ": cannot read the device description: it is not a regular file");
        const std::string file = sandbox::scratch() + "/bad.device";
        sandbox::write_file(file, "node /a 1\nzram {0..x}\n");
        EXPECT_FALSE(support::load_description(file, device, error));
        // rfind from position 0 tests for a prefix. The message must begin with the path as it was
        // passed in; the rest of the wording is compared in the table of malformed lines.
        EXPECT_EQ(error.rfind(file + ":2: malformed range", 0), 0U) << error;
    });
}

}  // namespace
