/*
 * Takes a streaming run from its first audio to its end, with the test in the decoder's place.
 * Audio is appended to a capture, streaming_tick or stop_streaming cuts it into decode jobs, and
 * the test hands the decoded text back as StreamText. The generation number in that text ties it
 * to its run. A run is over once state.streaming is empty: after the final phrase, a failed paste,
 * the loss of the decoder or a second stop.
 */
#include "daemon/streaming.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "daemon/delivery.hpp"
#include "daemon/flow.hpp"
#include "support/flow_fixture.hpp"

namespace parlow {
namespace {

using test::FlowFixture;
using test::joined;
using test::silence;
using test::tone;

// An endpoint finishes the phrase whatever its length. Without one, a pause hands off from the
// segment length on, and speech without a pause from 1.5 times that: a segment of 8 s gives 8 and
// 12 s, both inclusive. A segment of 0.5 s is raised to 2 s, so 1.9 s with a pause is still too
// short, while 3.0 s reaches 1.5 times 2.
TEST(ChooseOnlineStep, EndpointsAndHandOffs) {
    struct Case {
        float phrase_seconds;
        float segment_seconds;
        bool endpoint;
        bool pause;
        OnlineStep expected;
    };
    const Case cases[] = {
        {3.0f, 8.0f, false, false, OnlineStep::Partial},
        // A pause before the segment length is the recogniser's to judge.
        {3.0f, 8.0f, false, true, OnlineStep::Partial},
        {3.0f, 8.0f, true, false, OnlineStep::Finish},
        {9.0f, 8.0f, true, false, OnlineStep::Finish},
        {8.0f, 8.0f, false, true, OnlineStep::HandOff},
        {11.9f, 8.0f, false, false, OnlineStep::Partial},
        {12.0f, 8.0f, false, false, OnlineStep::HandOff},
        // Segments are at least 2 s.
        {1.9f, 0.5f, false, true, OnlineStep::Partial},
        {3.0f, 0.5f, false, false, OnlineStep::HandOff},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_online_step(c.phrase_seconds, c.segment_seconds, c.endpoint, c.pause),
                  c.expected)
            << c.phrase_seconds << " s of " << c.segment_seconds << ", endpoint " << c.endpoint
            << ", pause " << c.pause;
    }
}

// Phrase-chunk streaming with a capture the test fills.
struct ChunkFixture : FlowFixture {
    // A tick cuts nothing unless there is a run and the phase is Recording, so both are set up
    // here. The run's generation is 1, the number that the tests put into their StreamText.
    ChunkFixture() {
        give_capture();
        state.streaming.emplace().stream_window = platform::WindowId{7};
        set_phase(state, Phase::Recording);
    }
    // Appends audio, runs one tick, and gives the seconds of each chunk sent.
    std::vector<double> tick_after(const std::vector<float>& audio) {
        append(audio);
        streaming_tick(state);
        std::vector<double> sent;
        // take_jobs empties the queue, so each call sees only the chunks of its own tick. Jobs
        // carry 16 kHz samples, hence the division.
        for (const auto& job : take_jobs()) {
            EXPECT_EQ(job.kind, DecodeJob::Kind::Phrase);
            // A tick never sends the final phrase; that is left to stop_streaming.
            EXPECT_FALSE(job.final);
            sent.push_back(static_cast<double>(job.samples.size()) / 16000.0);
        }
        return sent;
    }
};

// Two thresholds apply to the audio since the last cut. At 3 s, a pause cuts once 3 s are pending:
// 2.6 + 0.3 = 2.9 is too little, another 0.2 makes 3.1. Without a pause the cut comes at 2.5 times
// 3 = 7.5 s, so 7.4 waits and 7.6 goes. In the last case 0.3 + 0.1 s after a cut stays below 0.5,
// although the capture as a whole holds far more.
TEST(ChunkTick, CutsAtPausesOrWhenTooMuchHasGathered) {
    struct Step {
        std::vector<float> audio;
        size_t chunks;
    };
    struct Case {
        const char* name;
        float stream_seconds;
        std::vector<Step> steps;
    };
    // The NaN and infinite lengths matter because comparisons with either would not cut at any
    // amount of audio.
    const Case cases[] = {
        {"a pause once enough is pending",
         3.0f,
         {{joined({tone(2.6f), silence(0.3f)}), 0}, {silence(0.2f), 1}}},
        {"continuous speech waits for 2.5 times the length",
         3.0f,
         {{tone(7.4f), 0}, {tone(0.2f), 1}, {tone(3.0f), 0}}},
        {"a length that is not a number acts as 3 s",
         NAN,
         {{joined({tone(2.6f), silence(0.3f)}), 0}, {silence(0.2f), 1}}},
        {"an infinite length acts as 3 s",
         INFINITY,
         {{joined({tone(2.6f), silence(0.3f)}), 0}, {silence(0.2f), 1}}},
        {"the length is at least half a second",
         0.2f,
         {{joined({tone(0.1f), silence(0.3f)}), 0}, {silence(0.1f), 1}}},
        {"each chunk starts after the last cut",
         0.5f,
         {{joined({tone(0.5f), silence(0.3f)}), 1},
          {joined({tone(0.3f), silence(0.1f)}), 0},
          {silence(0.2f), 1}}},
    };
    for (const auto& c : cases) {
        // The steps of a case share one fixture, so the mark of an earlier cut carries over to the
        // next step.
        ChunkFixture f;
        f.state.config.stream_seconds = c.stream_seconds;
        size_t step = 0;
        for (const auto& s : c.steps) {
            EXPECT_EQ(f.tick_after(s.audio).size(), s.chunks) << c.name << ", step " << step;
            ++step;
        }
    }
}

// stream_mark is a position in the capture, not a length: 1.0 s at 16 kHz puts it at 16000, and
// the next 1.5 s add 24000 to make 40000. The second chunk has to be 1.5 s long; 2.5 s would mean
// the first second was sent twice.
TEST(ChunkTick, SendsTheAudioSinceTheLastCut) {
    ChunkFixture f;
    f.state.config.stream_seconds = 0.5f;
    EXPECT_EQ(f.tick_after(joined({tone(0.5f), silence(0.5f)})).size(), 1u);
    EXPECT_EQ(f.state.streaming->stream_mark, 16000u);
    EXPECT_EQ(f.state.streaming->phrases_in_flight, 1u);
    auto sent = f.tick_after(joined({tone(1.0f), silence(0.5f)}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0], 1.5, 0.05);
    EXPECT_EQ(f.state.streaming->stream_mark, 40000u);
}

TEST(ChunkTick, OnlyWhileStreamingRecords) {
    ChunkFixture f;
    f.state.config.stream_seconds = 0.5f;
    f.state.streaming.reset();
    EXPECT_TRUE(f.tick_after(joined({tone(0.5f), silence(0.5f)})).empty());
    f.state.streaming.emplace();
    f.state.status->update([](DaemonStatus& s) { s.phase = Phase::Decoding; });
    // The second of audio from above is still uncut and ends in a pause, so only the phase can be
    // holding the tick back.
    EXPECT_TRUE(f.tick_after({}).empty());
}

TEST(ChunkTick, AGoneDecoderEndsTheRun) {
    ChunkFixture f;
    f.state.config.stream_seconds = 0.5f;
    f.state.config.history = true;
    f.state.streaming->streamed_text = "first part ";
    // Replacing the receiver destroys the old one, so the tick's send has no other end.
    f.jobs = Receiver<DecodeJob>();
    f.append(joined({tone(0.5f), silence(0.5f)}));
    streaming_tick(f.state);
    EXPECT_NE(f.log().find("streaming: decoder thread is gone"), std::string::npos);
    EXPECT_FALSE(f.state.capture);
    EXPECT_FALSE(f.state.streaming);
    EXPECT_EQ(f.status().phase, Phase::Idle);
    // Words pasted before the loss still reach the history.
    EXPECT_EQ(f.history(), (std::vector<std::string>{"first part"}));
}

// Stopping sends what lies past the mark: 1.0 s is 16000 samples, less 8000 already sent, leaves
// 0.5 s. The capture is gone at once, but the run lives on in the Decoding phase until the final
// text comes back.
TEST(StopChunkStreaming, TheRestGoesAsTheFinalPhrase) {
    ChunkFixture f;
    f.append(tone(1.0f));
    f.state.streaming->stream_mark = 8000;
    ASSERT_TRUE(stop_streaming(f.state));
    auto jobs = f.take_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].final);
    EXPECT_NEAR(static_cast<double>(jobs[0].samples.size()) / 16000.0, 0.5, 0.05);
    // Phrases still decoding are not made stale.
    EXPECT_EQ(jobs[0].generation, 1u);
    // Raising the generation here would make the run's own phrases look stale when they return.
    EXPECT_EQ(f.state.generation->load(), 1u);
    DaemonStatus status = f.status();
    EXPECT_EQ(status.phase, Phase::Decoding);
    EXPECT_TRUE(status.streaming);
    EXPECT_FALSE(f.state.capture);

    // A final phrase is trimmed and gets no trailing space, and its delivery closes the run.
    EXPECT_TRUE(deliver_stream_text(f.state, StreamText{true, 1, " the end "}));
    EXPECT_EQ(f.clipboard().content, "the end");
    EXPECT_EQ(f.status().phase, Phase::Idle);
    EXPECT_FALSE(f.state.streaming);
}

