/*
 * Picks the backend that serves each desktop facility in the running session and wraps the picks
 * in one Desktop. open_desktop reads the session's facts, starts from the headless parts and lets
 * table rows replace the factories they serve; compose_desktop then takes the finished
 * DesktopParts. The composed object runs a factory when its facility is asked for. It keeps the
 * notifier, clipboard, window tracker and paste tools it made, while hotkey sources, tray icons
 * and overlays are made afresh for the caller. choose_paste_tool works on top of any Desktop,
 * trying tools in an order that depends on the session.
 */
#include "platform/desktop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>
#include <vector>

#include "config/log.hpp"
#include "config/paths.hpp"
#include "core/process.hpp"
#include "platform/compose.hpp"
#include "platform/dbus/backend.hpp"
#include "platform/dbus/portal_hotkeys.hpp"
#include "platform/dbus/portal_paste.hpp"
#include "platform/headless/headless.hpp"
#include "platform/wayland_tools/tools.hpp"
#include "platform/x11/session.hpp"

namespace parlow::platform {
namespace {

// The backends this build holds; a left-out one is only named in discarded
// branches below, so nothing of it needs to be linked.
#ifdef PARLOW_WITH_X11
constexpr bool with_x11 = true;
#else
constexpr bool with_x11 = false;
#endif
#ifdef PARLOW_WITH_WAYLAND_TOOLS
constexpr bool with_wayland_tools = true;
#else
constexpr bool with_wayland_tools = false;
#endif
#ifdef PARLOW_WITH_DBUS
constexpr bool with_dbus = true;
#else
constexpr bool with_dbus = false;
#endif

// A variable set to the empty string counts as unset, so an empty WAYLAND_DISPLAY does not make
// this a Wayland session.
bool env_set(const char* name) {
    auto value = read_env(name);
    return value && !value->empty();
}

// Only the notifier sits behind a mutex, because any thread may ask for it. The clipboard, the
// window tracker and the paste tools are made on first use without a lock, which holds only while
// callers keep to the main thread.
class ComposedDesktop : public Desktop {
  public:
    explicit ComposedDesktop(DesktopParts parts) : parts_(std::move(parts)) {}

    std::string_view session() const override { return parts_.session; }
    std::unique_ptr<HotkeySource> hotkeys() override { return parts_.hotkeys(); }
    Result<std::unique_ptr<TrayIcon>> add_tray_icon() override { return parts_.tray_icon(); }
    Result<std::unique_ptr<OverlaySurface>> create_overlay() override { return parts_.overlay(); }

    // The lock is held while the factory runs, so two threads that ask first at the same moment
    // still share one notifier. The caller's shared_ptr keeps it alive even after the desktop is
    // gone.
    std::shared_ptr<Notifier> notifier() override {
        std::lock_guard lock(notifier_mutex_);
        if (!notifier_) {
            notifier_ = parts_.notifier();
        }
        return notifier_;
    }

    // Once made, the clipboard is not replaced, so the reference stays good for as long as this
    // desktop lives. The factory must not return null, since the result is dereferenced at once.
    Clipboard& clipboard() override {
        if (!clipboard_) {
            clipboard_ = parts_.clipboard();
        }
        return *clipboard_;
    }
    std::string clipboard_name() override { return parts_.clipboard_name; }

    WindowTracker& windows() override {
        if (!windows_) {
            windows_ = parts_.windows();
        }
        return *windows_;
    }

    // The desktop keeps ownership and the caller gets a bare pointer. A failure is not remembered:
    // PV_TRY returns before the slot is filled, so the next call runs the factory again.
    Result<PasteKeystroke*> paste_tool(PasteTool tool) override {
        auto& made = paste_tools_[static_cast<size_t>(tool)];
        if (!made) {
            made = PV_TRY(parts_.paste_tools[static_cast<size_t>(tool)]());
        }
        return made.get();
    }

