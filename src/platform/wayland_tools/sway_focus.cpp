/*
 * Turns sway's window tree into the paste chord for the focused window. focused_chord fetches the
 * JSON through swaymsg, focused_in_tree parses it and takes the two names of the focused window,
 * and paste_chord_for picks the chord from them. An empty result of focused_chord means that sway
 * could not be asked or its answer not used, whereas a readable tree with no focused window still
 * gives Ctrl+V.
 */
#include "platform/wayland_tools/sway_focus.hpp"

#include <span>

#include "config/paths.hpp"
#include "core/json.hpp"
#include "core/process.hpp"

namespace parlow::platform::wayland_tools {
namespace {

// The largest tree read: a few kilobytes a window.
constexpr size_t kMaxTree = 16 << 20;

// A missing member and one that is not a string, such as the null app_id of an XWayland window,
// both give "", so callers need a single test.
std::string text_member(const json::Value& node, std::string_view key) {
    const json::Value* value = node.find(key);
    if (!value) {
        return "";
    }
    auto text = value->as<std::string>();
    return text ? *text : "";
}

// Depth first through tiled and floating children; the focused node is the
// one whose "focused" is true.
const json::Value* find_focused(const json::Value& node) {
    if (const json::Value* focused = node.find("focused")) {
        if (auto flag = focused->as<bool>(); flag && *flag) {
            return &node;
        }
    }
    for (std::string_view key : {"nodes", "floating_nodes"}) {
        const json::Value* children = node.find(key);
        if (!children) {
            continue;
        }
        auto list = children->as<std::span<const json::Value>>();
        if (!list) {
            continue;
        }
        for (const json::Value& child : *list) {
            if (const json::Value* found = find_focused(child)) {
                return found;
            }
        }
    }
    return nullptr;
}

}  // namespace

Result<std::optional<FocusedWindow>> focused_in_tree(std::string_view tree) {
    json::Value root = PV_TRY(with_context(json::parse(tree), "read sway's window tree"));
    // The node points into root, which must therefore live until the names have been copied out of
    // it.
    const json::Value* node = find_focused(root);
    if (!node) {
        return std::nullopt;
    }
    if (std::string app_id = text_member(*node, "app_id"); !app_id.empty()) {
        return FocusedWindow{app_id, app_id};
    }
    if (const json::Value* properties = node->find("window_properties");
        properties && properties->is_object()) {
        return FocusedWindow{text_member(*properties, "instance"),
                             text_member(*properties, "class")};
    }
    // A workspace or an output: no window has the focus.
    return std::nullopt;
}

std::optional<PasteChord> focused_chord() {
    auto socket = read_env("SWAYSOCK");
    if (!socket || socket->empty() || !find_in_path("swaymsg")) {
        return std::nullopt;
    }
    ProcessOptions options;
    options.argv = {"swaymsg", "--raw", "-t", "get_tree"};
    options.timeout = kFocusTimeout;
    auto result = run_process(options);
    if (!result || !result->success() || result->out.size() > kMaxTree) {
        return std::nullopt;
    }
    auto window = focused_in_tree(result->out);
    if (!window) {
        return std::nullopt;
    }
    // The failed parse has already left above; here the tree was read but the inner optional is
    // empty, as on an empty workspace.
    if (!*window) {
        return PasteChord::CtrlV;
    }
    return paste_chord_for((*window)->instance, (*window)->wm_class);
}

}  // namespace parlow::platform::wayland_tools