// 1.1 s is 17600 samples, so 1600 or 0.1 s lie past the mark, too little to decode. With no phrase
// in flight there is nothing to wait for either.
TEST(StopChunkStreaming, AShortRestEndsTheRunAtOnce) {
    ChunkFixture f;
    f.state.config.history = true;
    f.state.streaming->streamed_text = "all of it ";
    f.append(tone(1.1f));
    f.state.streaming->stream_mark = 16000;
    ASSERT_TRUE(stop_streaming(f.state));
    EXPECT_TRUE(f.take_jobs().empty());
    EXPECT_EQ(f.status().phase, Phase::Idle);
    EXPECT_EQ(f.history(), (std::vector<std::string>{"all of it"}));
}

// The rest is as short as in the test above, but one phrase is still with the decoder. An empty
// final job is queued behind it to mark the end, so the run does not close before "last words" is
// back.
TEST(StopChunkStreaming, APhraseStillDecodingIsPastedBeforeTheRunEnds) {
    ChunkFixture f;
    f.state.config.history = true;
    f.state.config.stream_seconds = 0.5f;
    EXPECT_EQ(f.tick_after(joined({tone(0.5f), silence(0.5f)})).size(), 1u);
    f.append(silence(0.1f));
    ASSERT_TRUE(stop_streaming(f.state));
    auto jobs = f.take_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].final);
    EXPECT_TRUE(jobs[0].samples.empty());

    // The decoder answers in order: the phrase in flight, then the final one.
    EXPECT_TRUE(deliver_stream_text(f.state, StreamText{false, 1, "last words"}));
    EXPECT_TRUE(deliver_stream_text(f.state, StreamText{true, 1, ""}));
    EXPECT_EQ(f.clipboard().writes, (std::vector<std::string>{"last words "}));
    EXPECT_EQ(f.history(), (std::vector<std::string>{"last words"}));
    EXPECT_EQ(f.status().phase, Phase::Idle);
}

