#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio/wav.hpp"

// Any bytes: a clip or an error, never a crash, and never more samples than
// the bytes can hold.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto clip = parlow::parse_wav(input);
    if (clip && clip->samples.size() > size) {
        __builtin_trap();
    }
    if (!clip && clip.error().format_line().empty()) {
        __builtin_trap();
    }
    return 0;
}
