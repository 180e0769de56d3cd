// The decoder thread against the stand-in runtime: lazy loading and retry,
// generations, segment joining, the test switches and contained failures.

#include "daemon/decoder.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include "audio/audio.hpp"
#include "core/panic.hpp"
#include "support/stub_support.hpp"

namespace parlow::test {
namespace {

using namespace std::chrono_literals;

// Raises the generation from inside the runtime's decode, `times` times.
struct Bump {
    // Runs on the decoder thread, so the generation it raises is atomic. `times` is a plain int
    // and must be changed only while no decode is running.
    std::atomic<uint64_t>* generation;
    int times;
    static void run(void* context) {
        auto* self = static_cast<Bump*>(context);
        // Once the count is used up the callback does nothing, so later jobs finish without being
        // overtaken.
        if (self->times > 0) {
            --self->times;
            self->generation->fetch_add(1);
        }
    }
};

// Runs a real decoder thread between two channels: tests put jobs in with send(), read answers
// with next(), and end with finish(), which closes the job channel and collects what is left.
// held_ keeps the stub loaded throughout, so control_ stays valid while the thread loads and
// unloads.
class DecoderThread : public ::testing::Test {
  protected:
    void SetUp() override {
        // The thread finds the stub through this folder. Both fake-decode names are unset so that
        // a value from the developer's shell cannot replace the decoding under test.
        env_.set("PARLOW_VOICE_SHERPA_DIR", stub_folder().string())
            .unset("PARLOW_VOICE_FAKE_DECODE")
            .unset("WALRUS_DICTATE_FAKE_DECODE");
        make_stub_model(model_.path());
        // This reference keeps the stub's control block put while the thread
        // loads and unloads its own tables of the same library.
        auto api = load_sherpa_runtime(stub_library());
        ASSERT_TRUE(api);
        held_ = *api;
        control_ = &stub_control_of(*held_);
        *control_ = StubControl{};
    }

    // The thread takes the receiving end of the jobs and the sending end of the events, and the
    // test keeps the opposite ends. Switches and environment that the thread should see from its
    // start must be set before this call.
    void start(std::optional<std::string> fake_model = std::nullopt) {
        auto [job_sender, job_receiver] = make_channel<DecodeJob>();
        auto [event_sender, event_receiver] = make_channel<DaemonEvent>();
        auto thread = start_decoder_thread(
            std::move(job_receiver), std::move(event_sender),
            DecoderOptions{model_.path(), 2, generation_, std::move(fake_model)});
        ASSERT_TRUE(thread) << thread.error().format_line();
        thread_ = std::move(*thread);
        jobs_ = std::move(job_sender);
        events_ = std::move(event_receiver);
    }

    void send(DecodeJob job) { ASSERT_TRUE(jobs_.send(std::move(job))); }

    // A thread that sends nothing fails the test after 20 seconds instead of hanging it. The Quit
    // returned then matches none of the expected types, so the caller's own check fails as well.
    DaemonEvent next() {
        std::optional<DaemonEvent> event;
        EXPECT_EQ(events_.recv_for(20s, event), RecvStatus::Value);
        return event.value_or(DaemonEvent{Quit{}});
    }

    // Closes the job channel, waits for the thread, and gives what it sent
    // that was not read yet.
    std::vector<DaemonEvent> finish() {
        // Assigning an empty sender drops the real one and closes the channel. Jobs already queued
        // are still worked off before the thread ends, and after the join no event can arrive
        // behind the last read.
        jobs_ = Sender<DecodeJob>();
        thread_.join();
        std::vector<DaemonEvent> rest;
        while (auto event = events_.try_recv()) {
            rest.push_back(std::move(*event));
        }
        return rest;
    }

    // A fixed seed gives the same samples each time, so a clip splits alike in the test and in the
    // thread. The state wraps at 32 bits; its upper 24 bits divided by 2^24 lie in [0, 1), and the
    // shift by 0.5 gives [-0.5, 0.5).
    static std::vector<float> noise(size_t n) {
        std::vector<float> clip(n);
        uint32_t state = 12345;
        for (float& sample : clip) {
            state = state * 1664525u + 1013904223u;
            sample = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        }
        return clip;
    }

