#include "platform/wayland_tools/tools.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "config/paths.hpp"
#include "core/fd.hpp"
#include "core/process.hpp"
#include "core/unicode.hpp"
#include "platform/wayland_tools/sway_focus.hpp"

namespace parlow::platform::wayland_tools {
namespace {

// The largest text read from the clipboard.
constexpr size_t kMaxText = 64 << 20;

// The tool's standard error as one line, its lines joined by "; ", so that
// the log and the status keep one line per message.
std::string one_line(std::string_view err) {
    std::string out;
    while (!err.empty()) {
        size_t end = err.find('\n');
        std::string_view line = trim(err.substr(0, end));
        if (!line.empty()) {
            out += (out.empty() ? "" : "; ") + std::string(line);
        }
        err = end == std::string_view::npos ? std::string_view() : err.substr(end + 1);
    }
    return out;
}

// "wl-copy failed (exit status 1): its standard error".
Error tool_failure(std::string_view tool, const ProcessResult& result,
                   std::chrono::milliseconds limit = kToolTimeout) {
    std::string what =
        std::string(tool) + (result.timed_out
                                 ? " did not finish within " + std::to_string(limit.count()) + " ms"
                                 : " failed (" + result.describe() + ")");
    std::string err = one_line(result.err);
    return Error(err.empty() ? what : what + ": " + err);
}

Result<ProcessResult> run_tool(ProcessOptions options,
                               std::chrono::milliseconds limit = kToolTimeout) {
    options.timeout = limit;
    return with_context(run_process(options), "run " + options.argv[0]);
}

// The clipboard, or with `--primary` the primary selection.
Result<std::optional<std::string>> paste_text(bool primary) {
    ProcessOptions options;
    options.argv = {"wl-paste", "--no-newline", "--type", "text"};
    if (primary) {
        options.argv.push_back("--primary");
    }
    ProcessResult result = PV_TRY(run_tool(options, kReadTimeout));
    if (result.success()) {
        if (result.out.size() > kMaxText) {
            return fail("the clipboard's text is larger than " + std::to_string(kMaxText >> 20) +
                        " MiB");
        }
        return std::optional(std::move(result.out));
    }
    // An empty clipboard, or one without text (an image), holds no text.
    if (!result.timed_out && (result.err.find("Nothing is copied") != std::string::npos ||
                              result.err.find("No suitable type") != std::string::npos)) {
        return std::nullopt;
    }
    return fail(tool_failure("wl-paste", result, kReadTimeout));
}

// Without a text the selection is emptied.
Result<void> copy_text(std::optional<std::string_view> text, bool primary) {
    ProcessOptions options;
    options.argv = {"wl-copy"};
    if (primary) {
        options.argv.push_back("--primary");
    }
    if (text) {
        options.argv.insert(options.argv.end(), {"--type", "text/plain;charset=utf-8"});
        options.stdin_data = std::string(*text);
    } else {
        options.argv.push_back("--clear");
    }
    options.stdout_mode = StreamMode::Null;
    // wl-copy leaves a server of its own running that serves the text.
    options.outputs_end_with_child = true;
    ProcessResult result = PV_TRY(run_tool(options));
    if (!result.success()) {
        return fail(tool_failure("wl-copy", result));
    }
    return {};
}

class ToolClipboard : public Clipboard {
  public:
    Result<std::optional<std::string>> text() override { return paste_text(false); }

    // wl-copy waits up to kToolTimeout while GNOME Shell has the focus.
    bool may_stall() const override { return true; }

    Result<void> set_text(std::string_view text) override {
        PV_TRY(copy_text(text, false));
        ours_ = std::string(text);
        return {};
    }

    // A compositor without the primary-selection protocol fails here, at
    // once from its second time on.
    Result<void> take_primary() override {
        if (no_primary_) {
            return fail(*no_primary_);
        }
        auto old = paste_text(true);
        if (auto copied = copy_text(ours_, true); !copied) {
            if (copied.error().format_line().find("support primary") != std::string::npos) {
                no_primary_ = copied.error().format_line();
            }
            return copied;
        }
        primary_ours_ = ours_;
        if (!taken_) {
            // An old text that could not be read cannot come back: the
            // selection is emptied instead.
            saved_primary_ = old ? *old : std::nullopt;
            taken_ = true;
        }
        return {};
    }

