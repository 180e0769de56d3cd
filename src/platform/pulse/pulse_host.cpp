#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_host.hpp"
#include "platform/pulse/connection.hpp"

namespace parlow::platform {
namespace pulse {
namespace {

// Short fragments, so the level meter and streaming see audio every few tens of ms.
constexpr pa_usec_t kFragment = 20 * PA_USEC_PER_MSEC;

struct SourceInfo {
    std::string name;
    std::optional<std::string> description;
    pa_sample_spec sample_spec{};
    pa_channel_map map{};
};

struct SourceQuery {
    explicit SourceQuery(pa_threaded_mainloop* loop) : loop(loop) {}
    pa_threaded_mainloop* loop;
    std::vector<SourceInfo> sources;
};

void collect_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* query = static_cast<SourceQuery*>(data);
    if (eol != 0 || info == nullptr) {
        pulse_calls().threaded_mainloop_signal(query->loop, 0);
        return;
    }
    // A monitor records what the speakers play, never a microphone.
    if (info->monitor_of_sink != PA_INVALID_INDEX) {
        return;
    }
    SourceInfo source;
    source.name = info->name != nullptr ? info->name : "";
    if (info->description != nullptr && info->description[0] != '\0') {
        source.description = info->description;
    }
    source.sample_spec = info->sample_spec;
    source.map = info->channel_map;
    query->sources.push_back(std::move(source));
}

StreamError stream_error(int err) {
    // The server kills a stream that may not move once its source has gone.
    if (err == PA_ERR_KILLED || err == PA_ERR_NOENTITY) {
        return {StreamError::Kind::DeviceNotAvailable, pulse_calls().strerror(err)};
    }
    return {StreamError::Kind::BackendSpecific, pulse_calls().strerror(err)};
}

class PulseInputStream final : public InputStream {
  public:
    PulseInputStream(std::shared_ptr<Connection> connection, InputCallback on_data,
                     StreamErrorCallback on_error, SampleFormat format)
        : connection_(std::move(connection)),
          on_data_(std::move(on_data)),
          on_error_(std::move(on_error)),
          format_(format) {}

    ~PulseInputStream() override {
        if (stream_ != nullptr) {
            Connection::Lock lock(*connection_);
            pulse_calls().stream_set_state_callback(stream_, nullptr, nullptr);
            pulse_calls().stream_set_read_callback(stream_, nullptr, nullptr);
            pulse_calls().stream_disconnect(stream_);
            pulse_calls().stream_unref(stream_);
        }
    }

    // `as_default`: on the server's default input, which must still be `source`.
    Result<void> connect(const SourceInfo& source, const InputConfig& config, bool as_default) {
        Connection::Lock lock(*connection_);
        pa_sample_spec sample_spec{};
        sample_spec.format = format_ == SampleFormat::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
        sample_spec.rate = config.sample_rate;
        sample_spec.channels = static_cast<uint8_t>(config.channels);
        pa_channel_map map = source.map;
        if (map.channels != sample_spec.channels) {
            pulse_calls().channel_map_init_extend(&map, sample_spec.channels,
                                                  PA_CHANNEL_MAP_DEFAULT);
        }
        stream_ = pulse_calls().stream_new(connection_->context(), "Dictation", &sample_spec, &map);
        if (stream_ == nullptr) {
            return fail(connection_->last_error());
        }
        connection_->watch(stream_);

        pa_buffer_attr attr;
        attr.maxlength = UINT32_MAX;
        attr.tlength = UINT32_MAX;
        attr.prebuf = UINT32_MAX;
        attr.minreq = UINT32_MAX;
        attr.fragsize = static_cast<uint32_t>(pulse_calls().usec_to_bytes(kFragment, &sample_spec));
        // A stream whose device goes away fails instead of moving to another one.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_START_CORKED);
        const char* device = as_default ? nullptr : source.name.c_str();
        if (pulse_calls().stream_connect_record(stream_, device, &attr, flags) < 0) {
            return fail(connection_->last_error());
        }
        PV_TRY(connection_->wait_ready(stream_));
        // The server's word of a new default may not have come yet; the
        // stream tells where the default is now.
        const char* opened = pulse_calls().stream_get_device_name(stream_);
        if (as_default && (opened == nullptr || source.name != opened)) {
            return fail("the default input changed");
        }
        pulse_calls().stream_set_state_callback(stream_, on_state, this);
        pulse_calls().stream_set_read_callback(stream_, on_read, this);
        return {};
    }

