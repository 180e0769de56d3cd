#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/socket.hpp"
#include "protocol/client.hpp"
#include "support/daemon_process.hpp"
#include "support/other_user.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using test::DaemonProcess;

// A perl client run as the other user: sends the request with the daemon's
// own token and prints how many bytes came back.
constexpr const char* kForeignClient = R"(
use IO::Socket::INET;
my $c = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => $ARGV[0]) or die "connect: $!";
print $c $ARGV[1];
my ($n, $buf) = (0, "");
local $SIG{ALRM} = sub { print "read $n\n"; exit 0 };
alarm 5;
while (my $r = sysread($c, $buf, 4096)) { $n += $r }
print "read $n\n";
)";

TEST(ControlPort, AConnectionFromAnotherUserWithTheRightTokenIsClosedUnread) {
    if (auto missing = test::other_user_missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    test::TempDir dir;
    DaemonProcess daemon(dir.path());
    ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
    auto foreign =
        test::run_as_other_user({"perl", "-e", kForeignClient,
                                 std::to_string(daemon.endpoint().port), daemon.request("status")});
    EXPECT_EQ(foreign.out, "read 0\n") << foreign.err;
    EXPECT_EQ(daemon.status().phase, "idle");
}

// A transcript left readable before the daemon started is closed to others
// as it starts, not only when it is next written.
TEST(ControlPort, StartUpClosesALooseDataFolderAndHistoryToAnotherUser) {
    if (auto missing = test::other_user_missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    test::TempDir dir;
    fs::path data = dir.path() / "data" / "parlow-voice";
    fs::path history = data / "history.tsv";
    test::write_text(history, "1700000000\ta private sentence\n");
    test::open_to_others(data);
    ASSERT_EQ(chmod(data.c_str(), 0755), 0);
    ASSERT_EQ(chmod(history.c_str(), 0644), 0);
    ASSERT_EQ(test::run_as_other_user({"cat", history.string()}).exit_code, 0);

    DaemonProcess daemon(dir.path());
    ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
    auto foreign = test::run_as_other_user({"cat", history.string()});
    EXPECT_NE(foreign.exit_code, 0);
    EXPECT_EQ(foreign.out, "");
    EXPECT_NE(daemon.log().find("made " + history.string() +
                                " private (0600): group or others could read it"),
              std::string::npos)
        << daemon.log();
}

// Idle connections, renewed as their deadline closes them, never hold up a
// valid request.
TEST(ControlPort, TwoThousandIdleConnectionsDoNotDelayStatus) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 2'200) {
        GTEST_SKIP() << "the descriptor limit is below 2,200";
    }
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    test::TempDir dir;
    DaemonProcess daemon(dir.path());
    ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
    uint16_t port = daemon.endpoint().port;
    std::vector<UniqueFd> idle(2'000);
    std::atomic<bool> stop = false;
    std::thread renew([&] {
        while (!stop) {
            for (auto& connection : idle) {
                char probe;
                if (!connection || recv(connection.get(), &probe, 1, MSG_DONTWAIT) == 0) {
                    auto fresh = connect_loopback(port, std::chrono::seconds(2));
                    connection = fresh ? std::move(*fresh) : UniqueFd();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::vector<std::chrono::microseconds> times;
    for (int i = 0; i < 30; ++i) {
        auto start = std::chrono::steady_clock::now();
        Reply reply = daemon.status();
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start));
        EXPECT_EQ(reply.phase, "idle");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop = true;
    renew.join();
    std::sort(times.begin(), times.end());
    // The speed target itself is checked in bench/; here no request may wait
    // out an idle connection's 2 s deadline, as one queued behind it would.
    EXPECT_LT(times.back(), std::chrono::seconds(2));
    RecordProperty("status_median_us", static_cast<int>(times[times.size() / 2].count()));
}

}  // namespace
}  // namespace parlow