    ScopedEnv env_;
    TempDir model_;
    SherpaApiRef held_;
    StubControl* control_ = nullptr;
    // Shared with the thread, which compares it with the generation of each job. It starts at 0,
    // the generation most tests put in their jobs.
    std::shared_ptr<std::atomic<uint64_t>> generation_ = std::make_shared<std::atomic<uint64_t>>(0);
    // Declared first so it is joined last, after the job channel has closed.
    std::jthread thread_;
    Sender<DecodeJob> jobs_;
    Receiver<DaemonEvent> events_;
};

TEST_F(DecoderThread, FakeModelAnswersEveryJobWithoutTheRuntime) {
    fs::remove_all(model_.path());  // any load would fail and say so
    start("fake words");
    // Set before the jobs that carry 3 are sent; with the counter elsewhere they would be dropped
    // as stale.
    generation_->store(3);
    send(DecodeJob::preload());
    send(DecodeJob::batch(20.0f, 3, noise(16000)));
    send(DecodeJob::phrase(true, 3, noise(1600)));
    auto first = next();
    // Linux limits thread names to 16 bytes with the terminator. The name is read after the first
    // answer, when the thread is surely running, and before finish() joins it.
    char name[16] = {};
    pthread_getname_np(thread_.native_handle(), name, sizeof name);
    EXPECT_STREQ(name, "decoder");
    auto* transcript = std::get_if<Transcript>(&first);
    ASSERT_NE(transcript, nullptr);
    EXPECT_EQ(transcript->decode_ms, 20.0f);
    EXPECT_EQ(transcript->generation, 3u);
    EXPECT_EQ(transcript->text, "fake words");
    auto events = finish();
    // Preload gave no event, so the phrase is all that remains after the transcript.
    ASSERT_EQ(events.size(), 1u);
    auto* phrase = std::get_if<StreamText>(&events[0]);
    ASSERT_NE(phrase, nullptr);
    EXPECT_TRUE(phrase->final);
    EXPECT_EQ(phrase->generation, 3u);
    EXPECT_EQ(phrase->text, "fake words");
    EXPECT_EQ(control_->recognizers_created, 0);
}

TEST_F(DecoderThread, BatchDecodesEachSegmentAndJoinsTheTextsWithOneSpace) {
    std::vector<float> clip = noise(56000);
    // The count comes from the same splitter the thread uses, so the test follows any change in
    // where cuts fall. It has to lie between three and seven, the number of texts below.
    size_t segments = split_clip(clip, 1.0f).size();
    ASSERT_GE(segments, 3u);
    static const char* const texts[] = {"one", "", "three", "four", "five", "six", "seven"};
    control_->texts.assign(texts, texts + segments);
    // The second text is empty on purpose: `one`, an empty one and `three` must join to `one
    // three`, with no double space.
    std::string expected;
    for (size_t i = 0; i < segments; ++i) {
        if (*texts[i] != '\0') {
            expected += (expected.empty() ? "" : " ") + std::string(texts[i]);
        }
    }
    start();
    send(DecodeJob::preload());
    send(DecodeJob::batch(1.0f, 0, clip));
    auto event = next();
    auto* transcript = std::get_if<Transcript>(&event);
    ASSERT_NE(transcript, nullptr);
    EXPECT_EQ(transcript->text, expected);
    EXPECT_GT(transcript->decode_ms, 0.0f);
    EXPECT_EQ(control_->decodes, static_cast<int>(segments));

    // An empty clip still gets its answer, an empty transcript, without a further decode.
    send(DecodeJob::batch(20.0f, 0, {}));
    event = next();
    transcript = std::get_if<Transcript>(&event);
    ASSERT_NE(transcript, nullptr);
    EXPECT_EQ(transcript->text, "");
    EXPECT_EQ(control_->decodes, static_cast<int>(segments));
    // The recogniser made by the preload served both batches.
    EXPECT_EQ(control_->recognizers_created, 1);
    EXPECT_TRUE(finish().empty());
}

TEST_F(DecoderThread, ResultsOfAnOlderGenerationAreDroppedUnsent) {
    // Set up before start(), since the thread reads the callback from the control block.
    Bump bump{generation_.get(), 1};
    control_->on_decode = &Bump::run;
    control_->on_decode_context = &bump;
    start();
    // Overtaken between two segments: nothing at all for this job.
    send(DecodeJob::batch(1.0f, 0, noise(56000)));
    // Already stale on arrival: dropped before any loading.
    send(DecodeJob::phrase(false, 0, noise(1600)));
    send(DecodeJob::batch(20.0f, 1, noise(1600)));
    auto event = next();
    auto* transcript = std::get_if<Transcript>(&event);
    ASSERT_NE(transcript, nullptr);
    EXPECT_EQ(transcript->generation, 1u);
    // One decode for the first batch, cut short when it raised the generation from 0 to 1, none
    // for the stale phrase, and one for the batch of generation 1.
    EXPECT_EQ(control_->decodes, 2);

    // Overtaken while its one decode ran.
    bump.times = 1;
    send(DecodeJob::phrase(true, 1, noise(1600)));
    // The decode raised the generation to 2, so its text was dropped. finish() also joins the
    // thread while `bump`, which it points to, is still in scope.
    EXPECT_TRUE(finish().empty());
    EXPECT_EQ(control_->decodes, 3);
}

TEST_F(DecoderThread, AStalePhraseDoesNotLoadTheRecogniser) {
    // The counter stands at 5 and the phrase carries 4, so it is out of date before the thread
    // takes it.
    generation_->store(5);
    start();
    send(DecodeJob::phrase(false, 4, noise(1600)));
    EXPECT_TRUE(finish().empty());
    EXPECT_EQ(control_->recognizers_created, 0);
}

TEST_F(DecoderThread, AFailedLoadIsReportedAndRetriedOnTheNextJob) {
    fs::remove(model_ / "tokens.txt");
    const std::string missing = "missing model file " + (model_ / "tokens.txt").string();
    start();
    send(DecodeJob::preload());
    send(DecodeJob::batch(20.0f, 0, noise(1600)));
    send(DecodeJob::phrase(false, 0, noise(1600)));
    // Three jobs give three separate errors: the failed load is tried again for each, and a
    // preload, silent when it succeeds, reports its failure too.
    for (int i = 0; i < 3; ++i) {
        auto event = next();
        auto* failed = std::get_if<DecodeFailed>(&event);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->error, missing);
    }
    // Written once all three failures have been read, so no load is under way while the file
    // appears.
    write_text(model_ / "tokens.txt", kStubTokens);
    send(DecodeJob::phrase(false, 0, noise(1600)));
    auto event = next();
    auto* phrase = std::get_if<StreamText>(&event);
    ASSERT_NE(phrase, nullptr);
    EXPECT_EQ(phrase->text, "hello");
    EXPECT_EQ(control_->recognizers_created, 1);
}

TEST_F(DecoderThread, ADecodeFailureIsReportedAndKeepsTheRecogniser) {
    start();
    control_->null_stream = true;
    send(DecodeJob::batch(20.0f, 0, noise(1600)));
    auto event = next();
    auto* failed = std::get_if<DecodeFailed>(&event);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, "sherpa-onnx could not create a stream");

