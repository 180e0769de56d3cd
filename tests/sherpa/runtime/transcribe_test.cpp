// parlow-voice transcribe with the real runtime and the fixture model.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include "audio/wav.hpp"
#include "support/real_runtime.hpp"

namespace parlow::test {
namespace {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Each test runs the built program as a separate process and judges it by exit code, standard
// output and standard error. The clips, the configuration and the private folders live in one
// temporary directory per test.
class Transcribe : public ::testing::Test {
  protected:
    // Checked here for the whole suite: a skip or a fatal failure in SetUp keeps gtest from
    // running the test body.
    void SetUp() override { PV_NEEDS_RUNTIME(); }

    // The program's environment: private folders, the fixture model and this
    // configuration. By default the repeat collapse is off, which would
    // otherwise shorten the fixture's "hello hello hello".
    Env env(const std::string& config = "cleanup = false\n", fs::path model = {}) {
        Env vars = isolated_env(dir_.path());
        vars.emplace_back("PARLOW_VOICE_MODEL_DIR",
                          (model.empty() ? fixture_batch_model() : model).string());
        vars.emplace_back("PARLOW_VOICE_SHERPA_DIR", std::nullopt);
        // There is one config.toml per test and each call overwrites it, so an environment made
        // earlier also reads the newest configuration.
        write_text(dir_ / "config.toml", config);
        vars.emplace_back("PARLOW_VOICE_CONFIG", (dir_ / "config.toml").string());
        return vars;
    }

    // Numbers its files from clip-1.wav, so several clips of one test can exist side by side. The
    // rate is handed to the writer along with the samples, so the samples must already be at that
    // rate.
    fs::path wav(const std::vector<float>& samples, uint32_t rate = 16000) {
        fs::path path = dir_ / ("clip-" + std::to_string(++clips_) + ".wav");
        auto written = write_wav(path, samples, rate);
        EXPECT_TRUE(written) << written.error().format_line();
        return path;
    }

    TempDir dir_;
    int clips_ = 0;
};

// words(2) is "hello hello" and words(0) is empty; there is no blank at either end.
std::string words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += i == 0 ? "hello" : " hello";
    }
    return text;
}

TEST_F(Transcribe, PrintsTheTextAndASummaryOnStandardError) {
    struct Case {
        const char* name;
        std::vector<float> clip;
        uint32_t rate;
        std::vector<std::string> options;
        std::string text;
        std::string runs;
    };
    // The last column is the number of runs the summary must report; a repeat count of 0 still
    // decodes once and so gives "1".
    const Case cases[] = {
        {"three bursts", burst_clip(3), 16000, {}, "hello hello hello", "1"},
        {"resampled from 48 kHz",
         burst_clip(3, 0.3, 0.5, 0.25, 48000),
         48000,
         {},
         "hello hello hello",
         "1"},
        {"repeat 0 decodes once", burst_clip(2), 16000, {"--repeat", "0"}, "hello hello", "1"},
        {"silence prints an empty line",
         std::vector<float>(48000, 0.0f),
         16000,
         {"--repeat", "3"},
         "",
         "3"},
    };
    // Has to match all of standard error, including the newline, so one stray warning fails the
    // test. The only captured group is the run count after "of".
    const std::regex summary(
        R"(audio \d+\.\d\ds · 1 chunk\(s\) · prepare \d+\.\d{3}s · load \d+\.\d{3}s · )"
        R"(decode \d+\.\d{3}s \(min \d+\.\d{3}s · p90 \d+\.\d{3}s · max \d+\.\d{3}s of (\d+)\) · )"
        R"(RTF \d+\.\d{3} · peak \d+ MiB\n)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"transcribe", wav(c.clip, c.rate).string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto result = run_program("parlow-voice", args, env());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, c.text + "\n");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(result.err, match, summary)) << result.err;
        EXPECT_EQ(match[1], c.runs);
    }
}

