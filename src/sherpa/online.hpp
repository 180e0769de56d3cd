#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "sherpa/runtime.hpp"

namespace parlow {

inline constexpr const char* kStreamingModelFiles[] = {
    "encoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx",
    "decoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx",
    "joiner-epoch-99-avg-1-chunk-16-left-128.int8.onnx",
    "tokens.txt",
};

// The streaming recogniser with its one stream, fed and decoded on the main
// thread. It holds its own reference to the runtime; the stream goes before
// the recogniser, and the recogniser before the runtime.
class OnlineRecognizer {
  public:
    OnlineRecognizer(SherpaApiRef api, const SherpaOnnxOnlineRecognizer* recognizer,
                     const SherpaOnnxOnlineStream* stream)
        : api_(std::move(api)), recognizer_(recognizer), stream_(stream) {}
    OnlineRecognizer(OnlineRecognizer&& other) noexcept
        : api_(std::move(other.api_)),
          recognizer_(std::exchange(other.recognizer_, nullptr)),
          stream_(std::exchange(other.stream_, nullptr)) {}
    OnlineRecognizer& operator=(OnlineRecognizer&& other) noexcept;
    OnlineRecognizer(const OnlineRecognizer&) = delete;
    OnlineRecognizer& operator=(const OnlineRecognizer&) = delete;
    ~OnlineRecognizer();

    // Feeds samples at `rate`, then decodes while the stream is ready.
    Result<void> accept(std::span<const float> samples, uint32_t rate);
    // Marks the input finished and decodes what is left.
    Result<void> finish_input();
    // The current hypothesis, trimmed; empty when there is none.
    std::string result_text() const;
    Result<bool> is_endpoint() const;
    // Forgets the finished phrase.
    Result<void> reset();

  private:
    friend Result<OnlineRecognizer> create_online_recognizer(const SherpaApiRef& api,
                                                             const fs::path& model_dir);

    Result<void> decode_while_ready();
    void destroy();

    SherpaApiRef api_;
    const SherpaOnnxOnlineRecognizer* recognizer_;
    const SherpaOnnxOnlineStream* stream_;
};

// Creates the streaming recogniser of `model_dir` and its stream. The model
// files are checked before the runtime sees any of them.
Result<OnlineRecognizer> create_online_recognizer(const SherpaApiRef& api,
                                                  const fs::path& model_dir);

}  // namespace parlow