    // A selection that cannot be read or set now stays taken, its old text
    // kept for the next try.
    Result<void> give_back_primary() override {
        if (!taken_) {
            return {};
        }
        std::optional<std::string> current =
            PV_TRY(with_context(paste_text(true), "read the primary selection"));
        if (current == primary_ours_) {
            PV_TRY(copy_text(saved_primary_, true));
        }
        taken_ = false;
        saved_primary_.reset();
        return {};
    }

  private:
    std::string ours_;
    // What we put on the primary selection: the clipboard may hold a newer
    // text of ours by the time the old one is given back.
    std::string primary_ours_;
    std::optional<std::string> no_primary_;
    bool taken_ = false;
    std::optional<std::string> saved_primary_;
};

// The tool's command for each chord, in PasteChord's order.
using ChordCommands = std::array<std::vector<std::string>, 3>;

class ToolKeystroke : public PasteKeystroke {
  public:
    ToolKeystroke(ChordCommands chords, std::vector<std::string> release)
        : chords_(std::move(chords)), release_(std::move(release)) {}

    std::optional<PasteChord> chord_for(WindowId) override { return focused_chord(); }

    Result<void> paste(WindowId, PasteChord chord) override {
        ProcessOptions options;
        options.argv = chords_[static_cast<size_t>(chord)];
        ProcessResult result = PV_TRY(run_tool(options));
        if (result.success()) {
            return {};
        }
        // A tool that failed or was killed half-way may have left a modifier down.
        if (!release_.empty()) {
            ProcessOptions release;
            release.argv = release_;
            (void)run_tool(release);
        }
        return fail(tool_failure(options.argv[0], result));
    }

  private:
    ChordCommands chords_;
    std::vector<std::string> release_;
};

// Whether something listens on the unix socket: ydotoold 0.1.8 serves a
// stream socket, later ones a datagram socket. A full backlog still means a
// daemon is there.
bool socket_answers(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) {
            return false;
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
            errno == EAGAIN || errno == EINPROGRESS) {
            return true;
        }
        if (errno != EPROTOTYPE) {
            return false;
        }
    }
    return false;
}

Result<void> installed(std::string_view tool) {
    if (!find_in_path(tool)) {
        return fail(std::string(tool) + " is not installed");
    }
    return {};
}

}  // namespace

bool has_clipboard_tools() {
    return find_in_path("wl-copy") && find_in_path("wl-paste");
}

std::unique_ptr<Clipboard> open_clipboard() {
    return std::make_unique<ToolClipboard>();
}

// wtype types through the virtual-keyboard protocol, which wlroots
// compositors offer and KWin and mutter do not; it says so when it starts.
// A pause of 0 ms is refused before it connects, so the probe sleeps 1 ms.
Result<void> virtual_keyboard_offered() {
    ProcessOptions options;
    options.argv = {"wtype", "-s", "1"};
    ProcessResult result = PV_TRY(run_tool(options));
    if (!result.success() && result.err.find("virtual keyboard") != std::string::npos) {
        return fail("the compositor does not offer the virtual-keyboard protocol that wtype needs");
    }
    return {};
}

