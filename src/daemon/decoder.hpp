#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "daemon/events.hpp"

namespace parlow {

namespace decode {

// Load the recogniser while the user speaks.
struct Preload {};

// A finished batch capture: 16 kHz mono samples.
struct Batch {
    float chunk_seconds = 20.0f;
    uint64_t generation = 0;
    std::vector<float> samples;
};

// One phrase chunk of streaming dictation, decoded whole.
struct Phrase {
    bool final = false;
    uint64_t generation = 0;
    std::vector<float> samples;
};

// The daemon has been idle: let the recogniser and its runtime go.
struct Unload {};

}  // namespace decode

using DecodeJob = std::variant<decode::Preload, decode::Batch, decode::Phrase, decode::Unload>;

// What the decoder thread is given for its whole life.
struct DecoderOptions {
    fs::path model_dir;
    int32_t threads = 1;
    // Raised by the main thread at each recording start; a job stamped with
    // an older value is dropped unread.
    std::shared_ptr<const std::atomic<uint64_t>> generation;
    // Stands in for the recogniser when set (valid UTF-8, not empty).
    std::optional<std::string> fake_model;
};

// Serves jobs one at a time until every job sender is gone. Results and
// failures go out as events; a failed send is ignored.
void decoder_thread(Receiver<DecodeJob> jobs, Sender<DaemonEvent> events, DecoderOptions options);

// Runs decoder_thread on a thread named "decoder".
Result<std::jthread> start_decoder_thread(Receiver<DecodeJob> jobs, Sender<DaemonEvent> events,
                                          DecoderOptions options);

}  // namespace parlow
