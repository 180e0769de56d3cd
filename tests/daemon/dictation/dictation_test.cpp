// Dictation through the protocol of a real daemon running headless: its
// clipboard lives in memory and it has no paste tool.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <regex>
#include <thread>

#include "audio/wav.hpp"
#include "daemon/requests.hpp"
#include "support/daemon_process.hpp"
#include "support/fake_curl.hpp"
#include "support/flow_fixture.hpp"
#include "support/pulse_server.hpp"
#include "support/real_runtime.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using test::contains;
using test::count_of;
using namespace std::chrono_literals;
using test::DaemonProcess;
using test::eventually;
using test::joined;
using test::silence;
using test::tone;
using test::vendor_runtime;

constexpr const char* kFakeText = "hello from the fake model";

// The fixture model's clip: one "hello" per burst, each followed by `gap`.
std::vector<float> bursts(int count, double gap = 0.5) {
    return test::burst_clip(count, 0.3, gap);
}

// Each test calls start() once, or again after stopping the first daemon, and then drives it
// through send(). The phase, text and log change in another process, so positive checks poll with
// phase_becomes(), logged() or eventually(). A check that something did not happen has nothing to
// poll for, so such tests sleep briefly first.
class Dictation : public ::testing::Test {
  protected:
    // A daemon with this config.toml and, when given, this clip as its microphone.
    DaemonProcess& start(std::string config, const std::vector<float>& clip = {},
                         test::EnvChanges env = {}, bool fake_model = true) {
        // Quiet unless a test is about the cues.
        std::string quiet = contains(config, "tones =") ? "" : "tones = false\n";
        // The config has to be on disk before the daemon is launched below. The extra line goes in
        // front because a top-level TOML key placed after a table header would belong to that
        // table.
        test::write_text(dir / "config" / "parlow-voice" / "config.toml", quiet + config);
        if (!clip.empty()) {
            fs::path wav = dir / "clip.wav";
            // At 16000 samples a second the length of the vector sets the clip length the daemon
            // reports: tone(1.0f) shows up as "fake audio (1.00s)".
            EXPECT_TRUE(write_wav(wav, clip, 16000));
            env.emplace_back("PARLOW_VOICE_FAKE_AUDIO", wav.string());
        }
        // emplace() destroys a daemon from an earlier start() before it builds the new one, so
        // references returned earlier dangle from here on. env is moved away, so every variable
        // must have been added by now.
        daemon_.emplace(dir.path(), DaemonProcess::Options{"parlow-voice-daemon", std::move(env),
                                                           fake_model, false});
        // EXPECT rather than ASSERT, because the fatal form needs a function that returns void. A
        // daemon that never gets ready is therefore reported here, and the test still runs on with
        // it.
        EXPECT_TRUE(daemon_->wait_ready()) << daemon_->err();
        return *daemon_;
    }

    // Compares the whole reply, trailing newline included, so a refused command fails at once. The
    // reply is not taken as proof of the new phase: the tests wait for that separately before they
    // send the next command.
    void send(std::string_view cmd) {
        auto answer = daemon_->talk(daemon_->request(cmd));
        EXPECT_EQ(answer.bytes, "{\"ok\":true,\"app\":\"parlow-voice\",\"protocol\":1}\n");
    }
    // Polling sees only the phase at the moment it asks, so a phase that passes quickly can be
    // missed. Tests that wait for "decoding" therefore make the fake decoder slow.
    bool phase_becomes(std::string_view phase, std::chrono::milliseconds limit = 10s) {
        return eventually([&] { return daemon_->status().phase == phase; }, limit);
    }
    // Searches the whole log, not just what was added since the last command. A line that an
    // earlier step already wrote satisfies it at once, so use it for the first occurrence and
    // count_of() for repeats.
    bool logged(std::string_view line, std::chrono::milliseconds limit = 10s) {
        return eventually([&] { return contains(daemon_->log(), line); }, limit);
    }
    // Without the recursive option fs::copy takes the files directly inside the folder and leaves
    // out subfolders. It throws when a target file already exists, so a test can copy each fixture
    // only once.
    fs::path model_copy(std::string_view which) {
        fs::path copy = dir / std::string(which);
        fs::copy(fs::path(PARLOW_FIXTURES_DIR) / which, copy);
        return copy;
    }

