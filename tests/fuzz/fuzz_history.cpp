#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/fs.hpp"
#include "protocol/history.hpp"

namespace {

// One private folder for the whole run.
const parlow::fs::path& folder() {
    static const parlow::fs::path dir = [] {
        std::string pattern = (parlow::fs::temp_directory_path() / "fuzz-history-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return parlow::fs::path(pattern);
    }();
    return dir;
}

}  // namespace

// The first eight bytes are the cut-off, the rest a history file. A prune
// keeps every row that a read finds, drops what a read skips, and leaves no
// temporary file behind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) {
        return 0;
    }
    uint64_t cutoff = 0;
    for (size_t i = 0; i < 8; ++i) {
        cutoff = cutoff << 8 | data[i];
    }
    // Times near the rows' own keep both branches of the cut-off busy.
    cutoff %= 10'000'000'000ULL;
    std::string_view text(reinterpret_cast<const char*>(data) + 8, size - 8);
    parlow::fs::path path = folder() / parlow::kHistoryFile;
    if (!parlow::write_file_atomic(path, text, 0600)) {
        std::abort();
    }
    auto before = parlow::read_history_file(path, cutoff);
    if (!parlow::prune_history_file(path, cutoff)) {
        __builtin_trap();
    }
    auto after = parlow::read_history_file(path, cutoff);
    if (before.has_value() != after.has_value() || (before && *before != *after)) {
        __builtin_trap();
    }
    for (const auto& entry : parlow::fs::directory_iterator(folder())) {
        auto name = entry.path().filename().string();
        if (name != parlow::kHistoryFile && name != parlow::kHistoryLockFile) {
            __builtin_trap();
        }
    }
    for (const auto& row : after.value_or(std::vector<parlow::HistoryRow>{})) {
        if (row.time < cutoff) {
            __builtin_trap();
        }
    }
    return 0;
}
