/*
 * Runs speech decoding jobs in the order they arrive and answers with events. A long-lived loop
 * receives the jobs and gives each a short-lived worker, joined before the next is taken; the
 * recogniser lives in a state both threads use in turn. It is loaded by the first job that needs
 * it, dropped after a fault or an unload, and then loaded again on demand. Results carry their
 * job's generation, and a real decode overtaken by a newer generation is given up.
 */
#include "daemon/decoder.hpp"

#include <malloc.h>

#include <chrono>
#include <exception>
#include <stdexcept>

#include "config/paths.hpp"
#include "core/panic.hpp"
#include "core/thread.hpp"
#include "core/utf8.hpp"
#include "sherpa/offline.hpp"

namespace parlow {
namespace {

using namespace std::chrono_literals;

// The recogniser is declared after the runtime it was made with, so it is destroyed first.
struct DecoderState {
    Sender<DaemonEvent> events;
    DecoderOptions options;
    std::optional<std::string> fake_decode;
    // The runtime the recogniser was made with, let go only on this thread.
    SherpaApiRef runtime;
    std::optional<OfflineRecognizer> recognizer;
    bool fake_panic_done = false;

    void send(DaemonEvent event) const { (void)events.send(std::move(event)); }
    void send_failure(std::string text) const { send(DecodeFailed{std::move(text)}); }
    // Equality is the test: a job counts as current only while the shared counter holds exactly
    // its own number.
    bool is_stale(uint64_t generation) const { return options.generation->load() != generation; }
};

Result<void> ensure_recognizer(DecoderState& state) {
    if (state.recognizer) {
        return {};
    }
    SherpaApiRef api = PV_TRY(probe_sherpa_runtime());
    // A failed load returns before the recogniser is set, so the next job that needs one tries
    // again.
    state.recognizer.emplace(
        PV_TRY(create_offline_recognizer(api, state.options.model_dir, state.options.threads)));
    state.runtime = std::move(api);
    return {};
}

// The test switch: a slow decode, or one failure inside a job.
void apply_fake_decode(DecoderState& state) {
    if (state.fake_decode == "slow") {
        std::this_thread::sleep_for(400ms);
    } else if (state.fake_decode == "panic" && !state.fake_panic_done) {
        // Set before the throw, so just one job fails and later ones show the recovery.
        state.fake_panic_done = true;
        throw std::runtime_error("fake decoder panic");
    }
}

// Success sends no event; after a failure the following decode job makes its own attempt to load.
void run_preload(DecoderState& state) {
    if (state.options.fake_model) {
        return;
    }
    if (auto loaded = ensure_recognizer(state); !loaded) {
        state.send_failure(loaded.error().format_line());
    }
}

void run_batch(DecoderState& state, DecodeJob& job) {
    if (state.options.fake_model) {
        std::this_thread::sleep_for(20ms);
        state.send(Transcript{20.0f, job.generation, *state.options.fake_model});
        return;
    }
    if (auto loaded = ensure_recognizer(state); !loaded) {
        state.send_failure(loaded.error().format_line());
        return;
    }
    auto t0 = std::chrono::steady_clock::now();
    // Staleness is handed in as a callback, so it can be asked during the decode. The result has
    // two layers: an error is reported, while an empty value without one ends the job silently.
    auto decoded = decode_prepared_clip(*state.recognizer, job.samples, job.chunk_seconds,
                                        [&] { return state.is_stale(job.generation); });
    if (!decoded) {
        state.send_failure(decoded.error().format_line());
        return;
    }
    if (!*decoded) {
        return;
    }
    auto elapsed = std::chrono::steady_clock::now() - t0;
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    // Whole seconds and the rest are converted apart: 1.25 s gives 1 and 250000000 ns, hence 1250
    // ms.
    float decode_ms =
        (static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f) * 1000.0f;
    state.send(Transcript{decode_ms, job.generation, std::move((*decoded)->text)});
}

void run_phrase(DecoderState& state, DecodeJob& job) {
    if (state.options.fake_model) {
        std::this_thread::sleep_for(20ms);
        state.send(StreamText{job.final, job.generation, *state.options.fake_model});
        return;
    }
    if (state.is_stale(job.generation)) {
        return;
    }
    if (auto loaded = ensure_recognizer(state); !loaded) {
        state.send_failure(loaded.error().format_line());
        return;
    }
    auto text = decode_clip(*state.recognizer, job.samples);
    if (!text) {
        state.send_failure(text.error().format_line());
        return;
    }
    // decode_clip gets no staleness callback, so the generation is checked again here: a recording
    // started during the decode must not receive this phrase.
    if (state.is_stale(job.generation)) {
        return;
    }
    state.send(StreamText{job.final, job.generation, std::move(*text)});
}

void run_job(DecoderState& state, DecodeJob& job) {
    switch (job.kind) {
        case DecodeJob::Kind::Preload:
            run_preload(state);
            break;
        case DecodeJob::Kind::Batch:
            apply_fake_decode(state);
            run_batch(state, job);
            break;
        case DecodeJob::Kind::Phrase:
            apply_fake_decode(state);
            run_phrase(state, job);
            break;
        case DecodeJob::Kind::Unload:
            state.recognizer.reset();
            break;
    }
}

void contain_job_failure(DecoderState& state, std::string_view message) {
    std::string text = message.empty() ? std::string("no message") : std::string(message);
    // The fault is recorded like any thread's, though the thread carries on.
    report_panic(text);
    // A recogniser interrupted by an exception may be half changed, so it is not used again;
    // ensure_recognizer builds another.
    state.recognizer.reset();
    state.send_failure("the decoder panicked: " + text);
}

// A value that is not valid UTF-8 counts as unset.
std::optional<std::string> read_fake_decode() {
    auto value = prefixed_env("FAKE_DECODE");
    if (value && !is_valid_utf8(*value)) {
        return std::nullopt;
    }
    return value;
}

// A fault inside one job abandons that job only; the next job that needs the
// recogniser loads it anew.
void run_contained_job(DecoderState& state, DecodeJob& job) {
    try {
        run_job(state, job);
    } catch (const std::exception& e) {
        contain_job_failure(state, e.what());
    } catch (...) {
        contain_job_failure(state, {});
    }
}

}  // namespace

void decoder_thread(Receiver<DecodeJob> jobs, Sender<DaemonEvent> events, DecoderOptions options) {
    // The test switch is read once here, so later changes to the environment have no effect.
    DecoderState state{std::move(events), std::move(options), read_fake_decode(), {}, std::nullopt};
    while (auto job = jobs.recv()) {
        // Each job runs on a thread that ends with it: the runtime leaves
        // thread-local state on every thread that calls it, and a library
        // with such state on a living thread stays mapped when it is closed.
        auto worker = spawn_thread("decoder", [&] { run_contained_job(state, *job); });
        // The join keeps jobs in order and leaves the state to one thread at a time, which is why
        // the worker can hold it and the job by reference. If no worker can be started, the job
        // runs on this thread instead.
        if (worker) {
            worker->join();
        } else {
            run_contained_job(state, *job);
        }
        // By now the job has destroyed the recogniser and its worker has ended, so the runtime is
        // released last.
        if (job->kind == DecodeJob::Kind::Unload) {
            state.runtime.reset();
            // What the runtime freed goes back to the system, not only to the heap.
            malloc_trim(0);
        }
    }
}

Result<std::jthread> start_decoder_thread(Receiver<DecodeJob> jobs, Sender<DaemonEvent> events,
                                          DecoderOptions options) {
    struct Parts {
        Receiver<DecodeJob> jobs;
        Sender<DaemonEvent> events;
        DecoderOptions options;
    };
    // The thread moves the parts out of this shared holder, so the callable can serve only one
    // run.
    auto parts =
        std::make_shared<Parts>(Parts{std::move(jobs), std::move(events), std::move(options)});
    return spawn_thread("decoder", [parts] {
        decoder_thread(std::move(parts->jobs), std::move(parts->events), std::move(parts->options));
    });
}

}  // namespace parlow
