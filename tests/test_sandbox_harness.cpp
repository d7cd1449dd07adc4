// The sandbox's own reports: a body that fails, dies, hangs or skips is
// reported as such by the calling test. Each subject below runs in a second
// copy of this program (the subjects exist only there), and its outcome is
// judged from that program's exit status and output.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"
#include "sandbox.h"

namespace {

constexpr const char *kSubjectVariable = "ARDUN_SANDBOX_SUBJECT";

struct Subject {
    const char *name;
    void (*run)();
};

const Subject kSubjects[] = {
    {"Passes", [] { sandbox::run([] { EXPECT_EQ(1 + 1, 2); }); }},
    {"Fails", [] { sandbox::run([] { EXPECT_EQ(1 + 1, 3) << "the planted failure"; }); }},
    {"FailsFatally", [] { sandbox::run([] { ASSERT_TRUE(false) << "the planted failure"; }); }},
    {"Dies", [] { sandbox::run([] { ::raise(SIGKILL); }); }},  // no sanitizer handles it
    {"Hangs", [] { sandbox::run([] { ::pause(); }, {.timeout_ms = 200}); }},
    {"Skips", [] { sandbox::run([] { GTEST_SKIP() << "the planted skip"; }); }},
    {"FixtureFails", [] { sandbox::run([] { sandbox::mount_tmpfs("/no/such/directory"); }); }},
    // An earlier failure of the calling test is not the body's.
    {"FailsBeforeAPassingBody",
     [] {
         ADD_FAILURE() << "the planted earlier failure";
         sandbox::run([] { EXPECT_TRUE(true); });
     }},
};

class SubjectTest : public ::testing::Test {
public:
    explicit SubjectTest(void (*body)()) : body_(body) {}
    void TestBody() override { body_(); }

private:
    void (*body_)();
};

// Registered before main() runs, and only in the copy started as a subject.
[[maybe_unused]] const bool kRegistered = [] {
    if (std::getenv(kSubjectVariable) == nullptr) return false;
    for (const Subject &subject : kSubjects) {
        ::testing::RegisterTest("SandboxSubject", subject.name, nullptr, nullptr, __FILE__, __LINE__,
                                [run = subject.run]() -> ::testing::Test * { return new SubjectTest(run); });
    }
    return true;
}();

std::string this_program() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

sandbox::Outcome run_subject(const std::string &name) {
    return sandbox::run_built(this_program(), {std::string("--gtest_filter=SandboxSubject.").append(name)},
                              {std::string(kSubjectVariable).append("=1")});
}

struct Report {
    const char *subject;
    int status;            // of the subject's program: 0 passed or skipped, 1 failed
    const char *verdict;   // gtest's line for the test
    const char *says;      // what the report says, or null
};

void PrintTo(const Report &report, std::ostream *out) { *out << report.subject; }

const Report kReports[] = {
    {"Passes", 0, "[       OK ] SandboxSubject.Passes", nullptr},
    {"Fails", 1, "[  FAILED  ] SandboxSubject.Fails", "the planted failure"},
    {"FailsFatally", 1, "[  FAILED  ] SandboxSubject.FailsFatally", "the planted failure"},
    {"Dies", 1, "[  FAILED  ] SandboxSubject.Dies", "sandboxed body died of signal 9"},
    {"Hangs", 1, "[  FAILED  ] SandboxSubject.Hangs", "sandboxed body timed out after 200 ms"},
    {"Skips", 0, "[  SKIPPED ] SandboxSubject.Skips", "the planted skip"},
    {"FixtureFails", 1, "[  FAILED  ] SandboxSubject.FixtureFails", "sandbox: mount tmpfs /no/such/directory"},
    {"FailsBeforeAPassingBody", 1, "[  FAILED  ] SandboxSubject.FailsBeforeAPassingBody",
     "the planted earlier failure"},
};

class SandboxHarness : public ::testing::TestWithParam<Report> {};

TEST_P(SandboxHarness, ReportsTheBodysOutcome) {
    const Report &report = GetParam();
    const sandbox::Outcome outcome = run_subject(report.subject);
    EXPECT_EQ(outcome.status, report.status) << outcome.out;
    EXPECT_NE(outcome.out.find(report.verdict), std::string::npos) << outcome.out;
    if (report.says != nullptr) {
        EXPECT_NE(outcome.out.find(report.says), std::string::npos) << outcome.out;
    }
}

// The earlier failure stays the caller's: the body passes, and the sandbox
// adds no failure of its own.
TEST(SandboxHarness, JudgesOnlyWhatTheBodyAdds) {
    const sandbox::Outcome outcome = run_subject("FailsBeforeAPassingBody");
    EXPECT_EQ(outcome.out.find("sandboxed body failed"), std::string::npos) << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(Subjects, SandboxHarness, ::testing::ValuesIn(kReports),
                         [](const ::testing::TestParamInfo<Report> &info) { return info.param.subject; });

}  // namespace
