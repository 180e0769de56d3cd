/*
 * Times the reading of a long, valid config twice: parsing it from memory, then loading it from
 * disk. One generator builds the text for both benchmarks, so the difference between their times
 * is roughly the cost of the file access. Each prepares its input before the timed loop, and
 * Google Benchmark picks the iteration count.
 */
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>

#include "config/config.hpp"
#include "core/fs.hpp"

namespace {

// A config.toml of about 200 lines: every setting, then long rule tables in
// each of the forms a user may write.
std::string long_config() {
    // This part is a plain raw string that never goes through fmt, so its braces stand single; the
    // formatted lines below must double each literal brace.
    std::string text = R"(# Dictation settings
device = "USB Microphone"
paste = "auto"
clipboard = { keep = {} }
chunk_seconds = 20.0
threads = 4
idle_unload_minutes = 30
trailing_space = true
max_seconds = 300
tones = true
hotkey = "ctrl+space"
stream_hotkey = "ctrl+shift+space"
stream_seconds = 3.0
stream_online = false
stream_segment_seconds = 8.0
history = true
history_days = 30
cleanup = true
formatting = true
punctuation_commands = true
commands = true
ollama_url = "http://127.0.0.1:11434"
ollama_model = "llama3"
ollama_timeout_seconds = 30
)";
    text += "fillers = [\n";
    for (int i = 0; i < 20; ++i) {
        text += fmt::format("  \"filler{}\",\n", i);
    }
    text += "]\npunctuation = [\n";
    // For i = 3 this gives { say = "mark number 3, mark 3", becomes = "#3 " }, with two spoken
    // forms in one string.
    for (int i = 0; i < 30; ++i) {
        text +=
            fmt::format("  {{ say = \"mark number {0}, mark {0}\", becomes = \"#{0} \" }},\n", i);
    }
    text += "]\nformatting_rules = [\n";
    for (int i = 0; i < 20; ++i) {
        text += fmt::format("  [\"dot domain{0}\", \".domain{0}\"],\n", i);
    }
    text += "]\ncommand_rules = [{ say = \"scratch that, never mind\", action = \"discard\" }]\n";
    text += "shape_rules = [[\"as a list\", \"bullets\"], [\"on one line\", \"one line\"]]\n";
    text += "snippets = [\n";
    // The doubled backslash leaves a backslash and an n in the file, a TOML escape; a real line
    // break inside a basic string would be a syntax error.
    for (int i = 0; i < 40; ++i) {
        text += fmt::format(
            "  {{ trigger = \"my snippet {0}\", text = \"Snippet text {0}\\n\" }},\n", i);
    }
    text += "]\n";
    // These tables must stay last: in TOML, a key written after a [[replacements]] header belongs
    // to that table, not to the top level.
    for (int i = 0; i < 20; ++i) {
        text += fmt::format("\n[[replacements]]\nfrom = \"wrong{0}\"\nto = \"right{0}\"\n", i);
    }
    return text;
}

void BM_ConfigVisitor(benchmark::State& state) {
    std::string text = long_config();
    // Counts newlines, 224 for the text as built here, so the time can be read against the input's
    // size.
    state.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
    for (auto _ : state) {
        auto config = parlow::config_visitor(text);
        if (!config) {
            state.SkipWithError(config.error().format_line().c_str());
            return;
        }
        benchmark::DoNotOptimize(config);
    }
}
BENCHMARK(BM_ConfigVisitor)->Unit(benchmark::kMicrosecond);

void BM_ReadConfigFile(benchmark::State& state) {
    // mkdtemp replaces the six X characters in place, so the path has to be a writable string, and
    // dir holds the real name afterwards.
    std::string dir = (parlow::fs::temp_directory_path() / "parlow-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    parlow::fs::path path = parlow::fs::path(dir) / "config.toml";
    if (!parlow::write_file_atomic(path, long_config(), 0600)) {
        state.SkipWithError("cannot write the config");
        return;
    }
    for (auto _ : state) {
        auto config = parlow::read_config(path);
        benchmark::DoNotOptimize(config);
    }
    // The error_code overload does not throw, so a failed cleanup cannot spoil a finished
    // measurement.
    std::error_code ec;
    parlow::fs::remove_all(dir, ec);
}
BENCHMARK(BM_ReadConfigFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
