#pragma once

#include <memory>

#include "settings/views/element.hpp"

// The program's mark as the window shows it.
namespace parlow::settings {

// The mark at `size` × `size` pixels.
RgbaImage mark_image(int size);

// The header's 128 × 128 picture, drawn once and shared.
std::shared_ptr<const RgbaImage> header_mark_image();

}  // namespace parlow::settings
