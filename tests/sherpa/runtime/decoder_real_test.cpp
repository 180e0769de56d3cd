// The decoder thread with the real runtime and the fixture model.

#include <gtest/gtest.h>

#include "daemon/decoder.hpp"
#include "support/real_runtime.hpp"

namespace parlow::test {
namespace {

using namespace std::chrono_literals;

struct RealDecoder {
    explicit RealDecoder(ScopedEnv& env) {
        env.unset("PARLOW_VOICE_SHERPA_DIR");
        auto [job_sender, job_receiver] = make_channel<DecodeJob>();
        auto [event_sender, event_receiver] = make_channel<DaemonEvent>();
        auto started = start_decoder_thread(
            std::move(job_receiver), std::move(event_sender),
            DecoderOptions{fixture_batch_model(), 2, generation, std::nullopt});
        EXPECT_TRUE(started);
        thread = std::move(*started);
        jobs = std::move(job_sender);
        events = std::move(event_receiver);
    }

    std::string transcript(std::vector<float> clip) {
        jobs.send(DecodeJob::batch(20.0f, 0, std::move(clip)));
        std::optional<DaemonEvent> event;
        EXPECT_EQ(events.recv_for(30s, event), RecvStatus::Value);
        if (auto* failed = event ? std::get_if<DecodeFailed>(&*event) : nullptr) {
            return "failed: " + failed->error;
        }
        auto* text = event ? std::get_if<Transcript>(&*event) : nullptr;
        return text ? text->text : "<no transcript>";
    }

    std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);
    // Declared first so it is joined last, after the job channel has closed.
    std::jthread thread;
    Sender<DecodeJob> jobs;
    Receiver<DaemonEvent> events;
};

// Preload and Unload answer nothing, so their effect is watched from outside.
bool becomes_loaded(bool wanted, const fs::path& library = vendor_runtime()) {
    for (int i = 0; i < 400; ++i) {
        if (library_loaded(library) == wanted) {
            return true;
        }
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

TEST(RealDecoder, LoadsOnTheFirstJobUnloadsWhenIdleAndLoadsAgain) {
    PV_NEEDS_RUNTIME();
    ScopedEnv env;
    env.unset("PARLOW_VOICE_FAKE_DECODE").unset("WALRUS_DICTATE_FAKE_DECODE");
    RealDecoder decoder(env);
    EXPECT_FALSE(library_loaded(vendor_runtime()));
    // The library under the runtime's own: once a thread that is still alive
    // has run it, nothing unloads it in this process.
    fs::path onnxruntime = vendor_runtime().parent_path() / "libonnxruntime.so";
    bool untouched = !library_loaded(onnxruntime);
    decoder.jobs.send(DecodeJob::preload());
    EXPECT_TRUE(becomes_loaded(true));
    EXPECT_EQ(decoder.transcript(burst_clip(3)), "hello hello hello");

    decoder.jobs.send(DecodeJob::unload());
    EXPECT_TRUE(becomes_loaded(false));
    if (untouched) {
        EXPECT_TRUE(becomes_loaded(false, onnxruntime)) << "the runtime's library stays mapped";
    }

    EXPECT_EQ(decoder.transcript(burst_clip(3)), "hello hello hello");
    EXPECT_TRUE(library_loaded(vendor_runtime()));
}

TEST(RealDecoder, AFakePanicFailsOneJobAndTheNextDecodes) {
    PV_NEEDS_RUNTIME();
    ScopedEnv env;
    env.set("PARLOW_VOICE_FAKE_DECODE", "panic");
    RealDecoder decoder(env);
    EXPECT_EQ(decoder.transcript(burst_clip(2)),
              "failed: the decoder panicked: fake decoder panic");
    EXPECT_EQ(decoder.transcript(burst_clip(2)), "hello hello");
}

}  // namespace
}  // namespace parlow::test
