/*
 * Prints the last history entries that match an optional search, or clears the history without
 * loading the configuration.
 */
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "config/config.hpp"
#include "config/log.hpp"
#include "config/paths.hpp"
#include "protocol/history.hpp"

namespace parlow::cli {
namespace {

// Removing works without the configuration, so it works with history off.
Result<void> run_clear() {
    PV_TRY(clear_history());
    print_line("history cleared");
    return {};
}

}  // namespace

Result<void> run_history(const Args& args) {
    if (args.flag("clear")) {
        return run_clear();
    }
    Config config = PV_TRY(load_config());
    if (!config.history) {
        print_line("history is off; set `history = true` in config.toml");
        return {};
    }
    auto rows = PV_TRY(read_history(config.history_days));
    if (auto search = args.text("search")) {
        rows = filter_history(std::move(rows), *search);
    }
    if (rows.empty()) {
        print_line("no entries match");
        return {};
    }
    uint64_t limit = args.u64("limit");
    // Filtering came first, so the limit counts matches: 30 rows with a limit of 10 start at index
    // 20. Testing the sizes before subtracting keeps the unsigned difference from wrapping, and
    // the cast loses nothing because limit is then below rows.size().
    size_t start = rows.size() > limit ? rows.size() - static_cast<size_t>(limit) : 0;
    for (size_t i = start; i < rows.size(); ++i) {
        print_line(format_utc_time(rows[i].time) + "  " + rows[i].text);
    }
    return {};
}

}  // namespace parlow::cli
