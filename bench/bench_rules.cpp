#include <benchmark/benchmark.h>

#include <string>

#include "config/config.hpp"
#include "transcript/text.hpp"

namespace {

// Forty words as dictated, with fillers, a stutter and a spoken address.
const std::string kSentence =
    "um so I think we should send the the report to anna at sign example dot com before "
    "Friday and then uh maybe we can meet at the office next week to talk about the budget "
    "for the coming year";

void BM_ApplyRulesDefaults(benchmark::State& state) {
    const parlow::Config config = parlow::default_config();
    for (auto _ : state) {
        benchmark::DoNotOptimize(parlow::apply_rules(kSentence, config));
    }
}
BENCHMARK(BM_ApplyRulesDefaults)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
