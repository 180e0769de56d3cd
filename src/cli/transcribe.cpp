/*
 * Transcribes one WAV file and reports the text with timings. The clip is read, brought to the
 * recogniser's rate and gain-adjusted once; the recognizer is loaded once; then only the decode is
 * repeated, so the spread over the runs holds no file or load time. All figures gather in one
 * Report, which is printed either as a JSON line or as plain text with a summary on standard
 * error.
 */
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <thread>
#include <vector>

#include "audio/audio.hpp"
#include "audio/wav.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "config/config.hpp"
#include "core/json_write.hpp"
#include "model/lock.hpp"
#include "sherpa/offline.hpp"
#include "transcript/text.hpp"

namespace parlow::cli {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The value at rank ceil(p * n), counted from 1, of an ascending list.
double percentile(const std::vector<double>& sorted, double p) {
    // Without this an empty list would reach the clamp with an upper bound of 0 below its lower
    // bound of 1.
    if (sorted.empty()) {
        return 0.0;
    }
    auto n = static_cast<double>(sorted.size());
    // Five values at p 0.5 give ceil(2.5) = 3, the middle one; four values at 0.9 give ceil(3.6) =
    // 4, the largest. With an even count the median is the lower of the two middle values, not
    // their mean. The lower bound 1 keeps k - 1 from wrapping when p is 0.
    auto k = static_cast<size_t>(std::clamp(std::ceil(p * n), 1.0, n));
    return sorted[k - 1];
}

uint64_t peak_rss_mib() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss < 0) {
        // 0 stands for "not known"; the report goes out all the same.
        return 0;
    }
    return static_cast<uint64_t>(usage.ru_maxrss) >> 10;  // KiB to MiB
}

// More runtime threads than the machine has only make them wait on each other.
int32_t runtime_threads(int32_t asked) {
    // hardware_concurrency may return 0 when the count is unknown; the request is then kept as it
    // is.
    auto machine = static_cast<int64_t>(std::thread::hardware_concurrency());
    if (machine > 0 && asked > machine) {
        return static_cast<int32_t>(machine);
    }
    return asked;
}

// The figures of one invocation, with times in seconds. `runs` keeps the order in which the
// decodes were made.
struct Report {
    size_t chunks = 0;
    float gain = 1.0f;
    uint64_t peak_mib = 0;
    double rtf = 0.0;
    std::vector<double> runs;
    float seconds = 0.0f;
    double min = 0.0, median = 0.0, p90 = 0.0, max = 0.0;
    double t_load = 0.0, t_prepare = 0.0;
    std::string text;
    int32_t threads = 0;
};

// Keys are written in alphabetical order, inside "summary" too. "t_decode" repeats the median of
// the runs.
std::string json_line(const Report& r) {
    JsonWriter json;
    json.begin_object();
    json.key("chunks").unsigned_number(r.chunks);
    json.key("gain").f32(r.gain);
    json.key("peak_rss_mib").unsigned_number(r.peak_mib);
    json.key("rtf").f64(r.rtf);
    json.key("runs").begin_array();
    for (double run : r.runs) {
        json.f64(run);
    }
    json.end_array();
    json.key("seconds").f32(r.seconds);
    json.key("summary").begin_object();
    json.key("max").f64(r.max);
    json.key("median").f64(r.median);
    json.key("min").f64(r.min);
    json.key("p90").f64(r.p90);
    json.end_object();
    json.key("t_decode").f64(r.median);
    json.key("t_load").f64(r.t_load);
    json.key("t_prepare").f64(r.t_prepare);
    json.key("text").string(r.text);
    json.key("threads").signed_number(r.threads);
    json.end_object();
    return json.take();
}

std::string summary_line(const Report& r) {
    return fmt::format(
        "audio {:.2f}s · {} chunk(s) · prepare {:.3f}s · load {:.3f}s · decode {:.3f}s (min "
        "{:.3f}s · p90 {:.3f}s · max {:.3f}s of {}) · RTF {:.3f} · peak {} MiB",
        r.seconds, r.chunks, r.t_prepare, r.t_load, r.median, r.min, r.p90, r.max, r.runs.size(),
        r.rtf, r.peak_mib);
}

}  // namespace

Result<void> run_transcribe(const Args& args) {
    fs::path wav_path = args.text("path").value_or("");
    Report report;
    report.threads = args.i32("threads");
    // A repeat of 0 counts as 1, so the decode loop always has at least one pass to report.
    uint64_t runs = std::max<uint64_t>(args.u64("repeat"), 1);

    auto model_dir = batch_model_dir();
    if (!model_dir) {
        return fail(std::move(model_dir).error().context(
            "no model directory; set PARLOW_VOICE_MODEL_DIR or run scripts/fetch-model.sh"));
    }

    auto prepare_start = Clock::now();
    WavClip wav = PV_TRY(with_context(read_wav(wav_path), "read " + display(wav_path)));
    // A clip at the recogniser's rate is taken as it is, not copied.
    std::vector<float> clip = wav.format.sample_rate == kRecogniserRate
                                  ? std::move(wav.samples)
                                  : PV_TRY(resample_to_16k(wav.samples, wav.format.sample_rate));
    wav.samples = {};
    report.gain = auto_gain(clip);
    report.t_prepare = seconds_since(prepare_start);

    SherpaApiRef api = PV_TRY(probe_sherpa_runtime());
    auto load_start = Clock::now();
    OfflineRecognizer recognizer =
        PV_TRY(create_offline_recognizer(api, *model_dir, runtime_threads(report.threads)));
    report.t_load = seconds_since(load_start);
    api.reset();

    // A config that can't be loaded falls back to the defaults here, whereas run_text stops with
    // the error.
    Config config = load_config().value_or(default_config());
    std::string transcript;
    for (uint64_t run = 0; run < runs; ++run) {
        auto run_start = Clock::now();
        std::optional<ClipText> decoded =
            PV_TRY(decode_prepared_clip(recognizer, clip, chunk_seconds_in_use(config)));
        report.runs.push_back(seconds_since(run_start));
        // Each run overwrites the chunk count and the transcript, so the last run supplies both.
        report.chunks = decoded->segments;
        transcript = std::move(decoded->text);
    }

    // A spoken command is shown as spoken: there is nothing here to act on it.
    RuleOutcome outcome = apply_rules(transcript, config);
    report.text = outcome.kind == RuleOutcome::Kind::Text ? outcome.text : transcript;

    // Sorting a copy leaves the JSON list in run order.
    std::vector<double> sorted = report.runs;
    std::sort(sorted.begin(), sorted.end());
    report.min = sorted.empty() ? 0.0 : sorted.front();
    report.median = percentile(sorted, 0.5);
    report.p90 = percentile(sorted, 0.9);
    report.max = percentile(sorted, 1.0);
    report.seconds = static_cast<float>(clip.size()) / static_cast<float>(kRecogniserRate);
    // Decode time over audio length: a median of 0.5 s for a 10 s clip gives 0.05. The tiny lower
    // bound avoids dividing by zero when the clip is empty.
    report.rtf = report.median / static_cast<double>(std::max(report.seconds, 1.1920929e-7f));
    report.peak_mib = peak_rss_mib();

    if (args.flag("json")) {
        print_line(json_line(report));
    } else {
        print_line(report.text);
        // Flushed first, so the text comes before the summary when both streams end up in the same
        // place.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", summary_line(report).c_str());
    }
    return {};
}

}  // namespace parlow::cli
