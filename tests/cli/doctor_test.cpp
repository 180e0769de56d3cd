/*
 * Checks the doctor report at two levels. The DoctorLines tests call the cli functions that format
 * single pieces and compare the text exactly, with results and errors built by hand. The Doctor
 * tests run the built parlow-voice program: doctor() writes a configuration into the fixture's
 * folder, sets up a chosen session environment and returns output, errors and exit code.
 * session_lines() then cuts the report down to the rows that depend on the session, so the empty,
 * X11 and Wayland tests compare the same few rows. Where a test makes two reports, what it starts
 * or writes between them is the reason the second differs.
 */
#include "cli/doctor.hpp"

#include <regex>

#include "platform/compose.hpp"
#include "platform/headless/headless.hpp"
#include "support/daemon_process.hpp"
#include "support/desktop_servers.hpp"
#include "support/listening_socket.hpp"
#include "support/paste_sink.hpp"
#include "support/program.hpp"

namespace parlow {
namespace {

using test::Program;

// Builds check results without touching a disk. The second field stays empty and the size is 0,
// because the lines compared with these rows show just names and statuses.
std::vector<FileCheck> files(std::initializer_list<std::pair<const char*, FileStatus>> rows) {
    std::vector<FileCheck> out;
    for (auto [name, status] : rows) {
        out.push_back(FileCheck{name, "", status, 0});
    }
    return out;
}

TEST(DoctorLines, EachPieceReportsWhatIsMissingWithItsFix) {
    // context() puts the outer message in front, and this piece prints the whole chain, "find the
    // recogniser runtime: runtime not found". The input and streaming lines further down print the
    // outer message alone.
    Result<SherpaApiRef> no_runtime =
        fail(Error("runtime not found").context("find the recogniser runtime"));
    EXPECT_EQ(cli::runtime_lines(no_runtime),
              "sherpa-onnx   MISSING\n"
              "  find the recogniser runtime: runtime not found\n"
              "  fix: scripts/fetch-sherpa.sh\n");

    // Files that are present are left out of the missing list, and the others keep their order: of
    // encoder, decoder and tokens, the first and third are named. The fix line appears once for
    // the whole folder.
    EXPECT_EQ(cli::batch_model_lines("/m", files({{"encoder.int8.onnx", FileStatus::Missing},
                                                  {"decoder.int8.onnx", FileStatus::Present},
                                                  {"tokens.txt", FileStatus::Missing}})),
              "model         INCOMPLETE at /m\n"
              "  missing     encoder.int8.onnx, tokens.txt\n"
              "  fix         parlow-voice model download\n");
    // A complete folder gives one line with neither a status word nor a fix.
    EXPECT_EQ(cli::batch_model_lines("/m", files({{"tokens.txt", FileStatus::Present}})),
              "model         /m\n");
    // When the check itself fails, the folder is UNUSABLE rather than INCOMPLETE, and the download
    // command is not offered as a fix.
    EXPECT_EQ(cli::batch_model_lines(
                  "/m", fail(Error("refusing /m: it belongs to another user (uid 65534)"))),
              "model         UNUSABLE at /m\n"
              "  refusing /m: it belongs to another user (uid 65534)\n");

    // The streaming check is an optional around a Result, which keeps three cases apart: files
    // were checked, the check failed, or there was no folder to check. The last case is the
    // std::nullopt passed below, together with an error in place of the path.
    auto some_missing =
        std::optional(Result<std::vector<FileCheck>>(files({{"tokens.txt", FileStatus::Missing}})));
    EXPECT_EQ(cli::streaming_model_lines(fs::path("/s"), some_missing),
              "streaming     INCOMPLETE at /s\n"
              "  fix         parlow-voice model download --streaming (falls back to phrase "
              "chunks)\n");
    // Only the outer context "read /s" is expected in the line; the cause "Permission denied" is
    // dropped.
    auto unreadable = std::optional(
        Result<std::vector<FileCheck>>(fail(Error("Permission denied").context("read /s"))));
    EXPECT_EQ(cli::streaming_model_lines(fs::path("/s"), unreadable),
              "streaming     unreadable: read /s\n");
    EXPECT_EQ(cli::streaming_model_lines(fail(Error("neither XDG_DATA_HOME nor HOME is set")),
                                         std::nullopt),
              "streaming     MISSING: neither XDG_DATA_HOME nor HOME is set\n");

    using Devices = Result<std::vector<std::string>>;
    // An empty list is a successful answer and reads "none"; a failed enumeration reads
    // "unavailable". With three devices the count comes first, then one indented name per line.
    EXPECT_EQ(cli::input_lines(Devices(std::vector<std::string>{})), "inputs        none\n");
    EXPECT_EQ(cli::input_lines(Devices(std::vector<std::string>{"Built-in", "USB", "Headset"})),
              "inputs        3\n  Built-in\n  USB\n  Headset\n");
    EXPECT_EQ(
        cli::input_lines(fail(Error("Connection refused").context("enumerate input devices"))),
        "inputs        unavailable: enumerate input devices\n");
}

// A paste tool that can be created and reports success. These tests ask which tool is chosen, so
// no key press is needed.
class TypesNothing : public platform::PasteKeystroke {
  public:
    Result<void> paste(platform::WindowId, platform::PasteChord) override { return {}; }
};

TEST(DoctorLines, ThePasteToolAsDeliveryWouldChooseIt) {
    using platform::PasteTool;
    // Starts from headless parts labelled "wayland" and replaces the factories of the offered
    // tools. The tools not listed keep their headless factory, which fails with the "no desktop
    // backend is built in" reason seen in the expected lines.
    auto desktop_offering = [](std::initializer_list<PasteTool> tools) {
        platform::DesktopParts parts = platform::headless_parts("wayland");
        for (PasteTool tool : tools) {
            // The factory captures nothing, so it can outlive the loop and the list it was set up
            // from when the parts are moved into the desktop.
            parts.paste_tool(tool) = []() -> Result<std::unique_ptr<platform::PasteKeystroke>> {
                return std::make_unique<TypesNothing>();
            };
        }
        return platform::compose_desktop(std::move(parts));
    };
    struct Case {
        // The array behind an initializer_list lives as long as cases only because Case is an
        // aggregate filled with braces. With a constructor taking the list, the array would be
        // gone before the loop reads it.
        std::initializer_list<PasteTool> offered;
        PasteMode mode;
        std::string line;
    };
    // Together the rows fix the order Auto uses on Wayland: wtype, portal, XTest, ydotool,
    // whatever order the tools are offered in. Tools passed over are listed with their reasons, as
    // in the third row, where XTest wins after wtype and the portal. An explicit mode does not
    // fall back: Wtype gives "none" though ydotool is offered. When nothing is offered, the reason
    // shared by the tools is printed once.
    const Case cases[] = {
        {{PasteTool::XTest, PasteTool::Wtype}, PasteMode::Auto, "wtype"},
        {{PasteTool::XTest, PasteTool::Portal, PasteTool::Ydotool},
         PasteMode::Auto,
         "RemoteDesktop portal; not wtype: no desktop backend is built in for this wayland "
         "session"},
        {{PasteTool::XTest, PasteTool::Ydotool},
         PasteMode::Auto,
         "XTest; not wtype: no desktop backend is built in for this wayland session; "
         "RemoteDesktop portal: no desktop backend is built in for this wayland session"},
        {{PasteTool::Ydotool},
         PasteMode::Wtype,
         "none: no desktop backend is built in for this wayland session"},
        {{},
         PasteMode::Auto,
         "none: no paste tool: no desktop backend is built in for this wayland session"},
        {{PasteTool::XTest}, PasteMode::None, "none: pasting is off"},
    };
    for (const auto& c : cases) {
        auto desktop = desktop_offering(c.offered);
        EXPECT_EQ(cli::paste_tool_line(*desktop, c.mode), c.line);
    }
}

// Runs the real program with its configuration, models and sound server pointed at places under
// the test's control.
class Doctor : public Program {
  protected:
    // The default session gives neither display variable a value, which the report shows as
    // session "none". Tests for X11 or Wayland pass their own set instead. The configuration file
    // is overwritten on each call, so one test can compare several settings.
    ProcessResult doctor(const std::string& config,
                         const test::EnvChanges& session = {{"DISPLAY", std::nullopt},
                                                            {"WAYLAND_DISPLAY", std::nullopt}}) {
        test::write_text(config_file(), config);
        auto env = test::isolated_env(dir.path());
        env.insert(env.end(), session.begin(), session.end());
        env.emplace_back("PARLOW_VOICE_MODEL_DIR", std::string(PARLOW_FIXTURES_DIR) + "/batch");
        // Nothing here creates this folder, so the streaming model is reported as INCOMPLETE while
        // the batch fixtures are complete.
        env.emplace_back("PARLOW_VOICE_STREAMING_MODEL_DIR",
                         (dir.path() / "no-streaming").string());
        // No sound server: the inputs line reports it and the report goes on.
        env.emplace_back("PULSE_SERVER", "unix:" + (dir.path() / "no-server").string());
        return test::run_program("parlow-voice", {"doctor"}, env);
    }
};

// Compares the whole report, so the order of the rows counts as well as their text. The exit code
// stays 0 although the streaming model, the sound server and the focus are unavailable. The
// version is part of the expected text and has to change with the program's.
TEST_F(Doctor, ReportsEveryPieceInOrderAndSucceedsWhateverIsMissing) {
    auto result = doctor("paste = \"none\"\nhotkey = \"ctrl+alt+f9\"\n");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::string fixtures = std::string(PARLOW_FIXTURES_DIR) + "/batch";
    std::string streaming = (dir.path() / "no-streaming").string();
    // Reduces either form of the runtime piece to one fixed line: MISSING with its reason and fix,
    // or a found runtime with its library line. A dot does not match a line break in this regex
    // grammar, so the match cannot run on into the model row.
    std::string report = std::regex_replace(
        // Whether this tree has fetched the recogniser runtime does not matter here.
        result.out, std::regex("sherpa-onnx   (MISSING\n  .*\n  fix: .*|.*\n  library     .*)\n"),
        "sherpa-onnx   ...\n");
    EXPECT_EQ(
        report,
        "parlow-voice 0.2.7\n"
        "sherpa-onnx   ...\n"
        "model         " +
            fixtures +
            "\n"
            "streaming     INCOMPLETE at " +
            streaming +
            "\n"
            "  fix         parlow-voice model download --streaming (falls back to phrase chunks)\n"
            "session       none (PulseAudio)\n"
            "focus         not readable: transcripts are copied, not pasted\n"
            "inputs        unavailable: enumerate input devices\n"
            "paste         none -> none\n"
            "clipboard     built in (in memory, not shared with the desktop)\n"
            "paste         built in (none: pasting is off)\n"
            "hotkey        ctrl+alt+f9 (not held: no daemon is running)\n"
            "cue player    built in (PulseAudio)\n");
}

// The value has the wrong type, so parsing fails. The rows up to the inputs are already on
// standard output by then, and the error goes to standard error with exit code 1.
TEST_F(Doctor, ABrokenConfigurationEndsTheReportAfterTheInputs) {
    auto result = doctor("paste = 3\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.out.ends_with("inputs        unavailable: enumerate input devices\n"))
        << result.out;
    EXPECT_TRUE(result.err.starts_with("Error: parse " + config_file().string())) << result.err;
}

// The lines that tell what the session delivers with.
std::string session_lines(const std::string& report) {
    std::string out;
    // The report has two rows that begin with "paste"; the longer label picks the one that tells
    // the tool, not the one with the configured mode. Rows come out in the order of these labels,
    // and a label that is not found adds nothing.
    for (std::string label : {"session ", "focus ", "clipboard ", "paste         built"}) {
        // Searching for the line break plus the label matches only at the start of a line.
        size_t start = report.find("\n" + label);
        if (start != std::string::npos) {
            // The count includes the closing line break. In "a\nfocus x\n" start is 1 and the next
            // break is at 9, so 8 characters are taken from index 2: "focus x" and its break.
            out += report.substr(start + 1, report.find('\n', start + 1) - start);
        }
    }
    return out;
}

// With an empty configuration the reason is that the session has no desktop, unlike the "pasting
// is off" that an explicit "none" gives.
TEST_F(Doctor, TellsThatTheEmptySessionOnlyCopies) {
    EXPECT_EQ(session_lines(doctor("").out),
              "session       none (PulseAudio)\n"
              "focus         not readable: transcripts are copied, not pasted\n"
              "clipboard     built in (in memory, not shared with the desktop)\n"
              "paste         built in (none: no paste tool: this session has no desktop)\n");
}

// The daemon starts on an empty configuration, and doctor() then rewrites the same file while it
// runs. The state in brackets comes from the daemon, where the full report above says that none is
// running.
TEST_F(Doctor, TheHotkeyLineSaysWhatTheRunningDaemonHolds) {
    test::write_text(config_file(), "");
    test::DaemonProcess daemon(dir.path());
    ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
    // Registration goes on after the daemon is ready. Without this wait the report could catch the
    // passing "registering" state instead of the final answer.
    ASSERT_TRUE(test::eventually([&] { return daemon.status().hotkey != "registering"; }));
    std::string report = doctor("hotkey = \"ctrl+space\"\n").out;
    EXPECT_NE(report.find("\nhotkey        ctrl+space (daemon: unavailable: this session has no "
                          "desktop)\n"),
              std::string::npos)
        << report;
}

#ifdef PARLOW_WITH_X11
// Makes two reports on one X server, before and after a paste sink exists, to show that the focus
// row depends on what is running there.
TEST_F(Doctor, TellsWhatTheX11SessionDeliversWith) {
    auto server = test::XvfbServer::start();
    ASSERT_TRUE(server);
    test::ScopedEnv env;
    // The program under test gets its display from the x11 list below; this setting is for the
    // test process itself, which starts the paste sink.
    env.set("DISPLAY", server->display());
    const test::EnvChanges x11 = {{"DISPLAY", server->display()},
                                  {"WAYLAND_DISPLAY", std::nullopt}};
    EXPECT_EQ(session_lines(doctor("", x11).out),
              "session       x11 (PulseAudio)\n"
              "focus         not readable: transcripts are copied, not pasted\n"
              "clipboard     built in (X11 CLIPBOARD)\n"
              "paste         built in (XTest)\n");
    // Has to start after the first report, which expects the focus to be unreadable. The second
    // report also asks for wtype, and gets "none" with a reason although XTest was usable a moment
    // ago.
    auto sink = test::PasteSink::start();
    ASSERT_TRUE(sink);
    EXPECT_EQ(session_lines(doctor("paste = \"wtype\"\n", x11).out),
              "session       x11 (PulseAudio)\n"
              "focus         readable\n"
              "clipboard     built in (X11 CLIPBOARD)\n"
              "paste         built in (none: wtype needs a Wayland session)\n");
}
#endif

#if defined(PARLOW_WITH_WAYLAND_TOOLS) && defined(PARLOW_WITH_DBUS)
// Walks one Wayland session through its paste routes: none at first, then ydotool once its socket
// answers, then a wtype that is installed but refused.
TEST_F(Doctor, TellsWhatTheWaylandSessionDeliversWith) {
    fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    for (const char* tool : {"wl-copy", "wl-paste", "ydotool"}) {
        test::write_text(bin / tool, "#!/bin/sh\nexit 0\n");
        // A script without execute permission could not be run as a program.
        fs::permissions(bin / tool, fs::perms::owner_all);
    }
    const fs::path socket = dir.path() / "ydotoold.sock";
    // PATH holds just the stub folder, so a wtype installed on the machine is not found. The
    // scripts still run because they name /bin/sh by its full path and use shell built-ins. The
    // bus address points at nothing, which rules out the portal.
    const test::EnvChanges wayland = {{"WAYLAND_DISPLAY", "wayland-0"},
                                      {"DISPLAY", std::nullopt},
                                      {"PATH", bin.string()},
                                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                      {"YDOTOOL_SOCKET", socket.string()}};
    const std::string lines =
        "session       wayland (PulseAudio)\n"
        "focus         not readable: a focus change during the decode is not noticed\n"
        "clipboard     built in (wl-copy)\n";
    const std::string no_portal =
        "RemoteDesktop portal: could not connect to the session bus: No such file or directory";
    // ydotool is the route only while its daemon answers.
    EXPECT_EQ(session_lines(doctor("", wayland).out),
              lines +
                  "paste         built in (none: no paste tool: wtype is not installed; could not "
                  "connect to the session bus: No such file or directory; XTest needs an X "
                  "server; ydotoold is not running (nothing answers at " +
                  socket.string() + "))\n");
    // Opened only after the first report, which expects that nothing answers at this path. From
    // here to the end of the test ydotool is usable, and the reports list the routes passed over
    // before it.
    test::ListeningSocket ydotoold(socket, SOCK_DGRAM);
    EXPECT_EQ(session_lines(doctor("", wayland).out),
              lines + "paste         built in (ydotool; not wtype: wtype is not installed; " +
                  no_portal + "; XTest: XTest needs an X server)\n");
    // An explicit wtype does not fall back to ydotool, though the socket still answers.
    EXPECT_EQ(session_lines(doctor("paste = \"wtype\"\n", wayland).out),
              lines + "paste         built in (none: wtype is not installed)\n");
    // wtype as KWin and mutter answer it: no virtual keyboard there.
    test::write_text(bin / "wtype",
                     "#!/bin/sh\necho 'Compositor does not support the virtual keyboard "
                     "protocol' >&2\nexit 1\n");
    // The file has to be executable, or the probe would not get the compositor's message. The
    // reason changes from "not installed" to the protocol that is not offered, and ydotool is
    // chosen again.
    fs::permissions(bin / "wtype", fs::perms::owner_all);
    EXPECT_EQ(session_lines(doctor("", wayland).out),
              lines +
                  "paste         built in (ydotool; not wtype: the compositor does not offer "
                  "the virtual-keyboard protocol that wtype needs; " +
                  no_portal + "; XTest: XTest needs an X server)\n");
}
#endif

}  // namespace
}  // namespace parlow
