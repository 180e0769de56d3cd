#include "settings/views/header_mark.hpp"

#include "core/mark.hpp"

namespace parlow::settings {

RgbaImage mark_image(int size) {
    MarkImage mark = render_mark(size);
    return RgbaImage{mark.size, mark.size, std::move(mark.rgba)};
}

std::shared_ptr<const RgbaImage> header_mark_image() {
    // A function-local static: concurrent first calls draw it once.
    static const auto image = std::make_shared<const RgbaImage>(mark_image(128));
    return image;
}

}  // namespace parlow::settings