// The window being typed into reads the clipboard some time after the keystroke. Putting "mine"
// back before that would paste the user's old text in place of the phrase. Time alone does not
// settle it: a second later the answer is still Wait while fetched is 0.
TEST(StopChunkStreaming, TheUsersTextGoesBackOnceTheLastPhraseTypedIsFetched) {
    ChunkFixture f;
    f.clipboard().content = "mine";
    f.clipboard().fetched = 0;
    // Has to come before the first phrase, which overwrites "mine".
    save_clipboard(f.state);
    EXPECT_TRUE(deliver_stream_text(f.state, StreamText{false, 1, "last words"}));
    // The final phrase brings nothing to type.
    EXPECT_TRUE(deliver_stream_text(f.state, StreamText{true, 1, ""}));
    ASSERT_FALSE(f.state.streaming);
    auto later = DaemonClock::now() + std::chrono::seconds(1);
    EXPECT_EQ(restore_step(f.state, later), RestoreStep::Wait) << "not fetched yet";
    f.clipboard().fetched = 1;
    EXPECT_EQ(restore_step(f.state, later), RestoreStep::Restore);
}

TEST(StopChunkStreaming, ASecondPressDuringTheFinalDecodeKeepsTheHistory) {
    ChunkFixture f;
    f.state.config.history = true;
    f.append(tone(1.0f));
    ASSERT_TRUE(stop_streaming(f.state));
    f.state.streaming->streamed_text = "pasted before ";
    // The run is already waiting for its final phrase, so this press gives up on it and closes the
    // run. What was pasted by then goes to the history.
    ASSERT_TRUE(stop_streaming(f.state));
    EXPECT_EQ(f.status().phase, Phase::Idle);
    EXPECT_EQ(f.history(), (std::vector<std::string>{"pasted before"}));
    // The final phrase arrives after the run has ended.
    EXPECT_TRUE(deliver_stream_text(f.state, StreamText{true, 1, "too late"}));
    // The late phrase is dropped, unlike one that follows a failed paste, which is kept for the
    // user.
    EXPECT_TRUE(f.clipboard().writes.empty());
}

// Generation 0 belongs to an earlier run and the blank text has nothing to paste, so of three
// deliveries one reaches the clipboard. None is final, so recording goes on.
TEST(DeliverStreamText, PastesPhrasesOfTheRunningStreamOnly) {
    ChunkFixture f;
    EXPECT_TRUE(deliver_stream_text(f.state, StreamText{false, 0, "stale"}));
    EXPECT_TRUE(deliver_stream_text(f.state, StreamText{false, 1, "  "}));
    EXPECT_TRUE(deliver_stream_text(f.state, StreamText{false, 1, "fresh"}));
    EXPECT_EQ(f.clipboard().writes, (std::vector<std::string>{"fresh "}));
    EXPECT_EQ(f.status().phase, Phase::Recording);

    f.state.streaming.reset();
    EXPECT_TRUE(deliver_stream_text(f.state, StreamText{false, 1, "after the run"}));
    EXPECT_EQ(f.clipboard().writes.size(), 1u);
}