    // Declared before daemon_ so that it is destroyed after it: the daemon's folder outlives the
    // process object that uses it.
    test::TempDir dir;
    std::optional<DaemonProcess> daemon_;
};

class BatchDictation : public Dictation, public ::testing::WithParamInterface<bool> {};

TEST_P(BatchDictation, IsDeliveredAndRecordedWhenHistoryIsOn) {
    bool history = GetParam();
    {
        // The slow decoder keeps the "decoding" phase long enough for the polling below to catch
        // it.
        DaemonProcess& daemon = start(history ? "history = true\n" : "", tone(1.0f),
                                      {{"PARLOW_VOICE_FAKE_DECODE", "slow"}});
        send("toggle");
        // Toggle starts or stops depending on the current state, so the second one may go out only
        // once the first has taken effect.
        ASSERT_TRUE(phase_becomes("recording"));
        EXPECT_EQ(daemon.status().device, "fake audio (1.00s)");
        send("toggle");
        ASSERT_TRUE(phase_becomes("decoding"));
        ASSERT_TRUE(phase_becomes("idle"));

        Reply status = daemon.status();
        EXPECT_EQ(status.text, kFakeText);
        // Copying without pasting still counts as a delivery: the missing paste tool is announced
        // in the log but sets no error. A streaming session treats the same lack as an error and
        // stops.
        EXPECT_FALSE(status.last_error);
        ASSERT_TRUE(status.timings);
        // The decode time is compared exactly, while the total only has to reach 400 ms, so the
        // total cannot simply repeat the decode figure.
        EXPECT_EQ(status.timings->decode_ms, 20.0f);
        EXPECT_TRUE(status.timings->copy_ms);
        EXPECT_TRUE(status.timings->paste_ms);
        EXPECT_GE(status.timings->total_ms, 400.0f);

        std::string log = daemon.log();
        EXPECT_TRUE(contains(log, "recording on fake audio (1.00s)\n")) << log;
        EXPECT_TRUE(contains(log, "capture 1.0s rms 0.2121\n")) << log;
        EXPECT_TRUE(contains(log,
                             "Transcript copied: No paste tool available: this session has no "
                             "desktop\n"))
            << log;
        // 25 is the length of kFakeText, so changing that text breaks this line and the other
        // "delivered 25 chars" checks. Copy, paste and total times vary from run to run and are
        // matched only as digits.
        EXPECT_TRUE(
            std::regex_search(log, std::regex("delivered 25 chars \u00b7 decode 20 ms \u00b7 "
                                              "copy \\d+ ms \u00b7 paste \\d+ ms \u00b7 "
                                              "total \\d+ ms\n")))
            << log;
        fs::path rows = daemon.data_dir() / "history.tsv";
        if (history) {
            // regex_match must cover the entire file, so this also proves there is exactly one
            // row: digits, a tab, the text and a newline. A second row or a header would fail.
            EXPECT_TRUE(std::regex_match(test::read_text(rows),
                                         std::regex("\\d+\thello from the fake model\n")));
        } else {
            // With history off the file must not exist at all; an empty one would fail too.
            EXPECT_FALSE(fs::exists(rows));
        }
    }
}

// Bool() yields false and true, so the test body runs once without history and once with it.
INSTANTIATE_TEST_SUITE_P(History, BatchDictation, ::testing::Bool());

