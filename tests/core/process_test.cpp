/*
 * Runs real child programs and checks what comes back: both output streams, the exit status or
 * ending signal, and the failure when a program cannot start. Each test fills in a set of options
 * and makes one blocking call. Several of them watch what crosses into the child, such as
 * arguments, environment, descriptors and signal handling. Others make sure that the call returns
 * in time, which they judge by a steady clock against children that would sleep for 30 seconds.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace parlow {
namespace {

using namespace std::chrono_literals;

TEST(Process, CapturesBothStreamsAndTheStatus) {
    ProcessOptions options;
    options.argv = {"sh", "-c", "printf out; printf err >&2; exit 3"};
    auto result = run_process(options);
    ASSERT_TRUE(result) << result.error().format_line();
    EXPECT_EQ(result->out, "out");
    EXPECT_EQ(result->err, "err");
    EXPECT_EQ(result->exit_code, 3);
    EXPECT_EQ(result->describe(), "exit status 3");
}

TEST(Process, ArgumentsReachTheChildVerbatim) {
    ProcessOptions options;
    // printf reuses its format for each further argument, so the bars show where one ends: the
    // empty last argument still gives its own bar. A shell in between would have expanded $HOME
    // and split "a b".
    options.argv = {"printf", "%s|", "a b", "$HOME", "'; rm -rf /", ""};
    auto result = run_process(options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, "a b|$HOME|'; rm -rf /||");
}

TEST(Process, LargeInputAndOutputDoNotDeadlock) {
    ProcessOptions options;
    options.argv = {"cat"};
    // 4 << 20 is 4194304 bytes, more than a pipe holds by default. cat writes while it reads, so a
    // caller that sent all input before reading any output would block, and cat with it.
    options.stdin_data = std::string(4 << 20, 'x');
    auto result = run_process(options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out.size(), 4u << 20);
    EXPECT_TRUE(result->success());
}

TEST(Process, StdinIsDevNullWithoutInput) {
    ProcessOptions options;
    // cat ends only at end of input, so empty output here also shows that the child does not wait
    // on the test's own stdin.
    options.argv = {"cat"};
    auto result = run_process(options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, "");
}

TEST(Process, EnvironmentChangesApplyToTheChildOnly) {
    setenv("PARLOW_TEST_REMOVED", "present", 1);
    ProcessOptions options;
    // The form ${NAME-unset} gives "unset" only for a variable that does not exist. One that was
    // merely emptied would print nothing, so removal and emptying are told apart.
    options.argv = {"sh", "-c",
                    "printf '%s/%s' \"$PARLOW_TEST_SET\" \"${PARLOW_TEST_REMOVED-unset}\""};
    options.env = {{"PARLOW_TEST_SET", "given"}, {"PARLOW_TEST_REMOVED", std::nullopt}};
    auto result = run_process(options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->out, "given/unset");
    EXPECT_STREQ(getenv("PARLOW_TEST_REMOVED"), "present");
    unsetenv("PARLOW_TEST_REMOVED");
}

TEST(Process, OurDescriptorsDoNotLeakIntoTheChild) {
    // Without that flag the descriptor would survive exec, and the count below would be 5 instead
    // of 4.
    int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ProcessOptions options;
    options.argv = {"sh", "-c", "ls /proc/self/fd | wc -l"};
    auto result = run_process(options);
    close(leaked);
    ASSERT_TRUE(result);
    // 0, 1, 2 and the descriptor ls opens to read the folder.
    EXPECT_EQ(std::stoi(result->out), 4);
}

TEST(Process, AMissingProgramIsAnError) {
    ProcessOptions options;
    options.argv = {"parlow-no-such-program"};
    auto result = run_process(options);
    ASSERT_FALSE(result);
    // A program that cannot be started gives an error in place of a result, unlike one that runs
    // and exits with a nonzero status.
    EXPECT_EQ(result.error().format_line(),
              "start parlow-no-such-program: No such file or directory");
}

TEST(Process, TimeoutKillsTheChild) {
    ProcessOptions options;
    // exec turns the shell into sleep, so the process killed is the one holding the outputs. What
    // it printed before the kill must still be returned.
    options.argv = {"sh", "-c", "printf started; exec sleep 30"};
    options.timeout = 200ms;
    auto start = std::chrono::steady_clock::now();
    auto result = run_process(options);
    ASSERT_TRUE(result);
    // The bound lies far above the 200 ms timeout, for slow machines, and well below the 30
    // seconds of the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(result->timed_out);
    EXPECT_EQ(result->term_signal, SIGKILL);
    EXPECT_EQ(result->out, "started");
}

// A process the child leaves behind holding its outputs: the call ends with
// the child, when asked to or when the child was killed at the timeout.
TEST(Process, AProcessLeftBehindDoesNotHoldTheCallOpen) {
    struct Case {
        std::string script;
        bool end_with_child;
        std::optional<std::chrono::milliseconds> timeout;
        bool timed_out;
    };
    // In the first script the shell exits at once and only the background sleep keeps the pipe
    // open. In the second the shell also waits in the foreground, so the timeout has to end it.
    const Case cases[] = {
        {"sleep 30 & echo served", true, std::nullopt, false},
        {"sleep 30 & echo served; sleep 30", false, std::chrono::milliseconds(200), true},
    };
    for (const Case& c : cases) {
        ProcessOptions options;
        options.argv = {"sh", "-c", c.script};
        options.outputs_end_with_child = c.end_with_child;
        options.timeout = c.timeout;
        auto start = std::chrono::steady_clock::now();
        auto result = run_process(options);
        ASSERT_TRUE(result) << c.script;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.script;
        EXPECT_EQ(result->out, "served\n") << c.script;
        EXPECT_EQ(result->timed_out, c.timed_out) << c.script;
    }
}

TEST(Process, ChildGetsDefaultSigpipe) {
    // An ignored signal stays ignored across exec, so the child would inherit this setting unless
    // it is put back before the program starts.
    ignore_sigpipe();
    ProcessOptions options;
    // grep reports on itself, having inherited its signal settings through sh. The line holds a
    // hexadecimal mask after the colon, where bit n - 1 stands for signal n.
    options.argv = {"sh", "-c", "grep SigIgn /proc/self/status"};
    auto result = run_process(options);
    ASSERT_TRUE(result);
    // SIGPIPE is signal 13: bit 12 of the ignored mask must be clear.
    auto mask = std::stoull(result->out.substr(result->out.find(':') + 1), nullptr, 16);
    EXPECT_EQ(mask & (1ull << 12), 0u);
}

}  // namespace
}  // namespace parlow