TEST(DeliverStreamText, AFailedPasteEndsTheRun) {
    ChunkFixture f;
    f.state.config.history = true;
    f.state.streaming->streamed_text = "before ";
    f.windows().front = platform::WindowId{9};
    handle_daemon_event(f.state, StreamText{false, 1, "moved"});
    EXPECT_FALSE(f.state.streaming);
    EXPECT_FALSE(f.state.capture);
    EXPECT_EQ(f.status().last_error, "Focus changed; paste it yourself");
    // The phrase that could not be pasted is in the history too, in the same row as the words
    // before it.
    EXPECT_EQ(f.history(), (std::vector<std::string>{"before moved"}));
}

// The user stopped, then switched windows while the last phrases decoded:
// the words decoded after the run ended join the phrase left on the
// clipboard, told once.
TEST(DeliverStreamText, PhrasesDecodedAfterAFailedPasteJoinItOnTheClipboard) {
    struct Case {
        const char* name;
        std::function<void(ChunkFixture&)> arrange;
        std::optional<std::string> clipboard;
        std::vector<std::string> pending;
        std::string notice;
    };
    // Phrases of one run are joined by a space into a single text, fillers included. With a
    // clipboard that refuses, that text waits as one pending entry and the clipboard is never set.
    const Case cases[] = {
        {"another window in front",
         [](ChunkFixture& f) { f.windows().front = platform::WindowId{9}; },
         "um moved on the end",
         {},
         "Streaming stopped: Focus changed; paste it yourself"},
        {"a clipboard that refuses",
         [](ChunkFixture& f) { f.clipboard().refuse_writes = true; },
         std::nullopt,
         {"um moved on the end"},
         "Transcript kept: The clipboard is busy"},
    };
    for (const Case& c : cases) {
        ChunkFixture f;
        f.state.config.history = true;
        c.arrange(f);
        handle_daemon_event(f.state, StreamText{false, 1, "um moved"});
        ASSERT_FALSE(f.state.streaming) << c.name;
        handle_daemon_event(f.state, StreamText{false, 1, "on"});
        handle_daemon_event(f.state, StreamText{true, 1, "the end"});
        EXPECT_EQ(f.clipboard().content, c.clipboard) << c.name;
        EXPECT_EQ(f.state.kept.pending, c.pending) << c.name;
        EXPECT_TRUE(f.keystroke().targets.empty()) << c.name;
        // The failed paste closed the run and wrote its row, so each later phrase gets a row of
        // its own, without fillers.
        EXPECT_EQ(f.history(), (std::vector<std::string>{"moved", "on", "the end"})) << c.name;
        std::string log = f.log();
        size_t told = log.find(c.notice);
        EXPECT_NE(told, std::string::npos) << c.name << ": " << log;
        // Searching on from just past the first hit finds a second notice, if there is one.
        EXPECT_EQ(log.find(c.notice, told + 1), std::string::npos) << c.name << ": told once";
        // A phrase of a later run's generation is not this run's.
        f.state.generation->fetch_add(1);
        // The text matches the counter, now 2, but the failed phrase came from generation 1, so
        // matching the current generation is not enough to join it.
        handle_daemon_event(f.state, StreamText{true, 2, "other"});
        EXPECT_EQ(f.clipboard().content, c.clipboard) << c.name;
    }
}

// Pressing the stream key during a plain recording turns that capture into a streaming run without
// restarting it. The mark counts frames, not single samples: 2.0 s at 48 kHz gives 96,000 values,
// which over two channels are 48,000 frames. Starting from that mark leaves out what was said
// before the press.
TEST(AdoptCapture, StreamsOnlyWhatIsSaidAfterThePress) {
    FlowFixture f;
    f.give_capture(48000, 2);
    f.append(tone(2.0f, 48000));
    set_phase(f.state, Phase::Recording);
    // The run takes the window in front at the press as its target, so this has to be set before
    // the event.
    f.windows().front = platform::WindowId{3};
    handle_daemon_event(f.state, ToggleStream{});

    ASSERT_TRUE(f.state.streaming);
    EXPECT_EQ(f.state.streaming->stream_mark, 48000u);
    EXPECT_EQ(f.state.streaming->stream_window, platform::WindowId{3});
    EXPECT_EQ(f.state.streaming->streamed_text, "");
    EXPECT_TRUE(f.state.capture);
    EXPECT_TRUE(f.status().streaming);
    EXPECT_EQ(f.status().phase, Phase::Recording);
    EXPECT_NE(f.log().find("streaming adopted the current capture"), std::string::npos);
}

}  // namespace
}  // namespace parlow