TEST_F(Dictation, AShortClipIsNotDecoded) {
    DaemonProcess& daemon = start("", tone(0.2f));
    send("toggle");
    ASSERT_TRUE(phase_becomes("recording"));
    send("toggle");
    ASSERT_TRUE(phase_becomes("idle"));
    // Leaves time for a decode that should not have been started to show up in the status or the
    // log.
    std::this_thread::sleep_for(200ms);
    Reply status = daemon.status();
    EXPECT_FALSE(status.text);
    EXPECT_FALSE(status.timings);
    EXPECT_FALSE(contains(daemon.log(), "capture ")) << daemon.log();
}

TEST_F(Dictation, TheTimeLimitEndsAndDeliversTheRecording) {
    // The clip is longer than the limit, and no second toggle is sent: the limit alone has to end
    // the recording and start the decode.
    DaemonProcess& daemon = start("max_seconds = 1.0\n", tone(3.0f));
    send("toggle");
    ASSERT_TRUE(logged("capture reached the 1s limit; stopping"));
    ASSERT_TRUE(eventually([&] { return daemon.status().text == kFakeText; }));
    // The status holds the text before the delivery is logged.
    ASSERT_TRUE(logged("delivered 25 chars"));
    // The fake microphone hands over its whole clip, so the capture is logged as 3.0 s although
    // the limit was 1 s.
    EXPECT_TRUE(contains(daemon.log(), "capture 3.0s")) << daemon.log();
    EXPECT_EQ(daemon.status().phase, "idle");
}

