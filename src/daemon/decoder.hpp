#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "daemon/events.hpp"

namespace parlow {

// One message to the decoder thread, a record tagged by its kind.
struct DecodeJob {
    enum class Kind {
        Preload,  // a recording starts: load the recogniser while the user speaks
        Batch,    // a finished batch capture
        Phrase,   // one phrase chunk of streaming dictation, decoded whole
        Unload,   // the daemon has been idle: let the recogniser and its runtime go
    };

    Kind kind = Kind::Preload;
    float chunk_seconds = 20.0f;  // Batch
    bool final = false;           // Phrase: the last one of a streaming run
    uint64_t generation = 0;      // Batch, Phrase
    std::vector<float> samples;   // Batch, Phrase: 16 kHz mono

    static DecodeJob preload() {
        DecodeJob job;
        job.kind = Kind::Preload;
        return job;
    }
    static DecodeJob batch(float chunk_seconds, uint64_t generation, std::vector<float> samples) {
        return {Kind::Batch, chunk_seconds, false, generation, std::move(samples)};
    }
    static DecodeJob phrase(bool final, uint64_t generation, std::vector<float> samples) {
        return {Kind::Phrase, 0.0f, final, generation, std::move(samples)};
    }
    static DecodeJob unload() {
        DecodeJob job;
        job.kind = Kind::Unload;
        return job;
    }
};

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
