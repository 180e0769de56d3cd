/*
 * Opens real client windows on a test's sway and reads back what was typed or pasted into them.
 * WaylandTarget::open starts the program with its output going to files in the target's own
 * folder, then polls sway's tree until the window has the focus. text() later reads those files,
 * and focus() asks sway for the focus again. Targets keep a plain pointer to the SwayServer, so it
 * must outlive them.
 */
#include "support/wayland_targets.hpp"

#include <iostream>

#include "core/process.hpp"
#include "platform/wayland_tools/sway_focus.hpp"

namespace parlow::test {

EnvChanges sway_client_env(const SwayServer& sway) {
    return {{"WAYLAND_DISPLAY", sway.socket()},
            {"SWAYSOCK", sway.ipc_socket().string()},
            {"DISPLAY", std::nullopt}};
}

namespace {

std::optional<std::string> swaymsg(const SwayServer& sway, std::vector<std::string> args) {
    ProcessOptions options;
    options.argv = {"swaymsg", "-s", sway.ipc_socket().string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    // The polling callers only look at their own deadline between calls, so one stuck swaymsg can
    // hold them for up to this long.
    options.timeout = std::chrono::seconds(5);
    auto result = run_process(options);
    if (!result || !result->success()) {
        return std::nullopt;
    }
    return result->out;
}

}  // namespace

std::string sway_focused_app(const SwayServer& sway) {
    auto tree = swaymsg(sway, {"--raw", "-t", "get_tree"});
    if (!tree) {
        return "";
    }
    auto window = platform::wayland_tools::focused_in_tree(*tree);
    // A tree that cannot be read and a tree with no focused window both give "", which never
    // equals a target's app_id.
    return window && *window ? (*window)->wm_class : "";
}

std::unique_ptr<WaylandTarget> WaylandTarget::open(const SwayServer& sway, Kind kind) {
    std::unique_ptr<WaylandTarget> target(new WaylandTarget);
    target->kind_ = kind;
    target->sway_ = &sway;
    EnvChanges env = sway_client_env(sway);
    // libwayland looks up a relative WAYLAND_DISPLAY in this folder, so the socket name from
    // sway_client_env has to be an absolute path.
    env.emplace_back("XDG_RUNTIME_DIR", target->dir_.path().string());
    std::vector<std::string> argv;
    fs::path typed = target->dir_ / "typed";
    // Created before the program starts, so text() finds an empty file until something arrives.
    write_text(typed, "");
    switch (kind) {
        case Kind::Foot:
            // Raw, so that a literal ^V reaches the file as the byte 0x16.
            argv = {"foot", "--", "sh", "-c", "stty raw -echo; exec cat > \"$0\"", typed.string()};
            target->app_id_ = "foot";
            break;
        case Kind::Qt:
            env.emplace_back("QT_QPA_PLATFORM", "wayland");
            argv = {std::string(PARLOW_BIN_DIR) + "/tests/qt_text_field"};
            target->app_id_ = "qt_text_field";
            break;
    }
    // In foot the inner cat writes `typed` itself, so the terminal's own output is kept apart in
    // `out`. The Qt program reports on its standard output, which therefore goes straight to
    // `typed`.
    fs::path out = kind == Kind::Foot ? target->dir_ / "out" : typed;
    auto process = BackgroundProcess::start({argv, env, out, target->dir_ / "err"});
    if (!process) {
        std::cerr << "cannot start " << argv[0] << ": errno " << process.error() << "\n";
        return nullptr;
    }
    target->process_ = std::move(*process);
    bool focused = eventually([&] { return sway_focused_app(sway) == target->app_id_; },
                              std::chrono::seconds(20));
    if (!focused) {
        std::cerr << target->app_id_
                  << " did not get the focus: " << read_text(target->dir_ / "err") << "\n";
        return nullptr;
    }
    return target;
}

std::string WaylandTarget::text() const {
    std::string typed = read_text(dir_ / "typed");
    if (kind_ == Kind::Foot) {
        return typed;
    }
    // The last line printed is the field's text now.
    if (!typed.empty() && typed.back() == '\n') {
        typed.pop_back();
    }
    size_t start = typed.rfind('\n');
    return start == std::string::npos ? typed : typed.substr(start + 1);
}

bool WaylandTarget::focus() const {
    // swaymsg's success only says that the command was accepted, so the tree is polled until it
    // shows the focus. Windows are matched by app_id alone.
    return swaymsg(*sway_, {"[app_id=\"" + app_id_ + "\"]", "focus"}).has_value() &&
           eventually([&] { return sway_focused_app(*sway_) == app_id_; });
}

}  // namespace parlow::test
