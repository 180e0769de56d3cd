/*
 * Checks that lossy_utf8 makes valid UTF-8 of any bytes and leaves text that is already valid
 * unchanged, and traps otherwise.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string lossy = parlow::lossy_utf8(input);
    if (!parlow::is_valid_utf8(lossy)) {
        __builtin_trap();
    }
    if (parlow::is_valid_utf8(input) && lossy != input) {
        __builtin_trap();
    }
    return 0;
}
