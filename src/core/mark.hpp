#pragma once

#include <cstdint>
#include <vector>

namespace parlow {

// The program's mark, a white microphone on a rounded blue square, as
// straight (not premultiplied) RGBA8 pixels, rows from the top.
struct MarkImage {
    int size = 0;
    std::vector<uint8_t> rgba;  // size * size * 4 bytes
};

// The mark's blue.
inline constexpr uint8_t kMarkRed = 91;
inline constexpr uint8_t kMarkGreen = 155;
inline constexpr uint8_t kMarkBlue = 213;

// Draws the mark `size` pixels square, its edges anti-aliased; an empty
// image for a size below 1.
MarkImage render_mark(int size);

}  // namespace parlow
