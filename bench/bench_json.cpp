/*
 * Times JSON reading on two texts built in memory, with no daemon or server running: one short
 * status reply through the bare parser, and one long model list through parse_tags.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.hpp"
#include "transcript/ollama.hpp"

namespace {

// A daemon status reply, the most frequent text the reader sees.
const std::string kReply =
    R"({"ok":true,"phase":"idle","text":null,"error":null,"seconds":0.0,"last_error":null,)"
    R"("config_error":null,"protocol":3,"device":"Built-in Audio Analog Stereo",)"
    R"("streaming":false,"app":"parlow-voice","config_revision":4,"paste":"auto",)"
    R"("hotkey":"ctrl+space","timings":{"decode_ms":412,"copy_ms":3,"paste_ms":41,"total_ms":470}})";

// A model list of 200 entries, as a well-stocked server answers /api/tags.
std::string many_tags() {
    std::string text = R"({"models":[)";
    for (int i = 0; i < 200; ++i) {
        // The comma goes before each entry but the first, as JSON allows none after the last: i =
        // 0 adds {"name":"model-0:latest", i = 1 adds ,{"name":"model-1:latest".
        text += (i ? "," : "") + std::string(R"({"name":"model-)") + std::to_string(i) +
                R"(:latest","model":"m","modified_at":"2025-01-01T00:00:00Z","size":2019393189,)"
                R"("digest":"a80c4f17acd55265feec403c7aef86be0c25983ab279d83f3bcd3abbcb5b8b72",)"
                R"("details":{"format":"gguf","family":"llama","parameter_size":"3.2B"}})";
    }
    return text + "]}";
}

void BM_ParseDaemonReply(benchmark::State& state) {
    for (auto _ : state) {
        // Keeps the compiler from dropping a parse whose result nobody reads; freeing that result
        // is timed too.
        benchmark::DoNotOptimize(parlow::json::parse(kReply));
    }
    // Wants the total over all passes, so it follows the loop: 1000 passes over 300 bytes count as
    // 300000.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReply.size()));
}
BENCHMARK(BM_ParseDaemonReply)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReadTwoHundredTags(benchmark::State& state) {
    // Built before the loop, so its cost stays out of the timing.
    const std::string text = many_tags();
    for (auto _ : state) {
        benchmark::DoNotOptimize(parlow::parse_tags(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadTwoHundredTags)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
