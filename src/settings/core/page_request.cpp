#include "settings/core/page_request.hpp"

#include <system_error>

#include "config/paths.hpp"
#include "core/fs.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "protocol/settings_request.hpp"

namespace parlow::settings {

std::optional<Tab> read_settings_request() {
    auto path = settings_request_path();
    if (!path) {
        return std::nullopt;
    }
    auto text = read_file(*path);
    if (!text || !is_valid_utf8(*text)) {
        return std::nullopt;
    }
    // Consumed even when it names no page, so it is not read again.
    std::error_code ignored;
    fs::remove(*path, ignored);
    std::string_view page = trim(*text);
    if (page == "settings") {
        return Tab::Dictation;
    }
    if (page == "text") {
        return Tab::Text;
    }
    if (page == "history") {
        return Tab::History;
    }
    return std::nullopt;
}

std::optional<std::string> read_start_pane_env() {
    auto value = prefixed_env("START_PANE");
    if (!value || !is_valid_utf8(*value)) {
        return std::nullopt;
    }
    return value;
}

Tab start_page() {
    if (auto requested = read_settings_request()) {
        return *requested;
    }
    auto pane = read_start_pane_env();
    if (pane == "text") {
        return Tab::Text;
    }
    if (pane == "history") {
        return Tab::History;
    }
    return Tab::Dictation;
}

}  // namespace parlow::settings
