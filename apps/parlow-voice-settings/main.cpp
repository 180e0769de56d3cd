#include <unistd.h>

#include <cstdio>

#include "settings/qt/settings_entry.hpp"

// The settings-and-history window. Arguments are ignored.
int main(int argc, char** argv) {
    int status = parlow::settings::settings_main(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached job threads must never meet destroyed statics.
    _exit(status);
}
