/*
 * Runs batch speech recognition through the sherpa-onnx C entry points. The model files and token
 * table are checked first, then the runtime builds a recognizer handle that is wrapped in a
 * move-only owner. Decoding a clip creates a fresh stream, feeds it, reads the result and releases
 * both, so nothing carries over between clips except the recognizer. Longer audio is cut into
 * segments that go through that same path one by one. Calls into the runtime go through
 * call_runtime, and both its error and a null return have to be handled.
 */
#include "sherpa/offline.hpp"

#include <array>
#include <limits>
#include <utility>

#include "audio/audio.hpp"
#include "sherpa/transducer_config.hpp"

namespace parlow {
namespace {

// Destroys a runtime object through its entry point when the scope ends.
template <class T>
class RuntimeObject {
  public:
    // The destructor passes the pointer on without a null test, so callers check for null before
    // building one.
    RuntimeObject(const T* object, void (*destroy)(const T*))
        : object_(object), destroy_(destroy) {}
    // A copy would destroy the same object twice.
    RuntimeObject(const RuntimeObject&) = delete;
    RuntimeObject& operator=(const RuntimeObject&) = delete;
    ~RuntimeObject() {
        (void)call_runtime([&] { destroy_(object_); });
    }
    const T* get() const { return object_; }

  private:
    const T* object_;
    void (*destroy_)(const T*);
};

constexpr const char kDecodeFailed[] = "sherpa-onnx failed to decode the clip";

}  // namespace

OfflineRecognizer& OfflineRecognizer::operator=(OfflineRecognizer&& other) noexcept {
    if (this != &other) {
        // The old handle has to go while the old api_ is still held, because its destroy function
        // is reached through api_. Exchanging the other handle for null keeps it from being
        // released twice.
        destroy();
        api_ = std::move(other.api_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

OfflineRecognizer::~OfflineRecognizer() {
    destroy();
}

void OfflineRecognizer::destroy() {
    // A moved-from object has a null handle and an empty api_, so this test also guards the
    // dereference below.
    if (handle_ != nullptr) {
        auto destroy = api_->entry().SherpaOnnxDestroyOfflineRecognizer;
        (void)call_runtime([&] { destroy(handle_); });
        handle_ = nullptr;
    }
    // Comes last: this may drop the final reference, which unloads the library that holds the
    // destroy function.
    api_.reset();
}

Result<OfflineRecognizer> create_offline_recognizer(const SherpaApiRef& api,
                                                    const fs::path& model_dir, int32_t threads) {
    ModelFiles files = PV_TRY(model_file_paths(model_dir, kBatchModelFiles, "model file"));
    // Refers into files, which therefore has to stay in scope until the create call returns.
    const std::array<std::string, 4>& paths = files.paths;
    std::string refused = "sherpa-onnx could not create a recognizer for " + display(model_dir);
    // Reads the table through the checked path in paths[3], while messages name the plain path
    // under model_dir. This model needs <blk> to have the largest id.
    if (auto usable =
            check_token_table(model_dir / kBatchModelFiles[3], BlankToken::Last, paths[3]);
        !usable) {
        return fail(std::move(usable).error().context(refused));
    }
    auto config = transducer_config<SherpaOnnxOfflineRecognizerConfig>(
        {paths, threads < 2 ? 1 : threads, "nemo_transducer", "cjkchar"});

    auto create = api->entry().SherpaOnnxCreateOfflineRecognizer;
    auto handle = call_runtime([&] { return create(&config); });
    if (!handle) {
        return fail(std::move(handle).error().context(std::move(refused)));
    }
    if (*handle == nullptr) {
        return fail(std::move(refused));
    }
    return OfflineRecognizer(api, *handle);
}

Result<std::string> decode_clip(OfflineRecognizer& recognizer, std::span<const float> samples) {
    if (samples.empty()) {
        return std::string();
    }
    // The runtime takes an int32_t count. The limit of 2147483647 samples is about 37 hours at 16
    // kHz.
    if (samples.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return fail("clip longer than i32 samples");
    }
    const SherpaEntryPoints& entry = recognizer.api().entry();
    auto created =
        call_runtime([&] { return entry.SherpaOnnxCreateOfflineStream(recognizer.handle()); });
    if (!created) {
        return fail(std::move(created).error().context("sherpa-onnx could not create a stream"));
    }
    if (*created == nullptr) {
        return fail("sherpa-onnx could not create a stream");
    }
    // Declared before the result below, so on return the result is destroyed first and the stream
    // after it.
    RuntimeObject stream(*created, entry.SherpaOnnxDestroyOfflineStream);

    auto count = static_cast<int32_t>(samples.size());
    // Feeding, decoding and fetching share one wrapped call, so a failure in one skips the rest
    // and gives one message.
    auto decoded = call_runtime([&] {
        entry.SherpaOnnxAcceptWaveformOffline(stream.get(), kSherpaSampleRate, samples.data(),
                                              count);
        entry.SherpaOnnxDecodeOfflineStream(recognizer.handle(), stream.get());
        return entry.SherpaOnnxGetOfflineStreamResult(stream.get());
    });
    if (!decoded) {
        return fail(std::move(decoded).error().context(kDecodeFailed));
    }
    // Unlike a null stream, a null result counts as a clip without text, not as an error.
    if (*decoded == nullptr) {
        return std::string();
    }
    RuntimeObject result(*decoded, entry.SherpaOnnxDestroyOfflineRecognizerResult);
    // The text is copied into the returned string before result releases the memory it points to.
    return runtime_text(result.get()->text);
}

Result<std::optional<ClipText>> decode_prepared_clip(OfflineRecognizer& recognizer,
                                                     std::span<const float> clip,
                                                     float chunk_seconds,
                                                     const std::function<bool()>& abandon) {
    ClipText decoded;
    // Each pair is a half-open range: start 16000 and end 48000 give 32000 samples, or two
    // seconds.
    for (auto [start, end] : split_clip(clip, chunk_seconds)) {
        // A decode already running is not interrupted. Giving up returns nullopt and drops the
        // text gathered so far, which keeps it distinct from an error.
        if (abandon && abandon()) {
            return std::nullopt;
        }
        // Counted before decoding, so segments without text count too: "one", "" and "two" give
        // "one two" and 3 segments.
        ++decoded.segments;
        std::string text = PV_TRY(decode_clip(recognizer, clip.subspan(start, end - start)));
        if (text.empty()) {
            continue;
        }
        if (!decoded.text.empty()) {
            decoded.text += ' ';
        }
        decoded.text += text;
    }
    return decoded;
}

}  // namespace parlow
