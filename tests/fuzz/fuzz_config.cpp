#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.hpp"
#include "core/utf8.hpp"

// Any text either reads as a Config or fails with a message that names the fault.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = parlow::config_visitor(text);
    if (!config && config.error().format_line().empty()) {
        __builtin_trap();
    }
    if (config && !parlow::is_valid_utf8(text)) {
        __builtin_trap();
    }
    return 0;
}
