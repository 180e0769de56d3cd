/*
 * Runs streaming dictation on the real runtime, from captured samples to pasted text.
 * OnlineFixture puts the state in the middle of a recording, start() creates the recognizer, and
 * speak() then alternates between appending audio and running one streaming tick. Text comes out
 * as clipboard writes, which pasted() joins in order, so a lost or repeated word shows up in the
 * comparison.
 */
#include <gtest/gtest.h>

#include "daemon/flow.hpp"
#include "daemon/streaming.hpp"
#include "support/flow_fixture.hpp"
#include "support/real_runtime.hpp"

namespace parlow {
namespace {

using test::joined;
using test::silence;
using test::tone;
using test::vendor_runtime;

// Streaming dictation with the fixture's streaming model, fed as a capture
// would be: a tenth of a second per quiet pass.
struct OnlineFixture : test::FlowFixture {
    OnlineFixture() {
        model = home.root() / "streaming-model";
        fs::copy(fs::path(PARLOW_FIXTURES_DIR) / "streaming", model);
        env.set("PARLOW_VOICE_STREAMING_MODEL_DIR", model.string());
        env.unset("PARLOW_VOICE_SHERPA_DIR");
        give_capture();
        // The session is opened by hand, as no start command runs here. The tests read it through
        // the optional, which must therefore be filled.
        state.streaming.emplace().stream_window = platform::WindowId{7};
        state.config.stream_online = true;
        set_phase(state, Phase::Recording);
    }
    // Reports the error itself and returns a bool, so that the caller can end the test with
    // ASSERT_TRUE.
    bool start() {
        auto created = create_streaming_recognizer(state);
        EXPECT_TRUE(created) << created.error().format_line();
        return created.has_value();
    }
    void speak(const std::vector<float>& audio) {
        // The last piece may be shorter: 4000 samples go in as 1600, 1600 and 800, with a tick
        // after each.
        for (size_t at = 0; at < audio.size(); at += 1600) {
            size_t end = std::min(audio.size(), at + 1600);
            append(std::vector<float>(audio.begin() + static_cast<ptrdiff_t>(at),
                                      audio.begin() + static_cast<ptrdiff_t>(end)));
            streaming_tick(state);
        }
    }
    std::string pasted() const {
        std::string all;
        for (const auto& piece : desktop->clipboard_.writes) {
            all += piece;
        }
        return all;
    }

    test::ScopedEnv env;
    fs::path model;
};

// Bursts of the fixture's one word, 0.5 s apart, the last followed by `tail`.
std::vector<float> bursts(int count, float tail = 0.5f) {
    // For example, bursts(3, 0.3f) lasts 0.2 + 3 * 0.3 + 2 * 0.5 + 0.3 = 2.4 s.
    std::vector<float> clip = silence(0.2f);
    for (int i = 0; i < count; ++i) {
        clip = joined({clip, tone(0.3f), silence(i + 1 < count ? 0.5f : tail)});
    }
    return clip;
}

TEST(OnlineStreaming, PastesPhraseByPhraseAtEndpoints) {
    PV_NEEDS_RUNTIME();
    OnlineFixture f;
    ASSERT_TRUE(f.start());
    EXPECT_NE(f.log().find("streaming model " + f.model.string()), std::string::npos);

    // The clip ends in 0.5 + 1.5 = 2 s of silence, enough for an endpoint, while the 0.5 s between
    // bursts is not.
    f.speak(joined({bursts(3), silence(1.5f)}));
    EXPECT_EQ(f.pasted(), "Hello hello hello ");
    EXPECT_EQ(f.state.streaming->pasted_text, "");
    EXPECT_EQ(f.state.streaming->partial_text, "");

    f.speak(joined({bursts(2), silence(1.5f)}));
    EXPECT_EQ(f.pasted(), "Hello hello hello Hello hello ");
    EXPECT_EQ(f.state.streaming->streamed_text, "Hello hello hello Hello hello ");
    // Shows that the endpoints ended both phrases, not the length limit.
    EXPECT_EQ(f.log().find("handed off"), std::string::npos);
    EXPECT_EQ(f.status().phase, Phase::Recording);
}

TEST(OnlineStreaming, ALongPhraseIsHandedOff) {
    PV_NEEDS_RUNTIME();
    struct Case {
        const char* name;
        std::vector<float> audio;
        const char* logged;
    };
    // With 2 s segments, the first tone is past the limit at 2.2 s and is handed off in the pause
    // that follows. The second never pauses, so it is cut at 1.5 * 2.0 = 3.0 s, before it ends at
    // 3.2 s.
    const Case cases[] = {
        {"at a pause past the segment length", joined({tone(2.2f), silence(0.4f)}),
         "streaming: handed off after 2.5s without an endpoint"},
        {"forced at one and a half segments", tone(3.2f),
         "streaming: handed off after 3.0s without an endpoint"},
    };
    for (const auto& c : cases) {
        OnlineFixture f;
        f.state.config.stream_segment_seconds = 2.0f;
        ASSERT_TRUE(f.start());
        f.speak(c.audio);
        EXPECT_NE(f.log().find(c.logged), std::string::npos) << c.name << "\n" << f.log();
        EXPECT_EQ(f.pasted(), "Hello ") << c.name;
    }
}

TEST(OnlineStreaming, StopPastesTheLastWordsAndKeepsTheRun) {
    PV_NEEDS_RUNTIME();
    OnlineFixture f;
    f.state.config.history = true;
    ASSERT_TRUE(f.start());
    f.speak(bursts(3, 0.3f));
    std::string before = f.pasted();
    // A precondition: had an endpoint come already, the stop would have no words left to paste.
    ASSERT_NE(before, "Hello hello hello ") << "the phrase ended before the stop";

    ASSERT_TRUE(stop_streaming(f.state));
    EXPECT_EQ(f.pasted(), "Hello hello hello");
    // The last piece carries no blank after it.
    EXPECT_EQ(f.clipboard().content->back(), 'o');
    EXPECT_EQ(f.history(), (std::vector<std::string>{"Hello hello hello"}));
    EXPECT_FALSE(f.state.streaming);
    EXPECT_FALSE(f.state.capture);
    EXPECT_EQ(f.status().phase, Phase::Idle);
}

TEST(OnlineStreaming, RevisedFinalWordsAreNotPasted) {
    PV_NEEDS_RUNTIME();
    OnlineFixture f;
    ASSERT_TRUE(f.start());
    f.speak(bursts(2, 0.3f));
    // Pretends other words were pasted before. The final text does not continue them, so the stop
    // must succeed without writing anything.
    f.state.streaming->pasted_text = "Goodbye";
    auto writes = f.clipboard().writes.size();
    ASSERT_TRUE(stop_streaming(f.state));
    EXPECT_EQ(f.clipboard().writes.size(), writes);
    EXPECT_NE(f.log().find("Streaming stopped: The final words were revised and not pasted"),
              std::string::npos);
}

TEST(OnlineStreaming, AMissingModelFileIsNamed) {
    PV_NEEDS_RUNTIME();
    OnlineFixture f;
    fs::remove(f.model / "tokens.txt");
    auto created = create_streaming_recognizer(f.state);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().format_line(),
              "missing streaming model file " + (f.model / "tokens.txt").string());
    EXPECT_FALSE(f.state.streaming->online);
}

}  // namespace
}  // namespace parlow
