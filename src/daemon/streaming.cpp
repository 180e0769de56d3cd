#include "daemon/streaming.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio.hpp"
#include "capture.hpp"
#include "daemon/flow.hpp"
#include "daemon/loop.hpp"
#include "log.hpp"

namespace parlow {
namespace {

constexpr int32_t kFeatureDim = 80;
constexpr int32_t kOnlineThreads = 4;
constexpr int32_t kMaxActivePaths = 4;
constexpr float kRule1TrailingSilence = 0.6f;
constexpr float kRule2TrailingSilence = 1.2f;
constexpr float kRule3UtteranceLength = 10.0f;

}  // namespace

OnlineRecognizer& OnlineRecognizer::operator=(OnlineRecognizer&& other) noexcept {
    if (this != &other) {
        destroy();
        api_ = std::move(other.api_);
        recognizer_ = std::exchange(other.recognizer_, nullptr);
        stream_ = std::exchange(other.stream_, nullptr);
    }
    return *this;
}

OnlineRecognizer::~OnlineRecognizer() {
    destroy();
}

void OnlineRecognizer::destroy() {
    if (api_) {
        const SherpaEntryPoints& entry = api_->entry();
        if (stream_ != nullptr) {
            (void)call_runtime([&] { entry.SherpaOnnxDestroyOnlineStream(stream_); });
        }
        if (recognizer_ != nullptr) {
            (void)call_runtime([&] { entry.SherpaOnnxDestroyOnlineRecognizer(recognizer_); });
        }
    }
    stream_ = nullptr;
    recognizer_ = nullptr;
    api_.reset();
}

Result<void> OnlineRecognizer::decode_while_ready() {
    const SherpaEntryPoints& entry = api_->entry();
    return call_runtime([&] {
        while (entry.SherpaOnnxIsOnlineStreamReady(recognizer_, stream_) != 0) {
            entry.SherpaOnnxDecodeOnlineStream(recognizer_, stream_);
        }
    });
}

Result<void> OnlineRecognizer::accept(std::span<const float> samples, uint32_t rate) {
    if (samples.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return fail("chunk longer than i32 samples");
    }
    const SherpaEntryPoints& entry = api_->entry();
    auto count = static_cast<int32_t>(samples.size());
    auto sample_rate = static_cast<int32_t>(std::min<uint32_t>(rate, INT32_MAX));
    PV_TRY(call_runtime([&] {
        entry.SherpaOnnxOnlineStreamAcceptWaveform(stream_, sample_rate, samples.data(), count);
    }));
    return decode_while_ready();
}

Result<void> OnlineRecognizer::finish_input() {
    const SherpaEntryPoints& entry = api_->entry();
    PV_TRY(call_runtime([&] { entry.SherpaOnnxOnlineStreamInputFinished(stream_); }));
    return decode_while_ready();
}

std::string OnlineRecognizer::result_text() const {
    return online_result_text(*api_, recognizer_, stream_);
}

Result<bool> OnlineRecognizer::is_endpoint() const {
    const SherpaEntryPoints& entry = api_->entry();
    return call_runtime(
        [&] { return entry.SherpaOnnxOnlineStreamIsEndpoint(recognizer_, stream_) != 0; });
}

Result<void> OnlineRecognizer::reset() {
    const SherpaEntryPoints& entry = api_->entry();
    return call_runtime([&] { entry.SherpaOnnxOnlineStreamReset(recognizer_, stream_); });
}

Result<OnlineRecognizer> create_online_recognizer(const SherpaApiRef& api,
                                                  const fs::path& model_dir) {
    std::array<std::string, 4> paths =
        PV_TRY(model_file_paths(model_dir, kStreamingModelFiles, "streaming model file"));
    std::string refused =
        "sherpa-onnx could not create a streaming recognizer for " + display(model_dir);
    if (auto usable = check_token_table(model_dir / kStreamingModelFiles[3], BlankToken::Anywhere);
        !usable) {
        return fail(std::move(usable).error().context(refused));
    }
    const std::string provider = "cpu";
    const std::string decoding_method = "greedy_search";
    const std::string empty;

    // Every byte zero: members this build does not set are left alone.
    SherpaOnnxOnlineRecognizerConfig config;
    std::memset(&config, 0, sizeof config);
    config.feat_config.sample_rate = kSherpaSampleRate;
    config.feat_config.feature_dim = kFeatureDim;
    config.model_config.transducer.encoder = paths[0].c_str();
    config.model_config.transducer.decoder = paths[1].c_str();
    config.model_config.transducer.joiner = paths[2].c_str();
    config.model_config.tokens = paths[3].c_str();
    config.model_config.num_threads = kOnlineThreads;
    config.model_config.provider = provider.c_str();
    config.model_config.model_type = empty.c_str();
    config.model_config.modeling_unit = empty.c_str();
    config.model_config.bpe_vocab = empty.c_str();
    config.decoding_method = decoding_method.c_str();
    config.max_active_paths = kMaxActivePaths;
    config.enable_endpoint = 1;
    config.rule1_min_trailing_silence = kRule1TrailingSilence;
    config.rule2_min_trailing_silence = kRule2TrailingSilence;
    config.rule3_min_utterance_length = kRule3UtteranceLength;

    const SherpaEntryPoints& entry = api->entry();
    auto recognizer = call_runtime([&] { return entry.SherpaOnnxCreateOnlineRecognizer(&config); });
    if (!recognizer) {
        return fail(std::move(recognizer).error().context(std::move(refused)));
    }
    if (*recognizer == nullptr) {
        return fail(std::move(refused));
    }
    // From here the holder releases the recogniser on every path.
    OnlineRecognizer online(api, *recognizer, nullptr);
    auto stream = call_runtime([&] { return entry.SherpaOnnxCreateOnlineStream(*recognizer); });
    const char* no_stream = "sherpa-onnx could not create an online stream";
    if (!stream) {
        return fail(std::move(stream).error().context(no_stream));
    }
    if (*stream == nullptr) {
        return fail(no_stream);
    }
    online.stream_ = *stream;
    return online;
}

namespace {

constexpr float kLeastStreamSeconds = 0.5f;
constexpr float kForcedCutFactor = 2.5f;
constexpr float kShortestChunkSeconds = 0.25f;
constexpr float kLeastSegmentSeconds = 2.0f;
constexpr float kForcedHandOffFactor = 1.5f;
constexpr std::chrono::milliseconds kSlowAccept{10};

void chunk_tick(DaemonState& state) {
    if (!state.capture) {
        return;
    }
    LiveAudio live = samples_since(*state.capture, state.stream_mark);
    uint32_t rate = live.sample_rate == 0 ? 1 : live.sample_rate;
    if (state.stream_mark >= live.total_frames) {
        return;
    }
    float pending = static_cast<float>(live.total_frames) / static_cast<float>(rate) -
                    static_cast<float>(state.stream_mark) / static_cast<float>(rate);
    float least = std::fmax(state.config.stream_seconds, kLeastStreamSeconds);
    if (pending < least || live.samples.empty()) {
        return;
    }
    // Continuous speech is cut only once it has gathered long enough.
    if (pending < kForcedCutFactor * least && !ends_in_pause(live.samples, rate)) {
        return;
    }
    // A failed conversion leaves the audio pending for the next pass.
    auto chunk = resample_to_16k(live.samples, rate);
    if (!chunk || static_cast<float>(chunk->size()) / static_cast<float>(kRecogniserRate) <
                      kShortestChunkSeconds) {
        return;
    }
    auto_gain(*chunk);
    state.stream_mark = live.total_frames;
    state.last_activity = DaemonClock::now();
    uint64_t generation = state.generation->load();
    if (!state.job_sender.send(DecodeJob::phrase(false, generation, std::move(*chunk)))) {
        end_streaming_after_failure(state, "streaming: decoder thread is gone");
        return;
    }
    ++state.phrases_in_flight;
}

Result<void> online_tick(DaemonState& state) {
    if (!state.capture) {
        return {};
    }
    // A quarter second before the new audio comes along, so that a pass of
    // only a few tens of milliseconds can still hear a pause.
    auto window =
        static_cast<uint64_t>(static_cast<float>(state.capture->sample_rate) * kPauseWindowSeconds);
    uint64_t from = state.fed > window ? state.fed - window : 0;
    LiveAudio live = samples_since(*state.capture, from);
    uint32_t rate = live.sample_rate == 0 ? 1 : live.sample_rate;
    if (state.fed >= live.total_frames) {
        return {};
    }
    std::span<const float> heard(live.samples);
    std::span<const float> fresh = heard.subspan(std::min<size_t>(state.fed - from, heard.size()));
    if (fresh.size() < std::max<size_t>(rate / 20, 160)) {
        return {};
    }

    auto started = DaemonClock::now();
    OnlineRecognizer& online = *state.online;
    PV_TRY(online.accept(fresh, rate));
    std::string result = online.result_text();
    bool endpoint = PV_TRY(online.is_endpoint());
    auto took = DaemonClock::now() - started;
    if (took > kSlowAccept) {
        log_line(fmt::format("streaming: accept took {:.1f} ms",
                             std::chrono::duration<double, std::milli>(took).count()));
    }

    std::string phrase = phrase_text(result);
    state.fed = live.total_frames;
    float phrase_seconds =
        static_cast<float>(state.fed - state.phrase_start) / static_cast<float>(rate);
    OnlineStep step = choose_online_step(phrase_seconds, state.config.stream_segment_seconds,
                                         endpoint, ends_in_pause(heard, rate));
    if (step == OnlineStep::Partial) {
        PV_TRY(update_partial(state, phrase));
        state.partial_text = std::move(phrase);
        return {};
    }
    if (step == OnlineStep::HandOff) {
        log_line(
            fmt::format("streaming: handed off after {:.1f}s without an endpoint", phrase_seconds));
    }
    PV_TRY(finish_phrase(state, phrase));
    PV_TRY(state.online->reset());
    state.partial_text.clear();
    state.pasted_text.clear();
    state.phrase_start = state.fed;
    return {};
}

}  // namespace

OnlineStep choose_online_step(float phrase_seconds, float segment_seconds, bool endpoint,
                              bool pause) {
    float segment = std::fmax(segment_seconds, kLeastSegmentSeconds);
    if (endpoint) {
        return OnlineStep::Finish;
    }
    if (phrase_seconds < segment) {
        return OnlineStep::Partial;
    }
    if (pause || phrase_seconds >= kForcedHandOffFactor * segment) {
        return OnlineStep::HandOff;
    }
    return OnlineStep::Partial;
}

void streaming_tick(DaemonState& state) {
    if (!state.streaming || status_phase(state) != Phase::Recording) {
        return;
    }
    if (!state.online) {
        chunk_tick(state);
        return;
    }
    if (auto ticked = online_tick(state); !ticked) {
        end_streaming_after_failure(state, "streaming: " + ticked.error().format_line());
    }
}

}  // namespace parlow
