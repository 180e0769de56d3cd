#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "sherpa/runtime.hpp"

namespace parlow {

// The batch recogniser: its own reference to the runtime plus the runtime's
// handle. One owner, used by one thread at a time.
class OfflineRecognizer {
  public:
    OfflineRecognizer(SherpaApiRef api, const SherpaOnnxOfflineRecognizer* handle)
        : api_(std::move(api)), handle_(handle) {}
    OfflineRecognizer(OfflineRecognizer&& other) noexcept
        : api_(std::move(other.api_)), handle_(std::exchange(other.handle_, nullptr)) {}
    OfflineRecognizer& operator=(OfflineRecognizer&& other) noexcept;
    OfflineRecognizer(const OfflineRecognizer&) = delete;
    OfflineRecognizer& operator=(const OfflineRecognizer&) = delete;
    // Destroys the handle first, then lets go of the runtime.
    ~OfflineRecognizer();

    const SherpaApi& api() const { return *api_; }
    const SherpaOnnxOfflineRecognizer* handle() const { return handle_; }

  private:
    void destroy();

    SherpaApiRef api_;
    const SherpaOnnxOfflineRecognizer* handle_;
};

inline constexpr const char* kBatchModelFiles[] = {"encoder.int8.onnx", "decoder.int8.onnx",
                                                   "joiner.int8.onnx", "tokens.txt"};

// Checks the four model files before the runtime sees any of them, then
// creates the recogniser with `threads` threads (1 when below 2).
Result<OfflineRecognizer> create_offline_recognizer(const SherpaApiRef& api,
                                                    const fs::path& model_dir, int32_t threads);

// The text of one clip of 16 kHz mono samples; an empty clip never reaches
// the runtime.
Result<std::string> decode_clip(OfflineRecognizer& recognizer, std::span<const float> samples);

// The text of a prepared clip (16 kHz mono, its level set) and the number of
// segments it was decoded in.
struct ClipText {
    std::string text;
    size_t segments = 0;
};

// Splits a prepared clip at quiet points every `chunk_seconds`, decodes each
// segment and joins their texts with single spaces. `abandon`, when given, is
// asked before each segment; once it answers true the clip gives nothing.
Result<std::optional<ClipText>> decode_prepared_clip(OfflineRecognizer& recognizer,
                                                     std::span<const float> clip,
                                                     float chunk_seconds,
                                                     const std::function<bool()>& abandon = {});

}  // namespace parlow
