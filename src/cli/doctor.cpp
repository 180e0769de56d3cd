/*
 * Prints a report on what the program depends on: the speech library, both models, the desktop
 * session, input devices, configuration and daemon. `run_doctor` gathers each result and hands
 * most of them, failures included, to helpers that turn them into text, so a broken part does not
 * hide the rest. The configuration is the exception: if it cannot be loaded the command fails
 * there, with the earlier sections already printed.
 */
#include "cli/doctor.hpp"

#include "audio/capture.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "config/config.hpp"
#include "core/utf8.hpp"
#include "platform/desktop.hpp"
#include "platform/sound.hpp"
#include "protocol/client.hpp"

namespace parlow::cli {
namespace {

// Joins with ", " the names of files whose status is anything but `Present`. An empty result means
// the set is complete, and both model helpers rely on that.
std::string missing_names(const std::vector<FileCheck>& files) {
    std::string names;
    for (const FileCheck& file : files) {
        if (file.status != FileStatus::Present) {
            names += (names.empty() ? "" : ", ") + file.name;
        }
    }
    return names;
}

}  // namespace

std::string paste_tool_line(platform::Desktop& desktop, PasteMode mode) {
    auto chosen = platform::choose_paste_tool(desktop, mode);
    if (!chosen) {
        return "none: " + chosen.error().format_line();
    }
    std::string line(platform::paste_tool_name(chosen->tool));
    // The route in use, and why the ones before it are not.
    if (!chosen->passed_over.empty()) {
        line += "; not " + chosen->passed_over;
    }
    return line;
}

std::string focus_text(platform::WindowTracker& windows) {
    // A reason from the tracker takes precedence. Without one, the answer depends on whether a
    // foreground window can be found at this moment.
    if (auto why = windows.unreadable()) {
        return "not readable: " + *why;
    }
    return windows.foreground() ? "readable" : "not readable: transcripts are copied, not pasted";
}

// Shows the configured hotkey and, in brackets, what the daemon says about it. The order of the
// tests matters: `error()` may be read only when there is no reply. A reply without a `hotkey`
// member passes both tests and ends as "the daemon did not say", while other failures show their
// own text.
std::string hotkey_text(const std::string& configured, const Result<Reply>& daemon) {
    if (daemon && daemon->hotkey) {
        return configured + " (daemon: " + *daemon->hotkey + ")";
    }
    if (!daemon && is_unreachable(daemon.error())) {
        return configured + " (not held: no daemon is running)";
    }
    return configured + " (not known: " +
           (daemon ? std::string("the daemon did not say") : daemon.error().format_line()) + ")";
}

std::string runtime_lines(const Result<SherpaApiRef>& runtime) {
    if (!runtime) {
        return "sherpa-onnx   MISSING\n  " + runtime.error().format_line() +
               "\n  fix: scripts/fetch-sherpa.sh\n";
    }
    // The version text comes from the loaded library, so it is passed through `lossy_utf8` before
    // it joins the report.
    std::string version = lossy_utf8((*runtime)->version().value_or("unknown"));
    return "sherpa-onnx   " + version + "\n  library     " + display((*runtime)->path()) + "\n";
}

std::string batch_model_lines(const fs::path& dir, const Result<std::vector<FileCheck>>& files) {
    // A package the check refused (another user could have written it) is named with why.
    if (!files) {
        return "model         UNUSABLE at " + display(dir) + "\n  " + files.error().format_line() +
               "\n";
    }
    std::string missing = missing_names(*files);
    if (missing.empty()) {
        return "model         " + display(dir) + "\n";
    }
    return "model         INCOMPLETE at " + display(dir) + "\n  missing     " + missing +
           "\n  fix         parlow-voice model download\n";
}

// `files` is empty when there was no directory to check, so `dir` is tested first. After that a
// failed check and an incomplete set each have their own line, and only a complete set prints the
// bare path.
std::string streaming_model_lines(const Result<fs::path>& dir,
                                  const std::optional<Result<std::vector<FileCheck>>>& files) {
    if (!dir) {
        return "streaming     MISSING: " + dir.error().outermost() + "\n";
    }
    if (files && !*files) {
        return "streaming     unreadable: " + files->error().outermost() + "\n";
    }
    // The first star opens the optional and the second the `Result` inside it; the branch above
    // has already ruled out a failed one.
    if (files && !missing_names(**files).empty()) {
        return "streaming     INCOMPLETE at " + display(*dir) +
               "\n  fix         parlow-voice model download --streaming (falls back to phrase "
               "chunks)\n";
    }
    return "streaming     " + display(*dir) + "\n";
}

// Keeps a failed listing ("unavailable") apart from a successful one that found no devices
// ("none"). Otherwise the count comes first, then one indented name per line.
std::string input_lines(const Result<std::vector<std::string>>& devices) {
    if (!devices) {
        return "inputs        unavailable: " + devices.error().outermost() + "\n";
    }
    if (devices->empty()) {
        return "inputs        none\n";
    }
    std::string out = "inputs        " + std::to_string(devices->size()) + "\n";
    for (const std::string& name : *devices) {
        out += "  " + name + "\n";
    }
    return out;
}

Result<void> run_doctor(const Args&) {
    print_line(std::string("parlow-voice ") + PARLOW_VERSION);
    print_text(runtime_lines(probe_sherpa_runtime()));

    if (auto dir = batch_model_dir(); !dir) {
        print_line("model         MISSING");
        print_line("  " + dir.error().outermost());
    } else {
        print_text(batch_model_lines(*dir, check_batch_model(*dir, false)));
    }

    auto streaming_dir = streaming_model_dir();
    // Stays empty when the directory lookup failed, since there is then nothing to check.
    std::optional<Result<std::vector<FileCheck>>> streaming_files;
    if (streaming_dir) {
        streaming_files = check_streaming_model(*streaming_dir, false);
    }
    print_text(streaming_model_lines(streaming_dir, streaming_files));

    // Opens only what it reads: the window tracker, the clipboard's name and
    // the paste tool.
    std::shared_ptr<platform::Desktop> desktop = platform::open_desktop();
    print_line("session       " + std::string(desktop->session()) + " (PulseAudio)");
    print_line("focus         " + focus_text(desktop->windows()));
    print_text(input_lines(list_input_devices()));

    Config config = PV_TRY(load_config());
    std::string paste(paste_mode_name(config.paste));
    print_line("paste         " + paste + " -> " + paste);
    print_line("clipboard     built in (" + desktop->clipboard_name() + ")");
    print_line("paste         built in (" + paste_tool_line(*desktop, config.paste) + ")");
    // The result is passed on without `PV_TRY`, so a daemon that is absent or answers badly
    // becomes part of the line and does not fail the command.
    print_line("hotkey        " + hotkey_text(config.hotkey, send_daemon_request("status")));
    print_line("cue player    built in (PulseAudio)");
    return {};
}

}  // namespace parlow::cli