    Result<void> play() override {
        Connection::Lock lock(*connection_);
        if (pulse_calls().stream_get_state(stream_) != PA_STREAM_READY) {
            return fail(connection_->last_error());
        }
        // Not waited for: a server that cannot start the stream fails it,
        // and that reaches the stream's error callback.
        pa_operation* uncork = pulse_calls().stream_cork(stream_, 0, nullptr, nullptr);
        if (uncork == nullptr) {
            return fail(connection_->last_error());
        }
        pulse_calls().operation_unref(uncork);
        return {};
    }

  private:
    static void on_state(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseInputStream*>(data);
        pulse_calls().threaded_mainloop_signal(self->connection_->loop(), 0);
        if (PA_STREAM_IS_GOOD(pulse_calls().stream_get_state(stream)) || self->failed_) {
            return;
        }
        self->failed_ = true;
        self->on_error_(stream_error(self->connection_->last_errno()));
    }

    static void on_read(pa_stream* stream, size_t, void* data) {
        auto* self = static_cast<PulseInputStream*>(data);
        while (pulse_calls().stream_readable_size(stream) > 0) {
            const void* bytes = nullptr;
            size_t length = 0;
            if (pulse_calls().stream_peek(stream, &bytes, &length) < 0 || length == 0) {
                return;
            }
            // No bytes with a length is a hole the server left: nothing to keep.
            if (bytes != nullptr) {
                self->deliver(bytes, length);
            }
            pulse_calls().stream_drop(stream);
        }
    }

    void deliver(const void* bytes, size_t length) {
        if (format_ == SampleFormat::I16) {
            on_data_(InputBlock(aligned(bytes, length, i16_scratch_)));
        } else {
            on_data_(InputBlock(aligned(bytes, length, f32_scratch_)));
        }
    }

    // The server's blocks are aligned in practice; a stray one is copied.
    template <class T>
    static std::span<const T> aligned(const void* bytes, size_t length, std::vector<T>& scratch) {
        size_t count = length / sizeof(T);
        if (reinterpret_cast<uintptr_t>(bytes) % alignof(T) == 0) {
            return {static_cast<const T*>(bytes), count};
        }
        scratch.resize(count);
        std::memcpy(scratch.data(), bytes, count * sizeof(T));
        return {scratch.data(), count};
    }

    std::shared_ptr<Connection> connection_;
    pa_stream* stream_ = nullptr;
    InputCallback on_data_;
    StreamErrorCallback on_error_;
    SampleFormat format_;
    bool failed_ = false;
    std::vector<int16_t> i16_scratch_;
    std::vector<float> f32_scratch_;
};

// The connection every query and capture stream shares for the life of the
// process, made again when the server went away.
class SharedConnection {
  public:
    Result<std::shared_ptr<Connection>> get() {
        std::lock_guard lock(mutex_);
        // Dropped outside its loop's lock: the last owner joins the loop's thread.
        if (connection_ && lost(*connection_)) {
            connection_.reset();
        }
        if (!connection_) {
            auto connection = PV_TRY(Connection::open("audio"));
            {
                Connection::Lock loop(*connection);
                PV_TRY(connection->watch_sources());
            }
            connection_ = std::move(connection);
        }
        return connection_;
    }

    // Runs `use` on the connection; once more on a new one when the old one
    // turns out to have lost its server.
    template <class T>
    Result<T> with(const std::function<Result<T>(const std::shared_ptr<Connection>&)>& use) {
        auto connection = PV_TRY(get());
        auto result = use(connection);
        if (!result && lost(*connection)) {
            connection = PV_TRY(get());
            result = use(connection);
        }
        return result;
    }

  private:
    static bool lost(const Connection& connection) {
        Connection::Lock loop(connection);
        return !PA_CONTEXT_IS_GOOD(pulse_calls().context_get_state(connection.context()));
    }

    std::mutex mutex_;
    std::shared_ptr<Connection> connection_;
};

// The default input as last asked, kept until the server reports a change to
// its defaults or its sources, so that a toggle does not ask again.
class DefaultSource {
  public:
    // With the connection's loop locked.
    Result<std::optional<SourceInfo>> get(const std::shared_ptr<Connection>& connection) {
        uint64_t changes = connection->changes();
        {
            std::lock_guard lock(mutex_);
            if (known_ && connection_.lock() == connection && changes_ == changes) {
                return source_;
            }
        }
        SourceQuery query(connection->loop());
        PV_TRY(connection->finish(pulse_calls().context_get_source_info_by_name(
            connection->context(), "@DEFAULT_SOURCE@", collect_source, &query)));
        // A server left with only a monitor as its default has no microphone.
        std::optional<SourceInfo> source;
        if (!query.sources.empty()) {
            source = std::move(query.sources.front());
        }
        std::lock_guard lock(mutex_);
        // Counted from before the question: a change while asking is asked again.
        known_ = true;
        connection_ = connection;
        changes_ = changes;
        source_ = source;
        return source;
    }

