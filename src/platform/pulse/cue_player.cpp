/*
 * Plays one mono cue at a time through a stream on a connection kept between calls. play() secures
 * the connection, ends the previous stream, then connects, writes and drains a new one, returning
 * before the sound ends. The drain callback on the event thread, the next cue or the destructor
 * releases the stream, whichever comes first.
 */
#include "platform/pulse/cue_player.hpp"

#include <pulse/pulseaudio.h>

#include <mutex>

#include "platform/pulse/connection.hpp"

namespace parlow::platform {
namespace pulse {
namespace {

class PulseCuePlayer final : public CuePlayer {
  public:
    ~PulseCuePlayer() override {
        if (connection_) {
            Connection::Lock lock(*connection_);
            stop_current();
        }
    }

    Result<void> play(std::span<const float> samples, uint32_t rate) override {
        std::lock_guard guard(mutex_);
        PV_TRY(connect());
        Connection::Lock lock(*connection_);
        stop_current();

        pa_sample_spec sample_spec{PA_SAMPLE_FLOAT32NE, rate, 1};
        if (!pulse_calls().sample_spec_valid(&sample_spec)) {
            return fail("invalid cue sample rate " + std::to_string(rate));
        }
        pa_stream* stream =
            pulse_calls().stream_new(connection_->context(), "Cue", &sample_spec, nullptr);
        if (stream == nullptr) {
            return fail(connection_->last_error());
        }
        connection_->watch(stream);
        // From here stop_current() owns the release, so the failure returns below need no cleanup
        // of their own.
        current_ = stream;

        // The whole cue fits the buffer, so it starts once written and never waits for more.
        size_t bytes = samples.size_bytes();
        pa_buffer_attr attr;
        attr.maxlength = UINT32_MAX;
        // 4800 samples ask for 19200 bytes; an empty cue still asks for 4, one sample, rather than
        // zero.
        attr.tlength = static_cast<uint32_t>(std::max<size_t>(bytes, sizeof(float)));
        attr.prebuf = UINT32_MAX;
        attr.minreq = UINT32_MAX;
        attr.fragsize = UINT32_MAX;
        if (pulse_calls().stream_connect_playback(stream, nullptr, &attr, PA_STREAM_NOFLAGS,
                                                  nullptr, nullptr) < 0) {
            return fail(connection_->last_error());
        }
        PV_TRY(connection_->wait_ready(stream));
        if (bytes > 0 && pulse_calls().stream_write(stream, samples.data(), bytes, nullptr, 0,
                                                    PA_SEEK_RELATIVE) < 0) {
            return fail(connection_->last_error());
        }
        // Once played out, the stream lets go of itself unless a newer cue came first.
        pa_operation* drain = pulse_calls().stream_drain(stream, on_drained, this);
        if (drain == nullptr) {
            return fail(connection_->last_error());
        }
        // Gives up only this reference; the drain goes on and still calls on_drained.
        pulse_calls().operation_unref(drain);
        return {};
    }

  private:
    Result<void> connect() {
        if (connection_) {
            Connection::Lock lock(*connection_);
            if (pulse_calls().context_get_state(connection_->context()) == PA_CONTEXT_READY) {
                return {};
            }
            stop_current();
        }
        // Reset after the lock's scope has ended, since Lock would otherwise unlock a loop that is
        // already gone.
        connection_.reset();
        connection_ = PV_TRY(Connection::open("cue-output"));
        return {};
    }

    // With the loop locked.
    void stop_current() {
        if (current_ == nullptr) {
            return;
        }
        pulse_calls().stream_set_state_callback(current_, nullptr, nullptr);
        pulse_calls().stream_disconnect(current_);
        pulse_calls().stream_unref(current_);
        current_ = nullptr;
    }

    static void on_drained(pa_stream* stream, int, void* data) {
        auto* self = static_cast<PulseCuePlayer*>(data);
        // A drain that ends late for a replaced stream must not cut off the newer cue.
        if (self->current_ == stream) {
            self->stop_current();
        }
    }

    // Keeps play() calls apart; taken before the loop's lock and never by on_drained, which
    // already runs under that lock.
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    // Guarded by the loop's lock, as the event thread clears it too; null when no stream is held.
    pa_stream* current_ = nullptr;
};

}  // namespace
}  // namespace pulse

std::shared_ptr<CuePlayer> make_pulse_cue_player() {
    return std::make_shared<pulse::PulseCuePlayer>();
}

}  // namespace parlow::platform