TEST_F(Transcribe, JsonGivesOneLineWithSortedKeysAndTheRunStatistics) {
    // Neither count is a sensible number of threads, yet the program must still decode and report
    // the number as it was given.
    for (const char* threads : {"--threads=-5", "--threads=100000"}) {
        SCOPED_TRACE(threads);
        auto result = run_program(
            "parlow-voice",
            {"transcribe", wav(burst_clip(3)).string(), "--json", threads, "--repeat", "10"},
            env());
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
        // The ordered type keeps the keys as printed. The plain json type sorts them itself, which
        // would make the order check below pass for any order.
        auto json = nlohmann::ordered_json::parse(result.out);
        std::vector<std::string> keys;
        for (const auto& [key, value] : json.items()) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"chunks", "gain", "peak_rss_mib", "rtf", "runs",
                                                  "seconds", "summary", "t_decode", "t_load",
                                                  "t_prepare", "text", "threads"}));
        std::vector<std::string> summary_keys;
        for (const auto& [key, value] : json["summary"].items()) {
            summary_keys.push_back(key);
        }
        EXPECT_EQ(summary_keys, (std::vector<std::string>{"max", "median", "min", "p90"}));

        EXPECT_EQ(json["text"], "hello hello hello");
        // "--threads=" is ten characters long, so substr(10) leaves "-5" or "100000".
        EXPECT_EQ(json["threads"].get<int64_t>(), std::stoll(std::string(threads).substr(10)));
        EXPECT_EQ(json["chunks"], 1);
        EXPECT_FLOAT_EQ(json["seconds"].get<float>(),
                        static_cast<float>(burst_clip(3).size()) / 16000.0f);
        std::vector<double> runs = json["runs"].get<std::vector<double>>();
        ASSERT_EQ(runs.size(), 10u);
        // The program may list its runs in any order; sorting lets the statistics be read off by
        // position.
        std::sort(runs.begin(), runs.end());
        EXPECT_EQ(json["summary"]["min"].get<double>(), runs[0]);
        // Of ten runs the median is the fifth smallest, not the mean of the fifth and sixth, and
        // the p90 is the ninth. Each is one of the measured values, so exact comparison works.
        EXPECT_EQ(json["summary"]["median"].get<double>(), runs[4]);
        EXPECT_EQ(json["summary"]["p90"].get<double>(), runs[8]);
        EXPECT_EQ(json["summary"]["max"].get<double>(), runs[9]);
        EXPECT_EQ(json["t_decode"].get<double>(), runs[4]);
        EXPECT_GT(json["peak_rss_mib"].get<int64_t>(), 0);
    }
}

// Thirty bursts at about a second each, pause included, come to roughly 30 s, which does not fit
// into three chunks of 8 s; hence at least four. A word cut or lost at a join would change the
// text.
TEST_F(Transcribe, ALongClipIsSplitAtQuietPointsAndJoined) {
    auto result = run_program("parlow-voice",
                              {"transcribe", wav(burst_clip(30, 0.3, 0.7, 0.0)).string(), "--json"},
                              env("cleanup = false\nchunk_seconds = 8.0\n"));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(json["text"], words(30));
    EXPECT_GE(json["chunks"].get<int>(), 4);
}

TEST_F(Transcribe, TheTextRulesRunButASpokenCommandIsPrintedAsSpoken) {
    // The empty configuration leaves cleanup on, which shortens three words to two. The other two
    // turn it off so that all three words reach their rule. A "discard" command does not act here:
    // the words are printed.
    const std::pair<std::string, std::string> cases[] = {
        {"", "hello hello"},
        {"cleanup = false\n[[replacements]]\nfrom = \"hello\"\nto = \"hi\"\n", "hi hi hi"},
        {"cleanup = false\n[[command_rules]]\nsay = \"hello hello hello\"\naction = "
         "\"discard\"\n",
         "hello hello hello"},
    };
    for (const auto& [config, expected] : cases) {
        SCOPED_TRACE(config);
        auto result =
            run_program("parlow-voice", {"transcribe", wav(burst_clip(3)).string()}, env(config));
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, expected + "\n");
    }
}

TEST_F(Transcribe, FailuresEndWithStatusOneAndSayWhy) {
    TempDir model;
    fs::copy(fixture_batch_model(), model.path(), fs::copy_options::recursive);
    fs::remove(model / "tokens.txt");
    auto missing = run_program("parlow-voice", {"transcribe", wav(burst_clip(1)).string()},
                               env("cleanup = false\n", model.path()));
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Error: missing model file " + (model / "tokens.txt").string() + "\n");

    // The model is intact this time, so only the clip can be at fault. Just the start of the
    // message is compared, as the reason after the path is left open.
    write_text(dir_ / "not.wav", "plain text");
    auto malformed =
        run_program("parlow-voice", {"transcribe", (dir_ / "not.wav").string()}, env());
    EXPECT_EQ(malformed.exit_code, 1);
    EXPECT_TRUE(malformed.err.starts_with("Error: read " + (dir_ / "not.wav").string()))
        << malformed.err;

    Env no_home = env();
    // Takes away the model variables and also the home and data folders, so that a model installed
    // on the machine cannot be found through them.
    for (const char* name :
         {"HOME", "XDG_DATA_HOME", "PARLOW_VOICE_MODEL_DIR", "WALRUS_DICTATE_MODEL_DIR"}) {
        // These come after the values env() gave for the same names, so the test relies on the
        // last entry for a name winning.
        no_home.emplace_back(name, std::nullopt);
    }
    auto no_model =
        run_program("parlow-voice", {"transcribe", wav(burst_clip(1)).string()}, no_home);
    EXPECT_EQ(no_model.exit_code, 1);
    EXPECT_TRUE(
        no_model.err.starts_with("Error: no model directory; set PARLOW_VOICE_MODEL_DIR or run "
                                 "scripts/fetch-model.sh\n\nCaused by:"))
        << no_model.err;
}

}  // namespace
}  // namespace parlow::test
