#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utf8.hpp"
#include "model/download.hpp"

// Any bytes as a fetched lock: no crash, messages stay UTF-8, and a lock that
// is accepted names only the built-in files, well-formed digests and https
// sources.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const parlow::Lock builtin = *parlow::batch_lock();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto lock = parlow::accept_fetched_lock(input, builtin, parlow::SourceRule::HttpsOnly);
    if (!lock) {
        if (!parlow::is_valid_utf8(lock.error().format_line())) {
            __builtin_trap();
        }
        return 0;
    }
    if (lock->file.size() != builtin.file.size() || !lock->base.starts_with("https://") ||
        (lock->fallback_base && !lock->fallback_base->starts_with("https://"))) {
        __builtin_trap();
    }
    for (const auto& entry : lock->file) {
        if (entry.sha256.size() != 64 ||
            entry.sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
            __builtin_trap();
        }
        bool known = false;
        for (const auto& built : builtin.file) {
            known = known || built.name == entry.name;
        }
        if (!known) {
            __builtin_trap();
        }
    }
    return 0;
}