// A snippet can make a transcript longer than the client takes in one reply;
// so can a configuration error that quotes a long line. The status answers
// all the same, with the cut marked.
TEST_F(Dictation, TheStatusAnswersAfterLongTextsWithTheCutMarked) {
    // The snippet's trigger is the fake model's whole transcript, so the delivered text is these
    // 300,000 characters. The log line with the full count shows that delivery is not cut, only
    // the status reply is.
    std::string long_text(300'000, 'w');
    DaemonProcess& daemon = start(
        "snippets = [{ trigger = \"hello from the fake model\", text = \"" + long_text + "\" }]\n",
        tone(1.0f));
    send("toggle");
    ASSERT_TRUE(phase_becomes("recording"));
    send("toggle");
    ASSERT_TRUE(logged("delivered 300000 chars"));
    Reply status = daemon.status();
    ASSERT_TRUE(status.text);
    EXPECT_TRUE(status.text->starts_with("wwww"));
    // The marker has to be the very end of the text and follow a "w", so the cut falls inside the
    // long run and nothing comes after the marker.
    EXPECT_TRUE(status.text->ends_with("w" + std::string(kCutMarker)));

    // The closing quote is left out on purpose: the unterminated string is a parse error whose
    // message quotes the 70,000-character line. The running daemon has to pick up the changed file
    // by itself, without a restart.
    test::write_text(daemon.config_file(), "paste = \"" + std::string(70'000, 'p') + "\n");
    ASSERT_TRUE(eventually([&] { return daemon.status().config_error.has_value(); }));
    // Runs the real command-line client against the same folder, since the limit on the reply size
    // is the client's. The config error and the long transcript are both still present, so one
    // reply has to carry the two.
    ProcessResult cli = test::run_program("parlow-voice", {"status"}, test::daemon_env(dir.path()));
    EXPECT_EQ(cli.exit_code, 0) << cli.err;
    EXPECT_TRUE(contains(cli.out, "config: parse ")) << cli.out.substr(0, 200);
    EXPECT_TRUE(contains(cli.out, std::string(kCutMarker) + "\n")) << cli.out.size();
    EXPECT_TRUE(contains(cli.out, "last: wwww")) << cli.out.size();
}

TEST_F(Dictation, StreamingWithoutAPasteToolStopsWithOneTrueNotice) {
    DaemonProcess& daemon = start("stream_online = false\nstream_seconds = 1.0\n", tone(4.0f));
    send("toggle-stream");
    ASSERT_TRUE(
        logged("Streaming stopped: No paste tool available: this session has no desktop\n"));
    // No second toggle-stream is sent: the failed paste has to end the session on its own.
    ASSERT_TRUE(phase_becomes("idle"));
    // A 4 s clip cut at about 1 s holds several chunks. The wait gives later ones the chance to
    // raise a second notice, which the count below would catch.
    std::this_thread::sleep_for(300ms);
    std::string log = daemon.log();
    EXPECT_EQ(count_of(log, "Streaming stopped"), 1u) << log;
    EXPECT_FALSE(contains(log, "did not transcribe")) << log;
    EXPECT_EQ(daemon.status().last_error, "no paste tool");
}

TEST_F(Dictation, AStaleTranscriptIsDropped) {
    DaemonProcess& daemon = start("", tone(1.0f), {{"PARLOW_VOICE_FAKE_DECODE", "slow"}});
    send("toggle");
    ASSERT_TRUE(phase_becomes("recording"));
    send("toggle");
    ASSERT_TRUE(phase_becomes("decoding"));
    // A new recording while the first clip decodes.
    send("toggle");
    ASSERT_TRUE(phase_becomes("recording"));
    // Long enough for the first clip's slow decode to finish while the second recording runs. Its
    // result must neither change the phase nor appear as text.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(daemon.status().phase, "recording");
    EXPECT_FALSE(daemon.status().text);

    send("toggle");
    ASSERT_TRUE(eventually([&] { return daemon.status().text == kFakeText; }));
    // Two clips were recorded but only the second may be delivered. The pause lets its log line
    // arrive, and a wrongly kept first one as well, before they are counted.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(count_of(daemon.log(), "delivered "), 1u) << daemon.log();
}

TEST_F(Dictation, AFailedDecodeIsReportedAndTheNextOneWorks) {
    DaemonProcess& daemon = start("", tone(1.0f), {{"PARLOW_VOICE_FAKE_DECODE", "panic"}});
    send("toggle");
    ASSERT_TRUE(phase_becomes("recording"));
    send("toggle");
    ASSERT_TRUE(eventually([&] { return daemon.status().last_error.has_value(); }));
    EXPECT_EQ(daemon.status().last_error, "the decoder panicked: fake decoder panic");
    EXPECT_EQ(daemon.status().phase, "idle");
    EXPECT_TRUE(contains(daemon.log(), "failed: the decoder panicked: fake decoder panic\n"));
    // The crash record goes through the panic hook; the daemon answers on.
    EXPECT_TRUE(contains(daemon.log(), "] panic: fake decoder panic (thread 'decoder')\n"))
        << daemon.log();

    // Same daemon and same environment: the fake decoder panics on its first decode only, so this
    // round shows that the decoder thread is usable again after a panic.
    send("toggle");
    ASSERT_TRUE(phase_becomes("recording"));
    send("toggle");
    // The text is shown before the delivery ends and the error is cleared.
    ASSERT_TRUE(eventually([&] {
        auto status = daemon.status();
        return status.text == kFakeText && !status.last_error;
    }));
}

TEST_F(Dictation, SpokenCommands) {
    {
        // The variable replaces the fake model's transcript, which makes the daemon hear a command
        // instead of text. The reference lives in its own block because the second start() below
        // replaces the daemon it points to.
        DaemonProcess& daemon =
            start("", tone(1.0f), {{"PARLOW_VOICE_FAKE_MODEL", "scratch that"}});
        send("toggle");
        ASSERT_TRUE(phase_becomes("recording"));
        send("toggle");
        ASSERT_TRUE(logged("Discarded: Nothing was pasted"));
        EXPECT_TRUE(contains(daemon.log(), "command: discard\n"));
        ASSERT_TRUE(phase_becomes("idle"));
        EXPECT_FALSE(daemon.status().text);
        // The second daemon uses the same folder, so the first has to be gone before it starts.
        daemon.stop();
    }
    DaemonProcess& daemon = start("", tone(1.0f), {{"PARLOW_VOICE_FAKE_MODEL", "quit parlow"}});
    send("toggle");
    ASSERT_TRUE(phase_becomes("recording"));
    send("toggle");
    // There is no phase to wait for, because the process itself ends. Exit code 0 tells an orderly
    // quit from a crash, and the log can still be read afterwards.
    EXPECT_EQ(daemon.wait_exit(10s), 0);
    EXPECT_TRUE(contains(daemon.log(), "command: quit\n")) << daemon.log();
}

TEST_F(Dictation, OnlineStreamingWithoutAStreamingModelUsesPhraseChunks) {
    // The model folder is looked at once the runtime has loaded.
    PV_NEEDS_RUNTIME();
    // The folder exists but is empty, so the fallback message names a missing model file.
    fs::path no_model = dir / "no-streaming-model";
    fs::create_directories(no_model);
    DaemonProcess& daemon =
        start("stream_online = true\nhistory = true\n", joined({tone(3.0f), silence(0.5f)}),
              {{"PARLOW_VOICE_STREAMING_MODEL_DIR", no_model.string()},
               {"PARLOW_VOICE_FAKE_DELIVERY", "1"}});
    send("toggle-stream");
    ASSERT_TRUE(logged("streamed (fake delivery)"));
    std::string log = daemon.log();
    EXPECT_TRUE(contains(log, "recording on fake audio (3.50s) (streaming)")) << log;
    EXPECT_TRUE(contains(log,
                         "streaming model unavailable; using phrase chunks instead: missing "
                         "streaming model file "))
        << log;
    // Text has been delivered while the session is still recording: the end of the fake clip does
    // not end a stream, only the next toggle-stream does.
    Reply status = daemon.status();
    EXPECT_EQ(status.text, kFakeText);
    EXPECT_EQ(status.streaming, true);
    EXPECT_EQ(status.phase, "recording");

    send("toggle-stream");
    ASSERT_TRUE(phase_becomes("idle"));
    EXPECT_EQ(daemon.status().streaming, false);
    EXPECT_TRUE(std::regex_match(test::read_text(daemon.data_dir() / "history.tsv"),
                                 std::regex("\\d+\thello from the fake model\n")));
}

// A microphone on a private sound server that says what the test gives it, in
// real time, and silence before and after.
class SpokenMicrophone {
  public:
    // The order matters: the module must be loaded before the feeder starts, because the feeder's
    // non-blocking open of the FIFO needs the server as its reader.
    explicit SpokenMicrophone(test::PulseServer& server) : fifo_(dir_ / "mic.fifo") {
        server.load_module(
            "module-pipe-source",
            {"source_name=parlow_dictation", "file=" + fifo_.string(), "format=s16le", "rate=16000",
             "channels=1", "source_properties=device.description=ParlowDictationMic"});
        feeder_ = std::jthread([this](std::stop_token stop) { feed(stop); });
    }
    // Only queues the samples and returns at once; the feeder plays them in real time. Clips from
    // several calls follow each other without a gap.
    void say(const std::vector<float>& clip) {
        std::lock_guard lock(mutex_);
        queued_.insert(queued_.end(), clip.begin(), clip.end());
    }

  private:
    void feed(const std::stop_token& stop) {
        // Opening a FIFO for writing without blocking fails at once when nobody reads it. A
        // blocking open could hang where the stop request is never looked at, and the destructor
        // would then wait for the thread forever.
        int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        auto start = std::chrono::steady_clock::now();
        // Counts samples produced since the start, silence included. Comparing it with elapsed
        // time, instead of adding a fixed amount per round, lets a late wake-up catch up without
        // drift.
        uint64_t made = 0;
        std::vector<int16_t> pending;
        while (!stop.stop_requested()) {
            double ahead =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() +
                0.02;
            {
                std::lock_guard lock(mutex_);
                // The target runs 20 ms ahead of the clock: 320 samples at the start, 16,320 after
                // one second. An empty queue yields zeros, so the stream never pauses between
                // phrases.
                for (auto target = static_cast<uint64_t>(ahead * 16000); made < target; ++made) {
                    float value = 0.0f;
                    if (!queued_.empty()) {
                        value = queued_.front();
                        queued_.pop_front();
                    }
                    // Expects values from -1 to 1: 1.0 becomes 32767 and 0.5 becomes 16384. Larger
                    // ones would not fit into 16 bits.
                    pending.push_back(static_cast<int16_t>(std::lround(value * 32767.0f)));
                }
            }
            // When the pipe is full the write fails without blocking, and the samples stay in
            // pending for the next round.
            ssize_t n = write(fd, pending.data(), pending.size() * sizeof(int16_t));
            if (n > 0) {
                // write() counts bytes and the vector counts samples: 640 bytes written remove 320
                // samples. After a partial write the rest keeps its place at the front.
                pending.erase(pending.begin(),
                              pending.begin() + n / static_cast<ssize_t>(sizeof(int16_t)));
            }
            std::this_thread::sleep_for(5ms);
        }
        close(fd);
    }

    test::TempDir dir_;
    fs::path fifo_;
    std::mutex mutex_;
    std::deque<float> queued_;
    // Declared last so that it is destroyed first: the jthread asks feed() to stop and joins it
    // while the queue, the mutex and the path still exist.
    std::jthread feeder_;
};

// Covers the real audio path with a real recogniser: no clip is passed to start(), and the device
// is chosen by the microphone's description. Each burst carries its own gap, so both pauses
// between phrases last 2.5 s: 2.5 after the first word, and 0.2 + 2.3 after the second phrase.
TEST_F(Dictation, PhraseChunksArePastedInOrderAndRecordedOnce) {
    PV_NEEDS_RUNTIME();
    test::PulseServer server;
    SpokenMicrophone microphone(server);
    test::FakeCurl curl;
    curl.answer("", "curl: (6) Could not resolve host", 6);
    test::EnvChanges env = server.client_env();
    env.emplace_back("PARLOW_VOICE_MODEL_DIR", model_copy("batch").string());
    env.emplace_back("PARLOW_VOICE_FAKE_DELIVERY", "1");
    env.emplace_back("PARLOW_VOICE_SHERPA_DIR", std::nullopt);
    DaemonProcess& daemon = start(
        "device = \"ParlowDictationMic\"\nstream_seconds = 1.0\ncleanup = false\nhistory = true\n",
        {}, std::move(env), false);

    send("toggle-stream");
    // The feeder plays queued speech whether or not anyone records, so speaking before this point
    // would lose the first words.
    ASSERT_TRUE(phase_becomes("recording")) << daemon.err();
    // Phrases of one, two and three words, each shorter than a forced cut;
    // inside a phrase the gaps are too short to count as a pause. The pauses
    // between them are long, so a sound server that delivers in bursts on a
    // busy machine still leaves a quiet pass in each.
    microphone.say(joined({silence(0.3f), bursts(1, 2.5f), bursts(2, 0.2f), silence(2.3f),
                           bursts(3, 0.2f), silence(1.5f)}));
    std::vector<std::string> seen;
    eventually(
        [&] {
            auto text = daemon.status().text;
            // The status holds only the latest phrase, so a new one is noticed by its text being
            // different. That is why the phrases have one, two and three words: two equal ones in
            // a row would count as one.
            if (text && (seen.empty() || seen.back() != *text)) {
                seen.push_back(*text);
            }
            return seen.size() >= 3;
        },
        60s);
    // Sent even if the wait above ran out. The comparison of seen below then shows which phrases
    // arrived.
    send("toggle-stream");
    ASSERT_TRUE(phase_becomes("idle"));

    EXPECT_EQ(seen, (std::vector<std::string>{"hello", "hello hello", "hello hello hello"}))
        << daemon.log();
    EXPECT_EQ(count_of(daemon.log(), "streamed (fake delivery)"), 3u)
        << daemon.log() << test::read_text(daemon.data_dir() / "history.tsv");
    // The three phrases, 1 + 2 + 3 words, end up as six words in a single row: history records the
    // session, not each chunk.
    EXPECT_TRUE(std::regex_match(test::read_text(daemon.data_dir() / "history.tsv"),
                                 std::regex("\\d+\thello hello hello hello hello hello\n")));
}

TEST_F(Dictation, CuesSoundThroughTheSessionsSoundServer) {
    test::PulseServer server;
    DaemonProcess& daemon = start("tones = true\n", tone(1.0f), server.client_env());
    send("toggle");
    ASSERT_TRUE(phase_becomes("recording"));
    ASSERT_TRUE(eventually(
        [&] {
            // The cue is detected by the client name the daemon registers with the private server,
            // not by listening to the sound.
            return contains(server.pactl({"list", "clients"}), "\"Parlow Voice\"");
        },
        10s))
        << "the start cue never reached the sound server";
    send("toggle");
    ASSERT_TRUE(phase_becomes("idle"));
    EXPECT_FALSE(contains(daemon.err(), "cue: ")) << daemon.err();
}

TEST_F(Dictation, ACueWithoutASoundServerSaysWhy) {
    // The silent stand-in player would only say that there is no sound output.
    DaemonProcess& daemon = start("tones = true\n", tone(1.0f),
                                  {{"PULSE_SERVER", "unix:" + (dir / "no-server").string()}});
    send("toggle");
    ASSERT_TRUE(eventually([&] { return contains(daemon.err(), "cue: could not play "); }))
        << daemon.err();
    EXPECT_FALSE(contains(daemon.err(), "no sound output")) << daemon.err();
}

TEST_F(Dictation, TheRealRecogniserTranscribesTheBurstClip) {
    PV_NEEDS_RUNTIME();
    test::FakeCurl curl;
    curl.answer("", "curl: (6) Could not resolve host", 6);
    DaemonProcess& daemon = start("cleanup = false\n", bursts(3),
                                  {{"PARLOW_VOICE_MODEL_DIR", model_copy("batch").string()},
                                   {"PARLOW_VOICE_SHERPA_DIR", std::nullopt}},
                                  false);
    send("toggle");
    ASSERT_TRUE(phase_becomes("recording"));
    send("toggle");
    // The real model gets 30 s instead of the default limit, as its speed depends on the machine.
    ASSERT_TRUE(eventually([&] { return daemon.status().text.has_value(); }, 30s)) << daemon.log();
    EXPECT_EQ(daemon.status().text, "hello hello hello");
    // The status holds the text before the delivery's log line is written.
    EXPECT_TRUE(eventually([&] { return contains(daemon.log(), "delivered 17 chars"); }))
        << daemon.log();
}

TEST_F(Dictation, TheStreamingRecogniserPastesTheStreamingClip) {
    PV_NEEDS_RUNTIME();
    DaemonProcess& daemon =
        start("stream_online = true\nhistory = true\ncleanup = false\n",
              joined({bursts(3), silence(1.5f)}),
              {{"PARLOW_VOICE_STREAMING_MODEL_DIR", model_copy("streaming").string()},
               {"PARLOW_VOICE_SHERPA_DIR", std::nullopt},
               {"PARLOW_VOICE_FAKE_DELIVERY", "1"}});
    send("toggle-stream");
    ASSERT_TRUE(logged("streamed (fake delivery)", 30s)) << daemon.log();
    EXPECT_TRUE(contains(daemon.log(), "streaming model ")) << daemon.log();
    // The first delivery already holds all three words, so the 0.5 s gaps between bursts do not
    // split the phrase. The silence after the last burst, 0.5 + 1.5 = 2 s, is what lets it end
    // while the stream is still on.
    EXPECT_EQ(daemon.status().text, "Hello hello hello") << daemon.log();
    send("toggle-stream");
    ASSERT_TRUE(phase_becomes("idle"));
    EXPECT_TRUE(std::regex_match(test::read_text(daemon.data_dir() / "history.tsv"),
                                 std::regex("\\d+\tHello hello hello\n")));
}

}  // namespace
}  // namespace parlow