Result<std::unique_ptr<PasteKeystroke>> open_wtype() {
    PV_TRY(installed("wtype"));
    PV_TRY(virtual_keyboard_offered());
    // wtype's virtual keyboard goes with the process, and its modifiers with
    // it. A key sent before the compositor has taken the new keyboard's
    // keymap, or with no time between press and release, can be dropped
    // (about one paste in sixteen into foot back to back, a third into Qt):
    // a pause before each step costs 20 ms a step and loses none.
    // The modifiers go down together, and up together.
    auto steps = [](std::vector<std::string> modifiers, std::string key) {
        std::vector<std::string> argv = {"wtype"};
        auto pause = [&] { argv.insert(argv.end(), {"-s", "20"}); };
        pause();
        for (const std::string& modifier : modifiers) {
            argv.insert(argv.end(), {"-M", modifier});
        }
        pause();
        argv.insert(argv.end(), {"-P", key});
        pause();
        argv.insert(argv.end(), {"-p", key});
        pause();
        for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) {
            argv.insert(argv.end(), {"-m", *modifier});
        }
        return argv;
    };
    return std::make_unique<ToolKeystroke>(
        ChordCommands{steps({"ctrl"}, "v"), steps({"ctrl", "shift"}, "v"),
                      steps({"shift"}, "Insert")},
        std::vector<std::string>{});
}

std::vector<fs::path> ydotoold_sockets(bool before_one, const fs::path& shared_dir) {
    fs::path shared = shared_dir / ".ydotool_socket";
    if (before_one) {
        return {shared};
    }
    if (auto chosen = read_env("YDOTOOL_SOCKET"); chosen && !chosen->empty()) {
        return {fs::path(*chosen)};
    }
    return {fs::path("/run/user") / std::to_string(::getuid()) / ".ydotool_socket", shared};
}

Result<void> ydotoold_answers(std::span<const fs::path> sockets) {
    std::string tried;
    for (const fs::path& socket : sockets) {
        if (socket_answers(socket)) {
            return {};
        }
        tried += (tried.empty() ? "" : " or ") + socket.string();
    }
    return fail("ydotoold is not running (nothing answers at " + tried + ")");
}

Result<std::unique_ptr<PasteKeystroke>> open_ydotool(const fs::path& shared_dir) {
    PV_TRY(installed("ydotool"));
    // ydotool before 1.0 (Debian 12 has 0.1.8) takes key names, and reads
    // "29:1" as the keys 2 and 9: it would type digits and report success.
    // Its list of commands still names its "recorder".
    ProcessOptions options;
    options.argv = {"ydotool"};
    ProcessResult listing = PV_TRY(run_tool(options));
    bool before_one = (listing.out + listing.err).find("recorder") != std::string::npos;
    // ydotool types through its daemon; without it every paste fails.
    PV_TRY(ydotoold_answers(ydotoold_sockets(before_one, shared_dir)));
    if (before_one) {
        auto named = [](std::string keys) {
            return std::vector<std::string>{"ydotool", "key", "--delay", "0", std::move(keys)};
        };
        return std::make_unique<ToolKeystroke>(
            ChordCommands{named("ctrl+v"), named("ctrl+shift+v"), named("shift+insert")},
            named("ctrl+shift"));
    }
    // Linux input key codes: 29 is the left Ctrl, 42 the left Shift, 47 the
    // V key, 110 Insert.
    auto coded = [](std::vector<std::string> keys) {
        keys.insert(keys.begin(), {"ydotool", "key"});
        return keys;
    };
    return std::make_unique<ToolKeystroke>(
        ChordCommands{coded({"29:1", "47:1", "47:0", "29:0"}),
                      coded({"29:1", "42:1", "47:1", "47:0", "42:0", "29:0"}),
                      coded({"42:1", "110:1", "110:0", "42:0"})},
        coded({"29:0", "42:0"}));
}

void serve_clipboard(DesktopParts& parts) {
    parts.clipboard = [] { return open_clipboard(); };
    parts.clipboard_name = "wl-copy";
}

void serve_wtype(DesktopParts& parts, bool wayland) {
    if (wayland) {
        parts.paste_tool(PasteTool::Wtype) = open_wtype;
    } else {
        parts.paste_tool(PasteTool::Wtype) = []() -> Result<std::unique_ptr<PasteKeystroke>> {
            return fail("wtype needs a Wayland session");
        };
    }
}

void serve_ydotool(DesktopParts& parts) {
    parts.paste_tool(PasteTool::Ydotool) = [] { return open_ydotool(); };
}

}  // namespace parlow::platform::wayland_tools
