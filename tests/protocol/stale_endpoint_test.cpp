/*
 * Covers an endpoint file whose port now belongs to some other program. Squatter plays such a
 * program in a thread of the test process and misbehaves after reading the request, so the tests
 * can check that the client ends in bounded time with the right error. The last test runs a
 * listener as a different user and reads back its byte count to show that nothing was sent. In
 * both tests the listener comes first, since the endpoint file needs its port.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/socket.hpp"
#include "protocol/client.hpp"
#include "support/background_process.hpp"
#include "support/other_user.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using namespace std::chrono_literals;

// A program that took over a stale endpoint's port: it reads the request,
// then does what `behave` does with the connection until told to stop.
class Squatter {
  public:
    // listening_ is declared before port_, so the socket exists when its port is looked up. The
    // thread starts in the body, after all members are initialised, and holds its own copy of
    // behave.
    explicit Squatter(std::function<void(int, const std::atomic<bool>&)> behave)
        : listening_(*listen_loopback(4)), port_(*local_port(listening_.get())) {
        thread_ = std::thread([this, behave] {
            UniqueFd connection(accept(listening_.get(), nullptr, nullptr));
            char buffer[4096];
            (void)!recv(connection.get(), buffer, sizeof buffer, 0);
            behave(connection.get(), stop_);
        });
    }
    // The order matters: the flag ends the loops in behave, the shutdown wakes an accept that no
    // client ever reached, and only then can the join return. Destroying a thread that is still
    // joinable would end the program.
    ~Squatter() {
        stop_ = true;
        shutdown(listening_.get(), SHUT_RDWR);
        thread_.join();
    }
    uint16_t port() const { return port_; }

  private:
    UniqueFd listening_;
    uint16_t port_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

TEST(StaleEndpoint, APortThatTricklesFloodsOrNeverAnswersEndsWithinTheBounds) {
    struct Case {
        const char* name;
        std::function<void(int, const std::atomic<bool>&)> behave;
        std::string failure;
    };
    // Every behaviour watches the stop flag, so the destructor's join waits for little more than
    // one sleep: 500 ms for the trickle, 50 ms for the silence.
    const Case cases[] = {
        {"trickle",
         [](int fd, const std::atomic<bool>& stop) {
             // 20 s of bytes: a client whose wait restarts at each byte
             // fails the bound below instead of hanging the test.
             for (int i = 0; i < 40 && !stop && send(fd, "{", 1, MSG_NOSIGNAL) == 1; ++i) {
                 std::this_thread::sleep_for(500ms);
             }
         },
         "the daemon did not answer within 2 s"},
        {"flood of 512 MiB",
         [](int fd, const std::atomic<bool>& stop) {
             std::string block(1 << 20, 'x');
             // The blocks contain no line feed, so the client must give up after 65536 bytes
             // instead of collecting 512 MiB.
             for (int i = 0; i < 512 && !stop; ++i) {
                 // The send fails once the client has closed the connection, which ends the flood
                 // early.
                 if (!send_all(fd, block)) {
                     return;
                 }
             }
         },
         "line longer than 65536 bytes"},
        {"silence",
         [](int, const std::atomic<bool>& stop) {
             while (!stop) {
                 std::this_thread::sleep_for(50ms);
             }
         },
         "the daemon did not answer within 2 s"},
    };
    for (const auto& c : cases) {
        test::IsolatedHome home;
        // Lives for one pass, so its thread is joined before the next case starts.
        Squatter squatter(c.behave);
        test::write_text(home.data_dir() / "endpoint", std::to_string(squatter.port()) + "\ntok\n");
        auto start = std::chrono::steady_clock::now();
        auto reply = send_daemon_request("status");
        auto waited = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error().format_line(), c.failure) << c.name;
        // The client's whole exchange has a 2 s deadline; the rest is room
        // for a loaded machine (every test at once, under sanitizers).
        EXPECT_LT(waited, 5s) << c.name;
    }
}

// A perl listener run as the other user, printing what it was sent.
constexpr const char* kForeignListener = R"(
use IO::Socket::INET;
my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 4) or die;
$| = 1;
print $s->sockport, "\n";
my $c = $s->accept;
my ($n, $buf) = (0, "");
local $SIG{ALRM} = sub { print "read $n\n"; exit 0 };
alarm 5;
while (my $r = sysread($c, $buf, 4096)) { $n += $r }
print "read $n\n";
)";

TEST(StaleEndpoint, NoTokenGoesToAPortOfAnotherUser) {
    // Without a second user to run as, the test is skipped and the reason is shown.
    if (auto missing = test::other_user_missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    test::IsolatedHome home;
    fs::path out = home.root() / "listener.out";
    auto listener = test::BackgroundProcess::start(
        {.argv = test::as_other_user({"perl", "-e", kForeignListener}), .out = out});
    ASSERT_TRUE(listener);
    std::string port;
    // Waits up to 100 times 20 ms, about 2 s, for the listener to print its port. Looking for the
    // line feed avoids taking a port that is only partly written.
    for (int i = 0; i < 100 && port.empty(); ++i) {
        std::this_thread::sleep_for(20ms);
        std::string text = fs::exists(out) ? test::read_text(out) : "";
        if (text.find('\n') != std::string::npos) {
            port = text.substr(0, text.find('\n'));
        }
    }
    ASSERT_FALSE(port.empty());
    test::write_text(home.data_dir() / "endpoint", port + "\nsecret-token\n");
    auto reply = send_daemon_request("status");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().format_line(),
              "127.0.0.1:" + port + " is held by another user's program; nothing was sent to it");
    // The listener exits only after accepting a connection, so this also shows that the client did
    // connect. Its 5 s alarm covers a connection left open, and 6 s leaves a margin over that.
    EXPECT_TRUE(listener->wait_exit(6s));
    // The count covers every byte received, so zero means that not even the command was sent.
    EXPECT_EQ(test::read_text(out), port + "\nread 0\n");
}

}  // namespace
}  // namespace parlow
