#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "core/error.hpp"
#include "platform/pulse/pulse_calls.hpp"

namespace parlow::platform::pulse {

// One connection to the sound server with its own event thread. Callbacks of
// the connection and its streams run on that thread with the loop locked.
class Connection {
  public:
    // Connects without ever starting a server; `thread_name` names the event thread.
    static Result<std::unique_ptr<Connection>> open(const char* thread_name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // The server's reason for the last call that failed.
    int last_errno() const;
    Error last_error() const;

    // With the loop locked: waits until `done` holds, giving up when the
    // connection fails or the server does not answer in time.
    Result<void> wait(const std::function<bool()>& done);

    // With the loop locked: waits for an operation to end and releases it.
    // A null operation is a call the library refused.
    Result<void> finish(pa_operation* operation);

    // With the loop locked: from now on every change to the server's defaults
    // and every source added or removed counts in changes().
    Result<void> watch_sources();
    // With the loop locked: the changes seen so far; data taken from the
    // server while this stays the same is still current.
    uint64_t changes() const { return changes_; }

    // With the loop locked: every state change of `stream` wakes the waits.
    void watch(pa_stream* stream) const;

    // With the loop locked: waits for a connecting stream; one that does not
    // become ready fails with the server's reason.
    Result<void> wait_ready(pa_stream* stream);

    // Holds the loop's lock for one scope.
    class Lock {
      public:
        explicit Lock(const Connection& connection) : loop_(connection.loop_) {
            pulse_calls().threaded_mainloop_lock(loop_);
        }
        ~Lock() { pulse_calls().threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* loop_;
    };

  private:
    Connection() = default;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    uint64_t changes_ = 0;
};

}  // namespace parlow::platform::pulse
