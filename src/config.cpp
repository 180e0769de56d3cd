/*
 * Gives the configuration's mode names, its default values and the path of its file.
 */
#include "config.hpp"

#include "paths.hpp"

namespace parlow {

std::string_view paste_mode_name(PasteMode mode) {
    switch (mode) {
        case PasteMode::Auto:
            return "auto";
        case PasteMode::Wtype:
            return "wtype";
        case PasteMode::Ydotool:
            return "ydotool";
        case PasteMode::None:
            return "none";
    }
    // Reached only by a value outside the listed enumerators.
    return "auto";
}

std::string_view clipboard_mode_name(ClipboardMode mode) {
    return mode == ClipboardMode::Keep ? "keep" : "replace";
}

Config default_config() {
    return Config{};
}

// The CONFIG override is taken as the full file path; the data directory is looked up only without
// it.
Result<fs::path> config_path() {
    if (auto path = prefixed_env("CONFIG")) {
        return fs::path(*path);
    }
    return PV_TRY(data_dir(DataScope::Roaming)) / "config.toml";
}

}  // namespace parlow
