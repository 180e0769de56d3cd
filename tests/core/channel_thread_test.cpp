/*
 * Checks that a channel keeps its order and reports a timeout, a close or a lost receiver, and
 * that an exception in a spawned thread reaches the panic hook instead of ending the process. A
 * channel counts as closed when its last sender is gone, so the tests move, copy and overwrite
 * senders to choose that moment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/channel.hpp"
#include "core/panic.hpp"
#include "core/thread.hpp"

namespace parlow {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAcrossThreads) {
    auto [tx, rx] = make_channel<int>();
    // The sender is moved into the thread; one left behind here would keep the channel open and
    // the last recv would wait forever.
    auto producer = spawn_thread("producer", [tx = std::move(tx)] {
        for (int i = 0; i < 1000; ++i) {
            tx.send(i);
        }
    });
    ASSERT_TRUE(producer);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(rx.recv(), i);
    }
    producer->join();
    EXPECT_EQ(rx.recv(), std::nullopt) << "closed once the last sender is gone";
}

TEST(Channel, DeadlineWaitTimesOutThenSeesCloseAndValues) {
    auto [tx, rx] = make_channel<std::string>();
    std::optional<std::string> out;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(30ms, out), RecvStatus::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    tx.send("hello");
    EXPECT_EQ(rx.recv_for(1s, out), RecvStatus::Value);
    EXPECT_EQ(out, "hello");

    Sender<std::string> copy = tx;
    // Assigning an empty sender drops this handle, so copy alone holds the channel open.
    tx = Sender<std::string>();
    EXPECT_EQ(rx.recv_for(10ms, out), RecvStatus::Timeout) << "a copy keeps it open";
    copy = Sender<std::string>();
    EXPECT_EQ(rx.recv_for(1s, out), RecvStatus::Closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    { Receiver<int> gone = std::move(rx); }
    EXPECT_FALSE(tx.send(2));
}

TEST(Thread, NamesItselfAndContainsAFailure) {
    std::string seen_thread, seen_description;
    PanicHook previous = take_panic_hook();
    set_panic_hook([&](std::string_view thread, std::string_view description) {
        seen_thread = thread;
        seen_description = description;
    });
    std::atomic<bool> after{false};
    {
        // Linux keeps 15 characters of a thread name, while the hook must get it in full.
        auto thread = spawn_thread("a-very-long-thread-name", [] {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            EXPECT_STREQ(name, "a-very-long-thr");
            throw std::runtime_error("boom");
        });
        ASSERT_TRUE(thread);
    }
    after = true;
    // The hook writes to local variables by reference, so it has to be replaced before they go out
    // of scope.
    set_panic_hook(previous);
    EXPECT_EQ(seen_thread, "a-very-long-thread-name");
    EXPECT_EQ(seen_description, "boom");
    EXPECT_TRUE(after);
}

}  // namespace
}  // namespace parlow
