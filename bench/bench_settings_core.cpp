#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>

#include "config/config.hpp"
#include "core/fs.hpp"
#include "settings/core/config_rewrite.hpp"
#include "settings/core/update.hpp"

namespace {

using namespace parlow;
using namespace parlow::settings;

// A config.toml of about 200 lines as the window writes it, with a few of the
// user's own comments: every setting, then the rule tables as arrays of tables.
std::string user_config() {
    Config config = default_config();
    for (int i = 0; i < 15; ++i) {
        config.replacements.push_back({fmt::format("wrong{}", i), fmt::format("right{}", i)});
    }
    std::string text = "# Parlow Voice settings, kept by hand\n\n";
    text += fresh_config_text(config).value();
    text.insert(text.find("hotkey ="), "# the chord that starts dictation\n");
    return text;
}

// A rule editor with 200 rows, the user typing into row 150.
void BM_RuleKeystroke(benchmark::State& bench) {
    State state;
    state.config.punctuation.resize(200, SpokenRule{"full stop", "."});
    Services services;
    std::string typed = "new punctuation mark";
    size_t n = 0;
    for (auto _ : bench) {
        std::string text = typed.substr(0, 1 + n++ % typed.size());
        Task task = update(
            state, msg::RuleEdited{std::move(text), 150, true, RuleList::Punctuation}, services);
        benchmark::DoNotOptimize(task);
    }
}
BENCHMARK(BM_RuleKeystroke);

// The least the keystroke can cost: the field assigned directly.
void BM_RuleKeystrokeAnchor(benchmark::State& bench) {
    std::vector<SpokenRule> rows(200, SpokenRule{"full stop", "."});
    std::string typed = "new punctuation mark";
    size_t n = 0;
    for (auto _ : bench) {
        rows[150].becomes = typed.substr(0, 1 + n++ % typed.size());
        benchmark::DoNotOptimize(rows[150].becomes);
    }
}
BENCHMARK(BM_RuleKeystrokeAnchor);

class Folder {
  public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "parlow-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// One Save: read, check, rewrite, check the output, replace the file atomically.
void BM_SaveConfig(benchmark::State& bench) {
    Folder folder;
    fs::path path = folder.path() / "config.toml";
    std::string text = user_config();
    bench.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
    if (!write_file_atomic(path, text, 0600)) {
        bench.SkipWithError("cannot write the config");
        return;
    }
    auto config = read_config(path);
    if (!config) {
        bench.SkipWithError(config.error().format_line().c_str());
        return;
    }
    for (auto _ : bench) {
        config->tones = !config->tones;
        if (!save_config(path, *config)) {
            bench.SkipWithError("save failed");
            return;
        }
    }
}
BENCHMARK(BM_SaveConfig)->Unit(benchmark::kMicrosecond);

// The rewrite alone, without the file.
void BM_RewriteConfigText(benchmark::State& bench) {
    std::string text = user_config();
    auto config = config_visitor(text);
    if (!config) {
        bench.SkipWithError(config.error().format_line().c_str());
        return;
    }
    config->tones = false;
    for (auto _ : bench) {
        auto out = rewrite_config(text, *config);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RewriteConfigText)->Unit(benchmark::kMicrosecond);

// The anchor: the same bytes replaced atomically with no editing at all.
void BM_SaveConfigAnchor(benchmark::State& bench) {
    Folder folder;
    fs::path path = folder.path() / "config.toml";
    std::string text = user_config();
    for (auto _ : bench) {
        if (!write_file_atomic(path, text, 0600)) {
            bench.SkipWithError("write failed");
            return;
        }
    }
}
BENCHMARK(BM_SaveConfigAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
