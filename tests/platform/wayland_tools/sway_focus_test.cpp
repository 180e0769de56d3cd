#include "platform/wayland_tools/sway_focus.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/support.hpp"

namespace parlow::platform::wayland_tools {
namespace {

// A tree as sway prints it, cut to what is read: an output, a workspace with
// a native window, a split holding an XWayland window, and a floating one.
// `focus` names the node that has the focus.
std::string tree(std::string_view focus) {
    auto focused = [&](std::string_view name) {
        return std::string("\"focused\": ") + (name == focus ? "true" : "false");
    };
    return R"({"id": 1, "type": "root", )" + focused("root") +
           R"(, "nodes": [{"id": 3, "type": "output", )" + focused("output") +
           R"(, "nodes": [{"id": 4, "type": "workspace", )" + focused("workspace") +
           R"(, "nodes": [{"id": 5, "type": "con", "app_id": "foot", )" + focused("foot") +
           R"(, "nodes": []}, {"id": 6, "type": "con", "app_id": null, )" + focused("split") +
           R"(, "nodes": [{"id": 7, "type": "con", "app_id": null, )" + focused("xterm") +
           R"(, "window_properties": {"class": "XTerm", "instance": "xterm", "title": "x"},)" +
           R"( "nodes": []}]}], "floating_nodes": [{"id": 8, "type": "floating_con", )" +
           R"("app_id": "org.gnome.TextEditor", )" + focused("editor") + R"(, "nodes": []}]}]}]})";
}

TEST(SwayFocus, TheFocusedWindowIsFoundWhereverItSits) {
    struct Case {
        const char* focus;
        std::optional<std::pair<std::string, std::string>> window;
    };
    const Case cases[] = {
        {"foot", std::pair{"foot", "foot"}},
        {"xterm", std::pair{"xterm", "XTerm"}},
        {"editor", std::pair{"org.gnome.TextEditor", "org.gnome.TextEditor"}},
        // An empty workspace, or a split container: no window.
        {"workspace", std::nullopt},
        {"split", std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = focused_in_tree(tree(c.focus));
        ASSERT_TRUE(found) << c.focus << ": " << found.error().format_line();
        ASSERT_EQ(found->has_value(), c.window.has_value()) << c.focus;
        if (c.window) {
            EXPECT_EQ((*found)->instance, c.window->first) << c.focus;
            EXPECT_EQ((*found)->wm_class, c.window->second) << c.focus;
        }
    }
    EXPECT_FALSE(focused_in_tree("{\"nodes\": [")) << "a cut-off tree";
}

// swaymsg is a stand-in here that prints a tree, or fails.
TEST(SwayFocus, TheChordIsAskedOfSwayOnlyInsideSway) {
    test::TempDir dir;
    test::ScopedEnv env;
    env.set("PATH", dir.path().string());
    fs::path swaymsg = dir.path() / "swaymsg";
    auto serve = [&](const std::string& body) {
        test::write_text(swaymsg, "#!/bin/sh\n" + body + "\n");
        chmod(swaymsg.c_str(), 0755);
    };
    test::write_text(dir.path() / "tree", tree("foot"));
    serve("[ \"$*\" = '--raw -t get_tree' ] && exec /bin/cat '" + (dir.path() / "tree").string() +
          "'");
    env.unset("SWAYSOCK");
    EXPECT_EQ(focused_chord(), std::nullopt) << "not sway";
    env.set("SWAYSOCK", (dir.path() / "sway-ipc.sock").string());
    EXPECT_EQ(focused_chord(), PasteChord::CtrlShiftV);
    test::write_text(dir.path() / "tree", tree("xterm"));
    EXPECT_EQ(focused_chord(), PasteChord::ShiftInsert);
    test::write_text(dir.path() / "tree", tree("editor"));
    EXPECT_EQ(focused_chord(), PasteChord::CtrlV);
    test::write_text(dir.path() / "tree", tree("workspace"));
    EXPECT_EQ(focused_chord(), PasteChord::CtrlV) << "no window: nothing gets the keys";

    serve("echo 'Unable to connect to /run/sway-ipc.sock' >&2; exit 1");
    EXPECT_EQ(focused_chord(), std::nullopt);
    serve("exec /bin/sleep 30");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(focused_chord(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kFocusTimeout * 3);
}

}  // namespace
}  // namespace parlow::platform::wayland_tools
