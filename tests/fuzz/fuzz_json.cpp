#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "core/utf8.hpp"

// Any bytes: no crash, and nothing accepted that is not UTF-8; every failure
// message is UTF-8 too, since it reaches terminals and logs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto value = parlow::json::parse(input);
    if (value && !parlow::is_valid_utf8(input)) {
        __builtin_trap();
    }
    if (!value && !parlow::is_valid_utf8(value.error().format_line())) {
        __builtin_trap();
    }
    return 0;
}
