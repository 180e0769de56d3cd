/*
 * Runs the real settings program as a child process and checks how it behaves beside a window that
 * is already open, beside another user's sockets and without a display. The test itself plays the
 * first window by holding the instance lock and, where a raise should succeed, listening for it.
 * The child runs from a second thread so that the test's thread can go on serving Qt events, which
 * the listener needs. The Entry tests share one environment list and one temporary folder, and
 * look for results in the exit status, the log and the files left there. The last two tests open
 * the window in this process to check which page it shows.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <csignal>
#include <thread>

#include "settings/qt/single_instance.hpp"
#include "settings/qt/window_fixture.hpp"
#include "support/background_process.hpp"
#include "support/other_user.hpp"

namespace parlow::settings::test_window {
namespace {

// The real settings program beside a daemon that runs on fakes, in the
// test's own folders; the daemon it starts is asked to quit afterwards.
class Entry : public ::testing::Test {
  protected:
    Entry() {
        env = test::isolated_env(dir.path());
        env.emplace_back("QT_QPA_PLATFORM", "offscreen");
        env.emplace_back("PARLOW_VOICE_FAKE_MODEL", "hello");
        env.emplace_back("PARLOW_VOICE_FAKE_AUDIO", "1");
        env.emplace_back("PARLOW_VOICE_FAKE_DELIVERY", "1");
        env.emplace_back("PULSE_SERVER", std::nullopt);
        runtime = dir.path() / "runtime";
        fs::create_directories(runtime);
        // XDG asks for a runtime folder that only its owner can enter; the shared-folder test
        // below swaps in one open to everybody.
        fs::permissions(runtime, fs::perms::owner_all);
        env.emplace_back("XDG_RUNTIME_DIR", runtime.string());
    }
    // The body runs before the members are destroyed, so the folder and the environment by which
    // the daemon is found still exist.
    ~Entry() override { test::run_program("parlow-voice", {"quit"}, env); }

    // Runs the program to its end while this thread serves Qt's events.
    ProcessResult run_settings(
        const std::vector<std::pair<std::string, std::optional<std::string>>>& extra = {},
        std::chrono::seconds limit = std::chrono::seconds(30)) {
        // The extra changes go after the fixture's own so that they win: the shared-folder test
        // has XDG_RUNTIME_DIR in the list twice and counts on the later one.
        auto all = env;
        all.insert(all.end(), extra.begin(), extra.end());
        ProcessResult result;
        std::atomic<bool> done = false;
        std::thread runner([&] {
            // The daemon it starts inherits its outputs and outlives it.
            ProcessOptions options;
            options.argv = {test::built_program("parlow-voice-settings").string()};
            options.env = all;
            options.timeout = limit;
            // Without this the run would wait for the daemon to close the inherited outputs, long
            // after the settings program itself had ended.
            options.outputs_end_with_child = true;
            auto ran = run_process(options);
            if (ran) {
                result = *ran;
            }
            // Set whether or not the program could be run, or the loop below would not end; on a
            // failure `result` keeps its default values.
            done = true;
        });
        // A plain join here would leave a raise from the child unanswered, as the listener's
        // callback runs from this thread's events.
        while (!done) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // `result` is written by the runner without a lock, so it may be read only after the join.
        runner.join();
        return result;
    }

    test::TempDir dir;
    fs::path runtime;
    test::EnvChanges env;
};

// The test holds the lock and listens, so the child finds a first window, hands over its raise and
// ends with status 0.
TEST_F(Entry, ASecondStartRaisesTheFirstWindowAndEnds) {
    auto lock = InstanceLock::acquire(runtime);
    ASSERT_TRUE(lock && *lock);
    int raised = 0;
    auto listener = RaiseListener::listen(runtime, [&] { ++raised; });
    ASSERT_TRUE(listener) << listener.error().format_line();
    ProcessResult second = run_settings();
    EXPECT_EQ(second.exit_code, 0) << second.err;
    // The child can end before its raise has been delivered here, so events are served for up to
    // 50 more rounds, stopping at the first raise.
    for (int i = 0; i < 50 && raised == 0; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(raised, 1);
    // The second start found no daemon, so it started the one beside it.
    EXPECT_NE(
        test::read_text(dir.path() / "data" / "parlow-voice" / "log").find("settings: started "),
        std::string::npos);
}

// The lock is held but nobody listens, as when the first window is still starting. The child must
// still end with status 0, after going through its tries.
TEST_F(Entry, ASecondStartBeforeTheFirstWindowExistsEndsAfterItsTries) {
    auto lock = InstanceLock::acquire(runtime);
    ASSERT_TRUE(lock && *lock);
    auto started = std::chrono::steady_clock::now();
    ProcessResult second = run_settings();
    EXPECT_EQ(second.exit_code, 0) << second.err;
    // Only a lower bound, since the measured time also includes starting the program and the
    // daemon.
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(kRaiseTries * kRaisePauseMs));
}

// Run as the other user: `listen` holds the window's lock and listens on its
// socket in the folder given; `port` listens on a loopback port. Each prints
// where it is ready and, once stopped, how many bytes it was sent.
constexpr const char* kOtherUsersListener = R"(
use Fcntl qw(:flock);
use IO::Socket::INET;
use IO::Socket::UNIX;
my ($what, $dir) = @ARGV;
$| = 1;
my $s;
if ($what eq "listen") {
    open(my $lock, ">", "$dir/parlow-voice-settings.lock") or die;
    flock($lock, LOCK_EX) or die;
    our $held = $lock;
    $s = IO::Socket::UNIX->new(Local => "$dir/parlow-voice-settings.sock", Listen => 4) or die;
    print "ready\n";
} else {
    $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 4) or die;
    print $s->sockport, "\n";
}
my ($n, $buf) = (0, "");
$SIG{TERM} = $SIG{ALRM} = sub { print "read $n\n"; exit 0 };
alarm 20;
while (my $c = $s->accept) {
    while (my $r = sysread($c, $buf, 4096)) { $n += $r }
}
)";

// The other user's listener, once it has said it is ready.
std::optional<test::BackgroundProcess> other_users_listener(const fs::path& out,
                                                            std::vector<std::string> args,
                                                            std::string& ready) {
    // What follows the script on perl's command line becomes its @ARGV: the mode first, then the
    // folder for `listen`.
    std::vector<std::string> argv = {"perl", "-e", kOtherUsersListener};
    argv.insert(argv.end(), args.begin(), args.end());
    auto listener = test::BackgroundProcess::start({.argv = test::as_other_user(argv), .out = out});
    if (!listener) {
        return std::nullopt;
    }
    // Waits up to 250 times 20 ms, about 5 seconds. On a timeout `ready` stays empty and the
    // listener is still returned, so the caller must check both.
    for (int i = 0; i < 250 && ready.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string text = fs::exists(out) ? test::read_text(out) : "";
        // Takes the first line once its newline is there. A half-written "401" gives an empty
        // string and another round, so a port cut short is not taken for the whole one; "40123\n"
        // gives "40123".
        ready = text.substr(0, text.find('\n') == std::string::npos ? 0 : text.find('\n'));
    }
    return std::move(*listener);
}

// The other user holds a lock and a socket under the very names the program uses, so a program
// that went by names alone would take them for its own first window.
TEST_F(Entry, AnotherUsersWindowInASharedRuntimeFolderIsNotOurs) {
    if (auto missing = test::other_user_missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    fs::path shared = dir.path() / "shared";
    fs::create_directories(shared);
    // Open to everybody with the sticky bit, like /tmp: the other user can create files here, but
    // users cannot remove each other's.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    test::open_to_others(shared);
    fs::path out = dir.path() / "listener.out";
    std::string ready;
    auto listener = other_users_listener(out, {"listen", shared.string()}, ready);
    ASSERT_TRUE(listener);
    ASSERT_EQ(ready, "ready");

    // The window opens (and stays open until it is stopped) instead of
    // handing its raise to the other user's socket and ending.
    ProcessResult run =
        run_settings({{"XDG_RUNTIME_DIR", shared.string()}}, std::chrono::seconds(3));
    // Being stopped at the 3-second limit is the success here; an early end would mean that the
    // program took the other user for its first window.
    EXPECT_TRUE(run.timed_out) << "exit " << run.exit_code << ": " << run.err;
    // The listener prints its byte count when it gets the signal, so it has to be stopped before
    // its output is compared.
    listener->stop(SIGTERM);
    EXPECT_EQ(test::read_text(out), "ready\nread 0\n");
    // With the shared folder turned down, the lock is made in the program's own data folder.
    EXPECT_TRUE(fs::exists(dir.path() / "data" / "parlow-voice" / "parlow-voice-settings.lock"));
}

// The endpoint file names a port where another user's process really accepts connections, so a
// successful connection alone must not pass for a running daemon.
TEST_F(Entry, AStaleEndpointOnAnotherUsersPortStartsTheDaemon) {
    if (auto missing = test::other_user_missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    fs::path out = dir.path() / "listener.out";
    std::string port;
    auto listener = other_users_listener(out, {"port"}, port);
    ASSERT_TRUE(listener);
    ASSERT_FALSE(port.empty());
    fs::path data = dir.path() / "data" / "parlow-voice";
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all);
    test::write_text(data / "endpoint", port + "\nsecret-token\n");
    fs::permissions(data / "endpoint", fs::perms::owner_read | fs::perms::owner_write);

    // The first window is this test, so the start ends after its raise.
    auto lock = InstanceLock::acquire(runtime);
    ASSERT_TRUE(lock && *lock);
    auto raise = RaiseListener::listen(runtime, [] {});
    ASSERT_TRUE(raise) << raise.error().format_line();
    ProcessResult second = run_settings();
    EXPECT_EQ(second.exit_code, 0) << second.err;
    std::string log = test::read_text(data / "log");
    EXPECT_NE(log.find("settings: started "), std::string::npos) << log;
    // The daemon has to be started because the port is not ours, not because a request sent there
    // went without a reply.
    EXPECT_EQ(log.find("did not answer"), std::string::npos) << log;
    // The newline is part of the comparison so that a longer port counts as new: with the old port
    // 4012, a new 40123 gives "40123", which differs from "4012\n".
    EXPECT_NE(test::read_text(data / "endpoint").substr(0, port.size() + 1), port + "\n");
    listener->stop(SIGTERM);
    // Zero bytes read shows that the token was not handed to the other user.
    EXPECT_EQ(test::read_text(out), port + "\nread 0\n");
}

// Qt by itself aborts the process when its platform plugin cannot start, so an exit with status 1
// and a line in the log are told apart from a crash.
TEST_F(Entry, NoDisplayIsARunErrorWithStatusOne) {
    ProcessResult run = run_settings(
        {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(run.exit_code, 1);
    std::string log = test::read_text(dir.path() / "data" / "parlow-voice" / "log");
    EXPECT_NE(log.find("settings: "), std::string::npos) << log;
}

// The page the window opens on: the request file first, then START_PANE.
TEST_F(WindowTest, StartPageFromTheRequestFileThenStartPane) {
    // The request is trimmed and the variable is not: " history\n" opens History, while a pane of
    // " history" falls back to Dictation. Names are matched by case, so the request "History"
    // counts as unknown and the pane "text" decides. With neither usable the page is Dictation.
    struct Case {
        std::optional<std::string> request;
        std::optional<std::string> pane;
        Tab tab;
    };
    for (const Case& c :
         {Case{" history\n", std::nullopt, Tab::History}, Case{"History", "text", Tab::Text},
          Case{"History", std::nullopt, Tab::Dictation},
          Case{std::nullopt, "history", Tab::History},
          Case{std::nullopt, "settings", Tab::Dictation},
          Case{std::nullopt, "Text", Tab::Dictation},
          Case{std::nullopt, " history", Tab::Dictation}}) {
        fs::path request = home.data_dir() / "settings-request";
        if (c.request) {
            test::write_text(request, *c.request);
        }
        // Made anew for each case, so that one case's variable does not reach the next.
        test::ScopedEnv pane;
        if (c.pane) {
            pane.set("PARLOW_VOICE_START_PANE", *c.pane);
        }
        open();
        EXPECT_EQ(window->state().tab, c.tab)
            << c.request.value_or("-") << " " << c.pane.value_or("-");
        // The request is used up even when its text is unknown; left behind, it could switch the
        // page on a later tick.
        EXPECT_FALSE(fs::exists(request));
        // The chosen tab is drawn selected.
        const char* label = c.tab == Tab::Dictation ? "Dictation"
                            : c.tab == Tab::Text    ? "Text"
                                                    : "History";
        EXPECT_EQ(button_labelled(label)->look().label,
                  ui_colors(Appearance::Light, false).on_accent);
    }
}

TEST_F(WindowTest, ARequestWhileOpenSwitchesThePageOnTheNextTick) {
    open();
    test::write_text(home.data_dir() / "settings-request", "text");
    // Sent by hand in place of waiting for the window's timer.
    send(msg::Tick{});
    EXPECT_EQ(window->state().tab, Tab::Text);
    // Finding the Text page's field shows that the page was drawn as well, not just recorded in
    // the state.
    EXPECT_NE(input_with_placeholder("type a phrase"), nullptr);
}

}  // namespace
}  // namespace parlow::settings::test_window