  private:
    // Const, so no facility changes its backend once the desktop is composed.
    const DesktopParts parts_;
    std::mutex notifier_mutex_;
    std::shared_ptr<Notifier> notifier_;
    std::unique_ptr<Clipboard> clipboard_;
    std::unique_ptr<WindowTracker> windows_;
    // Indexed by the value of PasteTool, 0 for XTest to 3 for Ydotool. A tool added to the enum
    // needs a slot here too.
    std::array<std::unique_ptr<PasteKeystroke>, 4> paste_tools_;
};

}  // namespace

std::string_view paste_tool_name(PasteTool tool) {
    switch (tool) {
        case PasteTool::XTest:
            return "XTest";
        case PasteTool::Wtype:
            return "wtype";
        case PasteTool::Portal:
            return "RemoteDesktop portal";
        case PasteTool::Ydotool:
            return "ydotool";
    }
    // Reached only by a value outside the enum. With no default label above, a compiler that
    // checks enum switches can point out a new tool without a name.
    return "unknown";
}

std::shared_ptr<Desktop> compose_desktop(DesktopParts parts) {
    return std::make_shared<ComposedDesktop>(std::move(parts));
}

// The fixed modes hand back their one tool's own error unchanged; only Auto goes on to the search
// below. The keystroke in the result belongs to `desktop`, which must outlive it.
Result<ChosenPasteTool> choose_paste_tool(Desktop& desktop, PasteMode mode) {
    auto only = [&](PasteTool tool) -> Result<ChosenPasteTool> {
        return ChosenPasteTool{tool, PV_TRY(desktop.paste_tool(tool))};
    };
    switch (mode) {
        case PasteMode::None:
            return fail("pasting is off");
        case PasteMode::Wtype:
            return only(PasteTool::Wtype);
        case PasteMode::Ydotool:
            return only(PasteTool::Ydotool);
        case PasteMode::Auto:
            break;
    }
    // Two records of the same failures: `reasons` has each distinct cause once and words the final
    // error, while `passed_over` names each failed tool and goes with a success. If all four tools
    // fail for one cause, `reasons` holds it once and `passed_over` four times.
    std::string reasons;
    std::string passed_over;
    // In a Wayland session XTest reaches XWayland windows alone, so the
    // routes into any window go first.
    using enum PasteTool;
    const auto order = desktop.session() == "wayland"
                           ? std::to_array({Wtype, Portal, XTest, Ydotool})
                           : std::to_array({XTest, Wtype, Portal, Ydotool});
    // The first tool that can be made wins, and later ones are not touched. In a Wayland session
    // where wtype fails and the portal works, the result is Portal with `passed_over` reading
    // "wtype: " and its reason.
    for (PasteTool tool : order) {
        auto chosen = only(tool);
        if (chosen) {
            chosen->passed_over = passed_over;
            return chosen;
        }
        // Backends that share a cause give it once.
        std::string reason = chosen.error().format_line();
        passed_over +=
            fmt::format("{}{}: {}", passed_over.empty() ? "" : "; ", paste_tool_name(tool), reason);
        if (reasons.find(reason) == std::string::npos) {
            reasons += (reasons.empty() ? "" : "; ") + reason;
        }
    }
    return fail(Error(reasons).context("no paste tool"));
}

// Takes no look at the environment: the session is named "none" even where a display is available.
std::shared_ptr<Desktop> headless_desktop() {
    return compose_desktop(headless_parts("none"));
}

namespace {

// What decides which backend serves a facility, read once from the session.
struct SessionFacts {
    // Can hold together with x11: that is a Wayland session with XWayland, and the probes below
    // tell the cases apart by both flags.
    bool wayland = false;
    bool x11 = false;              // DISPLAY names an X server that answers
    // This flag and the next stay false in a build without the Wayland tools, which leaves the X11
    // rows free to serve the clipboard and XTest through XWayland.
    bool clipboard_tools = false;  // wl-copy and wl-paste are installed
    bool paste_tools = false;      // wtype or ydotool is installed
};

// The unit in which the table hands out work. Tray icon and notices go together because one call
// serves both; each paste tool stands alone, so different backends can serve them.
enum class Facility {
    Hotkeys,
    TrayAndNotices,
    Overlay,
    Clipboard,
    Windows,
    XTest,
    Wtype,
    Portal,
    Ydotool
};

using Probe = bool (*)(const SessionFacts&);
using Serve = void (*)(DesktopParts&, const SessionFacts&);

// A row that is not built still stands in the table, but its `serve` does nothing, so `built` must
// be checked before the row is taken as serving its facility.
struct BackendRow {
    Facility facility;
    std::string_view backend;
    bool built;
    Probe probe;
    Serve serve;
};

// A backend left out of the build is named only in a discarded statement, so
// nothing of it is linked.
template <bool Built, typename Call>
constexpr BackendRow row(Facility facility, std::string_view backend, Probe probe, Call) {
    // Call is the type of a lambda without captures, so it can be made again here from its type
    // alone. The wrapper captures nothing either and so becomes a plain function pointer, which
    // lets the table be constexpr.
    return {facility, backend, Built, probe, [](DesktopParts& parts, const SessionFacts& facts) {
                if constexpr (Built) {
                    Call{}(parts, facts);
                }
            }};
}

// Gives a Wayland session a precise reason in place of the general headless one. The text is
// copied into the factory because that runs long after this function has returned.
void refuse_xtest(DesktopParts& parts, bool x11) {
    std::string why = x11 ? "XTest reaches only XWayland windows" : "XTest needs an X server";
    parts.paste_tool(PasteTool::XTest) = [why]() -> Result<std::unique_ptr<PasteKeystroke>> {
        return fail(why);
    };
}

// Which backend serves which facility: for each facility the first row that
// is built and whose probe holds serves it; the headless backend serves what
// no row does. XWayland serves the clipboard or the paste chord of a Wayland
// session only where the Wayland tools are not installed; the window in
// front cannot be read there.
constexpr auto kBackends = std::to_array<BackendRow>({
    row<with_dbus>(
        Facility::Hotkeys, "dbus", [](const SessionFacts& f) { return f.wayland; },
        [](auto& parts, auto&) { dbus::serve_hotkeys(parts); }),
    row<with_x11>(
        Facility::Hotkeys, "x11", [](const SessionFacts& f) { return !f.wayland && f.x11; },
        [](auto& parts, auto&) { x11::serve_hotkeys(parts); }),
    row<with_dbus>(
        Facility::TrayAndNotices, "dbus", [](const SessionFacts& f) { return f.wayland || f.x11; },
        [](auto& parts, auto&) { dbus::serve_tray_and_notices(parts); }),
    row<with_x11>(
        Facility::Overlay, "x11", [](const SessionFacts& f) { return f.x11; },
        [](auto& parts, auto&) { x11::serve_overlay(parts); }),
    row<with_wayland_tools>(
        Facility::Clipboard, "wayland_tools",
        [](const SessionFacts& f) { return f.wayland && f.clipboard_tools; },
        [](auto& parts, auto&) { wayland_tools::serve_clipboard(parts); }),
    row<with_x11>(
        Facility::Clipboard, "x11", [](const SessionFacts& f) { return f.x11; },
        [](auto& parts, auto&) { x11::serve_clipboard(parts); }),
    row<with_x11>(
        Facility::Windows, "x11", [](const SessionFacts& f) { return !f.wayland && f.x11; },
        [](auto& parts, auto&) { x11::serve_windows(parts); }),
    row<with_x11>(
        Facility::XTest, "x11",
        [](const SessionFacts& f) { return f.x11 && !(f.wayland && f.paste_tools); },
        [](auto& parts, const auto& facts) { x11::serve_paste(parts, facts.wayland); }),
    row<true>(
        Facility::XTest, "headless", [](const SessionFacts& f) { return f.wayland; },
        [](auto& parts, const auto& facts) { refuse_xtest(parts, facts.x11); }),
    row<with_wayland_tools>(
        Facility::Wtype, "wayland_tools", [](const SessionFacts& f) { return f.wayland || f.x11; },
        [](auto& parts, const auto& facts) { wayland_tools::serve_wtype(parts, facts.wayland); }),
    row<with_dbus>(
        Facility::Portal, "dbus", [](const SessionFacts& f) { return f.wayland; },
        [](auto& parts, auto&) { dbus::serve_portal_paste(parts); }),
    row<with_wayland_tools>(
        Facility::Ydotool, "wayland_tools",
        [](const SessionFacts& f) { return f.wayland || f.x11; },
        [](auto& parts, auto&) { wayland_tools::serve_ydotool(parts); }),
});

// Runs once per open_desktop, so the probes all judge the same facts and need not ask the system
// again.
SessionFacts read_session() {
    SessionFacts facts;
    facts.wayland = env_set("WAYLAND_DISPLAY");
    if constexpr (with_x11) {
        if (env_set("DISPLAY")) {
            // A set DISPLAY is not enough: it can name a server that is gone, and the X11 rows
            // would then take facilities they cannot serve. No answer is logged and leaves x11
            // false.
            auto answers = x11::server_answers();
            facts.x11 = answers.has_value();
            if (!answers) {
                log_line("desktop: " + answers.error().format_line() +
                         (facts.wayland ? "; serving the Wayland session without X11"
                                        : "; running without a desktop"));
            }
        }
    }
    if constexpr (with_wayland_tools) {
        facts.clipboard_tools = wayland_tools::has_clipboard_tools();
        // Either tool is enough. In a Wayland session this turns down the X11 row for XTest, and
        // the row after it installs the refusal.
        facts.paste_tools = find_in_path("wtype") || find_in_path("ydotool");
    }
    return facts;
}

}  // namespace

std::shared_ptr<Desktop> open_desktop() {
    SessionFacts facts = read_session();
    // Wayland wins when both displays are there, so a session with XWayland is named "wayland".
    // Every factory is filled here first, so a facility that no row takes still has an answer.
    DesktopParts parts = headless_parts(facts.wayland ? "wayland" : facts.x11 ? "x11" : "none");
    std::vector<Facility> served;
    for (const BackendRow& row : kBackends) {
        // A facility already served is skipped, so the order of rows is their priority: with
        // wl-copy and wl-paste installed and XWayland running, the Wayland tools get the clipboard
        // and the X11 row is passed by. The choice rests on the probe alone; a factory that fails
        // later does not bring in the next row.
        if (row.built && std::ranges::find(served, row.facility) == served.end() &&
            row.probe(facts)) {
            row.serve(parts, facts);
            served.push_back(row.facility);
        }
    }
    return compose_desktop(std::move(parts));
}

}  // namespace parlow::platform