    // The default's stream could not be made, or found another default: the
    // server's word of the change has not come yet.
    void forget() {
        std::lock_guard lock(mutex_);
        known_ = false;
    }

  private:
    // Never held while waiting on the server.
    std::mutex mutex_;
    bool known_ = false;
    // A new connection after a lost one asks afresh.
    std::weak_ptr<Connection> connection_;
    uint64_t changes_ = 0;
    std::optional<SourceInfo> source_;
};

SharedConnection& shared_connection() {
    static auto* shared = new SharedConnection;
    return *shared;
}

class PulseInputDevice final : public InputDevice {
  public:
    // `default_source` (the host's, which lives as long as the process) is where
    // a default device came from; null for the others.
    explicit PulseInputDevice(SourceInfo source, DefaultSource* default_source = nullptr)
        : source_(std::move(source)), default_source_(default_source) {}

    Result<std::string> name() const override {
        if (!source_.description) {
            return fail("the source " + source_.name + " has no description");
        }
        return *source_.description;
    }

    std::string system_name() const override { return source_.name; }

    Result<InputConfig> default_input_config() const override {
        if (!pulse_calls().sample_spec_valid(&source_.sample_spec)) {
            return fail("the source " + source_.name + " has no valid sample format");
        }
        InputConfig config;
        config.channels = source_.sample_spec.channels;
        config.sample_rate = source_.sample_spec.rate;
        // 16-bit sources are read as they are; the server converts every other format to float.
        config.format = source_.sample_spec.format == PA_SAMPLE_S16LE ||
                                source_.sample_spec.format == PA_SAMPLE_S16BE
                            ? SampleFormat::I16
                            : SampleFormat::F32;
        return config;
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                            InputCallback on_data,
                                                            StreamErrorCallback on_error) override {
        if (config.format != SampleFormat::I16 && config.format != SampleFormat::F32) {
            return fail(std::string("unsupported sample format ") +
                        std::string(sample_format_name(config.format)));
        }
        return shared_connection().with<std::unique_ptr<InputStream>>(
            [&](const std::shared_ptr<Connection>& connection)
                -> Result<std::unique_ptr<InputStream>> {
                auto stream = std::make_unique<PulseInputStream>(connection, on_data, on_error,
                                                                 config.format);
                auto connected = stream->connect(source_, config, default_source_ != nullptr);
                if (!connected) {
                    if (default_source_ != nullptr) {
                        default_source_->forget();
                    }
                    return fail(std::move(connected).error());
                }
                return std::unique_ptr<InputStream>(std::move(stream));
            });
    }

  private:
    SourceInfo source_;
    DefaultSource* default_source_;
};

class PulseHost final : public AudioHost {
  public:
    using Devices = std::vector<std::unique_ptr<InputDevice>>;

    Result<Devices> input_devices() override {
        return shared_connection().with<Devices>(
            [](const std::shared_ptr<Connection>& connection) -> Result<Devices> {
                Connection::Lock lock(*connection);
                SourceQuery query(connection->loop());
                PV_TRY(connection->finish(pulse_calls().context_get_source_info_list(
                    connection->context(), collect_source, &query)));
                Devices devices;
                for (auto& source : query.sources) {
                    devices.push_back(std::make_unique<PulseInputDevice>(std::move(source)));
                }
                return devices;
            });
    }

    Result<std::unique_ptr<InputDevice>> default_input_device() override {
        return shared_connection().with<std::unique_ptr<InputDevice>>(
            [this](const std::shared_ptr<Connection>& connection)
                -> Result<std::unique_ptr<InputDevice>> {
                Connection::Lock lock(*connection);
                auto source = PV_TRY(default_source_.get(connection));
                if (!source) {
                    return std::unique_ptr<InputDevice>();
                }
                return std::unique_ptr<InputDevice>(
                    std::make_unique<PulseInputDevice>(std::move(*source), &default_source_));
            });
    }

  private:
    DefaultSource default_source_;
};

}  // namespace
}  // namespace pulse

AudioHost& system_audio_host() {
    static auto* host = new pulse::PulseHost;
    return *host;
}

}  // namespace parlow::platform
