// Writes the program's mark as the 256 × 256 PNG that the desktop's
// application menu shows beside the settings window's entry.
#include <QImage>
#include <cstdio>

#include "settings/views/header_mark.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write-icon <file.png>\n");
        return 2;
    }
    parlow::settings::RgbaImage mark = parlow::settings::mark_image(256);
    QImage image(mark.pixels.data(), mark.width, mark.height, mark.width * 4,
                 QImage::Format_RGBA8888);
    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