    // Changed after the failure has arrived and before the next job goes out, so the thread is not
    // decoding at that moment.
    control_->null_stream = false;
    send(DecodeJob::batch(20.0f, 0, noise(1600)));
    event = next();
    ASSERT_TRUE(std::holds_alternative<Transcript>(event));
    // Still the first recogniser: an error from a decode does not cost a reload, unlike the panic
    // in the next test.
    EXPECT_EQ(control_->recognizers_created, 1);
}

TEST_F(DecoderThread, AFailureInsideAJobIsContainedAndTheNextJobReloads) {
    env_.set("PARLOW_VOICE_FAKE_DECODE", "panic");
    std::vector<std::string> reported;
    // The hook writes to a local vector by reference, so it is removed again before the vector is
    // read and before it goes out of scope.
    set_panic_hook([&](std::string_view thread, std::string_view description) {
        reported.push_back(std::string(thread) + ": " + std::string(description));
    });
    start();
    // Loads a recogniser first, so that its loss in the failing job can be seen in the count of
    // living ones.
    send(DecodeJob::preload());
    send(DecodeJob::batch(20.0f, 0, noise(1600)));
    auto event = next();
    auto* failed = std::get_if<DecodeFailed>(&event);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, "the decoder panicked: fake decoder panic");
    EXPECT_EQ(control_->recognizers_alive, 0);
    set_panic_hook(nullptr);
    EXPECT_EQ(reported, std::vector<std::string>{"decoder: fake decoder panic"});

    // The variable still says `panic`, yet these jobs succeed: the switch fires once per thread
    // here, which lets the recovery be tested.
    send(DecodeJob::batch(20.0f, 0, noise(1600)));
    send(DecodeJob::phrase(false, 0, noise(1600)));
    event = next();
    auto* transcript = std::get_if<Transcript>(&event);
    ASSERT_NE(transcript, nullptr);
    EXPECT_EQ(transcript->text, "hello");
    event = next();
    ASSERT_TRUE(std::holds_alternative<StreamText>(event));
    // One from the preload, dropped with the failure, and one loaded again for the next batch.
    EXPECT_EQ(control_->recognizers_created, 2);
}

// The first unload finds nothing, the first preload creates a recogniser and the second reuses it.
// The next unload frees it, the last has nothing to do, and the batch creates the second one.
TEST_F(DecoderThread, UnloadAndPreloadSendNothingAndLoadOnlyWhenNeeded) {
    start();
    send(DecodeJob::unload());
    send(DecodeJob::preload());
    send(DecodeJob::preload());
    send(DecodeJob::unload());
    send(DecodeJob::unload());
    send(DecodeJob::batch(20.0f, 0, noise(1600)));
    // The transcript is the first event to arrive, which shows that the five jobs before it sent
    // none.
    auto event = next();
    ASSERT_TRUE(std::holds_alternative<Transcript>(event));
    EXPECT_EQ(control_->recognizers_created, 2);
    EXPECT_TRUE(finish().empty());
    // Read after the join: the thread frees its recogniser when it ends, without an unload job.
    EXPECT_EQ(control_->recognizers_alive, 0);
}

}  // namespace
}  // namespace parlow::test
