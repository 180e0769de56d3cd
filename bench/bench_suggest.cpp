#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <ctime>

#include "core/json_write.hpp"
#include "settings/core/jobs.hpp"
#include "settings/core/suggest.hpp"
#include "support/http_server.hpp"
#include "support/ollama_replies.hpp"
#include "support/support.hpp"

namespace {

using namespace parlow;
using namespace parlow::settings;

// A user with many rules of their own, which every proposal is checked against.
Config user_config() {
    Config config;
    for (int i = 0; i < 60; ++i) {
        config.replacements.push_back(
            {fmt::format("Wrong Name {}", i), fmt::format("Right {}", i)});
        config.snippets.push_back({fmt::format("my phrase {}", i), fmt::format("text {}", i)});
    }
    return config;
}

// What a model answers for a 60-transcript history: a sentence, the document
// with ten rows (two of them already configured, one repeated), and a sign-off.
std::string generate_reply() {
    std::string rows;
    for (int i = 0; i < 10; ++i) {
        std::string say = i == 3   ? "wrong name 7"
                          : i == 6 ? "MY PHRASE 2"
                                   : fmt::format("heard  wrong {}", i);
        rows += fmt::format(R"({}{{"kind":" Replacement ","say":{},"becomes":{},"reason":{}}})",
                            rows.empty() ? "" : ",", json_quote(say),
                            json_quote(fmt::format(" Corrected {} ", i)),
                            json_quote("the recogniser keeps hearing this name  wrong"));
    }
    std::string response =
        "Here are the rules I would add, based on the transcripts:\n{\"proposals\":[" + rows +
        "]}\nLet me know if you want more.";
    return R"({"model":"llama3.2:latest","created_at":"2026-01-01T00:00:00Z","response":)" +
           json_quote(response) +
           R"(,"done":true,"total_duration":4000000000,"load_duration":100,"eval_count":300,"eval_duration":3000000000})";
}

// The generate answer in hand to the proposals' Message, as the job's last step
// and the runner's delivery do it.
void BM_GenerateAnswerToMessage(benchmark::State& bench) {
    Config config = user_config();
    std::string reply = generate_reply();
    for (auto _ : bench) {
        std::optional<Message> delivered;
        {
            OneShotSender<SuggestionOutcome> sender([&](std::optional<SuggestionOutcome> outcome) {
                if (outcome.has_value()) {
                    delivered.emplace(msg::SuggestionsArrived{std::move(outcome).value()});
                }
            });
            auto proposals = proposals_from_reply(reply, config);
            sender.send(proposals
                            ? SuggestionOutcome(std::move(*proposals))
                            : SuggestionOutcome(std::unexpect, proposals.error().outermost()));
        }
        benchmark::DoNotOptimize(delivered);
    }
    auto proposals = proposals_from_reply(reply, config);
    bench.counters["proposals"] = static_cast<double>(proposals ? proposals->size() : 0);
}
BENCHMARK(BM_GenerateAnswerToMessage)->Unit(benchmark::kMicrosecond);

// For scale: the whole job against a loopback server through the real curl,
// both requests and the history read of 60 transcripts included.
void BM_WholeJobOnLoopback(benchmark::State& bench) {
    test::IsolatedHome home;
    uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    std::string history;
    for (int i = 0; i < 60; ++i) {
        history += fmt::format(
            "{}\tsend the quarterly report to wrong name {} before the meeting "
            "on friday and copy the team\n",
            now - 60 + i, i);
    }
    test::write_text(home.data_dir() / "history.tsv", history);
    test::HttpServer server(
        test::ollama_replies("{}", R"({"models":[{"name":"llama3.2:latest"}]})", generate_reply()));
    Config config = user_config();
    config.ollama_url = server.url();
    for (auto _ : bench) {
        std::optional<SuggestionOutcome> got;
        suggest_job(config, OneShotSender<SuggestionOutcome>([&](auto outcome) { got = outcome; }));
        if (!got || !*got) {
            bench.SkipWithError("the job failed");
            return;
        }
    }
}
BENCHMARK(BM_WholeJobOnLoopback)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
