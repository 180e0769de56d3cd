/*
 * Runs streaming recognition over one long-lived sherpa-onnx stream. Audio goes in through accept,
 * which decodes as far as the stream allows; the caller can then read the text so far, ask whether
 * a phrase has ended, and reset the stream for the next one. At the end of the audio, finish_input
 * decodes the remainder. The recognizer, its stream and the runtime reference are owned together
 * and released in a fixed order.
 */
#include "sherpa/online.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "sherpa/transducer_config.hpp"

namespace parlow {
namespace {

constexpr int32_t kOnlineThreads = 4;
// The two silences and the utterance length are in seconds and feed the endpoint rules that
// is_endpoint reports on.
constexpr float kRule1TrailingSilence = 0.6f;
constexpr float kRule2TrailingSilence = 1.2f;
constexpr float kRule3UtteranceLength = 10.0f;

}  // namespace

OnlineRecognizer& OnlineRecognizer::operator=(OnlineRecognizer&& other) noexcept {
    if (this != &other) {
        // Releases the old stream and recognizer while the old api_ can still be called. Without
        // the self test above, moving an object onto itself would destroy its own handles.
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
    // Empty after a move, in which case both handles are null as well and there is nothing to
    // release.
    if (api_) {
        const SherpaEntryPoints& entry = api_->entry();
        // Can be null while the recognizer is not, when creating the stream failed.
        if (stream_ != nullptr) {
            (void)call_runtime([&] { entry.SherpaOnnxDestroyOnlineStream(stream_); });
        }
        if (recognizer_ != nullptr) {
            (void)call_runtime([&] { entry.SherpaOnnxDestroyOnlineRecognizer(recognizer_); });
        }
    }
    stream_ = nullptr;
    recognizer_ = nullptr;
    // Dropping the last reference unloads the library, so no entry point may be called after this.
    api_.reset();
}

Result<void> OnlineRecognizer::decode_while_ready() {
    const SherpaEntryPoints& entry = api_->entry();
    // The whole loop is one wrapped call, so a failure ends it. Audio too short for another step
    // stays in the stream until a later accept.
    return call_runtime([&] {
        while (entry.SherpaOnnxIsOnlineStreamReady(recognizer_, stream_) != 0) {
            entry.SherpaOnnxDecodeOnlineStream(recognizer_, stream_);
        }
    });
}

Result<void> OnlineRecognizer::accept(std::span<const float> samples, uint32_t rate) {
    // Checked before the cast below, which could not hold a larger count.
    if (samples.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return fail("chunk longer than i32 samples");
    }
    const SherpaEntryPoints& entry = api_->entry();
    auto count = static_cast<int32_t>(samples.size());
    // Capped so that the cast cannot turn negative: 48000 passes unchanged, while 3000000000
    // becomes 2147483647.
    auto sample_rate = static_cast<int32_t>(std::min<uint32_t>(rate, INT32_MAX));
    PV_TRY(call_runtime([&] {
        entry.SherpaOnnxOnlineStreamAcceptWaveform(stream_, sample_rate, samples.data(), count);
    }));
    return decode_while_ready();
}

Result<void> OnlineRecognizer::finish_input() {
    const SherpaEntryPoints& entry = api_->entry();
    // The mark goes in before the loop, so readiness is judged with the end of the input known.
    PV_TRY(call_runtime([&] { entry.SherpaOnnxOnlineStreamInputFinished(stream_); }));
    return decode_while_ready();
}

std::string OnlineRecognizer::result_text() const {
    // A failed runtime call also gives an empty string here, so empty text does not prove that
    // nothing was said.
    return online_result_text(*api_, recognizer_, stream_);
}

// Reports the endpoint without acting on it; the stream goes on with the same phrase until the
// caller uses reset.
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
    ModelFiles files =
        PV_TRY(model_file_paths(model_dir, kStreamingModelFiles, "streaming model file"));
    const std::array<std::string, 4>& paths = files.paths;
    std::string refused =
        "sherpa-onnx could not create a streaming recognizer for " + display(model_dir);
    // Unlike the batch model, this one may give <blk> any id, but the token must still be present.
    if (auto usable =
            check_token_table(model_dir / kStreamingModelFiles[3], BlankToken::Anywhere, paths[3]);
        !usable) {
        return fail(std::move(usable).error().context(refused));
    }
    auto config =
        transducer_config<SherpaOnnxOnlineRecognizerConfig>({paths, kOnlineThreads, "", ""});
    // The rule values below take effect through this switch, and is_endpoint depends on it.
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
    // Both failures below return while online still has a null stream_, so its destructor releases
    // just the recognizer.
    auto stream = call_runtime([&] { return entry.SherpaOnnxCreateOnlineStream(*recognizer); });
    const char* no_stream = "sherpa-onnx could not create an online stream";
    if (!stream) {
        return fail(std::move(stream).error().context(no_stream));
    }
    if (*stream == nullptr) {
        return fail(no_stream);
    }
    // Set through friend access. From here online owns the stream too and destroys it ahead of the
    // recognizer.
    online.stream_ = *stream;
    return online;
}

}  // namespace parlow
