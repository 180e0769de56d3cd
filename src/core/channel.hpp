/*
 * Passes values between threads through a mutex-guarded deque that both ends reach by shared_ptr.
 * Senders push under the lock and wake the receiver, which pops in the order of pushing. The
 * shared state also counts senders, so the receiver can tell an idle channel from a finished one,
 * and holds a flag by which senders learn that the receiver has gone.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace parlow {

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    // Counts the Sender objects holding this state, not threads. At zero the channel is closed,
    // yet values still queued can be received.
    size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace detail

enum class RecvStatus { Value, Timeout, Closed };

// The sending end of an unbounded channel. Copies share the channel; the
// receiver sees the channel closed once every sender is gone.
template <class T>
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        attach();
    }
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    // The count stays as it is, since one holder replaces another; the emptied sender's detach
    // then does nothing.
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    // Taking the argument by value makes the copy or move first; after the swap the old state
    // leaves with `other`, whose destructor detaches it.
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone; the value is then dropped.
    bool send(T value) const {
        if (!state_) {
            return false;
        }
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) {
                return false;
            }
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return true;
    }

  private:
    void attach() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    void detach() {
        if (!state_) {
            return;
        }
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            // Changed under the mutex so that the last departure cannot slip between the
            // receiver's check of the count and its going to sleep.
            last = --state_->senders == 0;
        }
        if (last) {
            state_->ready.notify_all();
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end; there is exactly one.
template <class T>
class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        // Tells the senders of the channel held so far that nobody will read it, before the
        // pointer to it is lost.
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    ~Receiver() { close(); }

    // Blocks for the next value; nothing once the channel is closed and drained.
    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop(lock);
    }

    // Waits until the deadline; `out` holds the value when the status is Value.
    template <class Clock, class Duration>
    RecvStatus recv_until(std::chrono::time_point<Clock, Duration> deadline,
                          std::optional<T>& out) {
        std::unique_lock lock(state_->mutex);
        bool woke = state_->ready.wait_until(
            lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!woke) {
            return RecvStatus::Timeout;
        }
        // The wait ended with a value queued or no senders left, so an empty pop here means
        // closed. A timeout leaves `out` untouched, while Closed empties it.
        out = pop(lock);
        return out ? RecvStatus::Value : RecvStatus::Closed;
    }

    template <class Rep, class Period>
    RecvStatus recv_for(std::chrono::duration<Rep, Period> timeout, std::optional<T>& out) {
        return recv_until(std::chrono::steady_clock::now() + timeout, out);
    }

    // Gives nothing both for a channel that is empty for now and for one that is closed.
    std::optional<T> try_recv() {
        std::unique_lock lock(state_->mutex);
        return pop(lock);
    }

  private:
    // The unnamed lock is not used; it makes callers show that they hold the mutex.
    std::optional<T> pop(std::unique_lock<std::mutex>&) {
        if (state_->queue.empty()) {
            return std::nullopt;
        }
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    void close() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    // The Sender's constructor raises the count to 1, so the receiver does not find a new channel
    // closed.
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace parlow
