/*
 * Keeps one connection to the PulseAudio server on its own event thread and turns the library's
 * asynchronous answers into waits with an end. Callbacks on the event thread only signal the loop;
 * the waiting thread wakes, looks at the state itself and decides. wait does this for any
 * condition, and open, finish and wait_ready build on it. All of these waits need the loop's lock
 * held, which open takes for itself.
 */
#include "platform/pulse/connection.hpp"

#include <pulse/rtclock.h>

namespace parlow::platform::pulse {
namespace {

// A local server answers in milliseconds; this only ends a wait on a stuck one.
constexpr pa_usec_t kAnswerTimeout = 5 * PA_USEC_PER_SEC;

void signal_loop(pa_context*, void* loop) {
    pulse_calls().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void signal_operation(pa_operation*, void* loop) {
    pulse_calls().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void signal_stream(pa_stream*, void* loop) {
    pulse_calls().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Lives on the stack of wait(), so the timer that points to it must be gone before wait() returns.
struct Deadline {
    pa_threaded_mainloop* loop;
    bool passed = false;
};

// Runs on the event thread with the loop's lock held, as the waiting thread also has it when it
// reads `passed`; a plain bool is therefore enough.
void deadline_passed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* deadline = static_cast<Deadline*>(data);
    deadline->passed = true;
    pulse_calls().threaded_mainloop_signal(deadline->loop, 0);
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const char* thread_name) {
    PV_TRY(open_pulse());
    // From here on each early return runs the destructor, which copes with a connection that has
    // no loop or no context yet.
    std::unique_ptr<Connection> connection(new Connection);
    connection->loop_ = pulse_calls().threaded_mainloop_new();
    if (connection->loop_ == nullptr) {
        return fail("create the sound server's event loop");
    }
    pulse_calls().threaded_mainloop_set_name(connection->loop_, thread_name);

    pa_proplist* props = pulse_calls().proplist_new();
    pulse_calls().proplist_sets(props, PA_PROP_APPLICATION_NAME, "Parlow Voice");
    pulse_calls().proplist_sets(props, PA_PROP_APPLICATION_ID, "parlow-voice");
    pulse_calls().proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "audio-input-microphone");
    connection->context_ = pulse_calls().context_new_with_proplist(
        pulse_calls().threaded_mainloop_get_api(connection->loop_), "Parlow Voice", props);
    // The context keeps its own copy of the properties, so ours is freed whether or not the
    // context was made.
    pulse_calls().proplist_free(props);
    if (connection->context_ == nullptr) {
        return fail("create the sound server's context");
    }
    // Set before the event thread starts, so this needs no lock and no state change goes by
    // unsignalled.
    pulse_calls().context_set_state_callback(connection->context_, signal_loop, connection->loop_);

    if (pulse_calls().threaded_mainloop_start(connection->loop_) < 0) {
        return fail("start the sound server's event thread");
    }

    // The event thread runs now, so calls on the context need the lock. Declared after
    // `connection`, it is released first on a failed return; the destructor then joins the thread,
    // which would hang with the lock still held.
    Lock lock(*connection);
    // Never start a server: a desktop without one has no microphone for us.
    if (pulse_calls().context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN,
                                      nullptr) < 0) {
        return fail(connection->last_error().context("connect to the sound server"));
    }
    auto ready = connection->wait(
        [&] { return pulse_calls().context_get_state(connection->context_) == PA_CONTEXT_READY; });
    if (!ready) {
        return fail(std::move(ready).error().context("connect to the sound server"));
    }
    return connection;
}

Connection::~Connection() {
    if (loop_ == nullptr) {
        return;
    }
    if (context_ != nullptr) {
        {
            // The inner scope frees the lock before the thread is joined below. The callbacks are
            // cleared first because disconnecting changes the state and would call them.
            Lock lock(*this);
            pulse_calls().context_set_state_callback(context_, nullptr, nullptr);
            pulse_calls().context_set_subscribe_callback(context_, nullptr, nullptr);
            pulse_calls().context_disconnect(context_);
            pulse_calls().context_unref(context_);
        }
    }
    // Joins the event thread: no callback of ours runs after this.
    pulse_calls().threaded_mainloop_stop(loop_);
    pulse_calls().threaded_mainloop_free(loop_);
}

int Connection::last_errno() const {
    return pulse_calls().context_errno(context_);
}

Error Connection::last_error() const {
    return Error(pulse_calls().strerror(last_errno()));
}

// done() is tested first, so a condition that already holds succeeds without sleeping. The loop's
// wait gives up the lock while it sleeps and takes it back before returning; any signal can end
// it, so everything is tested again after each wake.
Result<void> Connection::wait(const std::function<bool()>& done) {
    Deadline deadline{loop_};
    // One timer covers the whole wait: wakes for other reasons do not extend the 5 seconds.
    pa_time_event* timer = pulse_calls().context_rttime_new(
        context_, pulse_calls().rtclock_now() + kAnswerTimeout, deadline_passed, &deadline);
    Result<void> outcome;
    while (!done()) {
        pa_context_state_t state = pulse_calls().context_get_state(context_);
        if (!PA_CONTEXT_IS_GOOD(state)) {
            outcome = fail(last_error());
            break;
        }
        if (deadline.passed) {
            outcome = fail("the sound server did not answer in time");
            break;
        }
        pulse_calls().threaded_mainloop_wait(loop_);
    }
    if (timer != nullptr) {
        // Freed under the lock, so deadline_passed cannot run on a Deadline that is gone.
        pulse_calls().threaded_mainloop_get_api(loop_)->time_free(timer);
    }
    return outcome;
}

// Takes over the caller's reference to the operation and drops it after the wait. A null operation
// means the request could not even be sent, and the context holds the reason.
Result<void> Connection::finish(pa_operation* operation) {
    if (operation == nullptr) {
        return fail(last_error());
    }
    pulse_calls().operation_set_state_callback(operation, signal_operation, loop_);
    auto ended =
        wait([&] { return pulse_calls().operation_get_state(operation) != PA_OPERATION_RUNNING; });
    // A cancelled operation is no longer running, so wait() counts it as done; without this test
    // it would pass for a success.
    if (ended && pulse_calls().operation_get_state(operation) == PA_OPERATION_CANCELLED) {
        ended = fail(last_error());
    }
    // A wait cut short must not leave a callback to run later on the caller's data.
    if (pulse_calls().operation_get_state(operation) == PA_OPERATION_RUNNING) {
        pulse_calls().operation_cancel(operation);
    }
    pulse_calls().operation_unref(operation);
    return ended;
}

Result<void> Connection::watch_sources() {
    pulse_calls().context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t event, uint32_t, void* data) {
            // A source changes each time a stream wakes or idles it; what a
            // capture takes from it (name and format) stays until it goes.
            bool state_only =
                (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE &&
                (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE;
            // A source that appears or goes is counted, and so is a change of the server, which
            // covers a new default source; only a change of an existing source is left out.
            if (!state_only) {
                ++static_cast<Connection*>(data)->changes_;
            }
        },
        this);
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                    PA_SUBSCRIPTION_MASK_SOURCE);
    return finish(pulse_calls().context_subscribe(context_, mask, nullptr, nullptr));
}

// Must come before wait_ready: without this callback nothing signals the loop when the stream
// changes state.
void Connection::watch(pa_stream* stream) const {
    pulse_calls().stream_set_state_callback(stream, signal_stream, loop_);
}

// Waits for the stream to leave the creating state, not for ready, so a stream that fails ends the
// wait at once. It must already be connecting: one not yet connected is reported as failed.
Result<void> Connection::wait_ready(pa_stream* stream) {
    PV_TRY(wait([&] { return pulse_calls().stream_get_state(stream) != PA_STREAM_CREATING; }));
    if (pulse_calls().stream_get_state(stream) != PA_STREAM_READY) {
        return fail(last_error());
    }
    return {};
}

}  // namespace parlow::platform::pulse
