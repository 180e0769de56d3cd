/*
 * Runs the commands that start, query or steer the daemon, and prints their results. The client
 * commands go through `ask_daemon`, which separates three outcomes: a reply, no daemon, and a real
 * failure that is passed up. Having no daemon is not an error, so those commands then end with
 * success. `status_report_lines` only builds text and leaves the printing to `run_status`.
 */
#include "cli/daemon_commands.hpp"

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "daemon/entry.hpp"
#include "protocol/client.hpp"

namespace parlow::cli {
namespace {

// The reply, or nothing when no daemon runs ("not running" is printed then).
Result<std::optional<Reply>> ask_daemon(std::string_view cmd) {
    auto reply = send_daemon_request(cmd);
    if (!reply) {
        if (is_unreachable(reply.error())) {
            print_line("not running");
            return std::optional<Reply>();
        }
        return fail(std::move(reply.error()));
    }
    return std::optional<Reply>(std::move(*reply));
}

// Turns a reply whose `ok` is false into a failure, so the process ends with status 1. "daemon
// error" stands in when the reply gives no reason.
Result<void> refused(const Reply& reply) {
    return fail(reply.error.value_or("daemon error"));
}

// Rounds to whole milliseconds, so 12.6 becomes "13". The unit is added by the caller.
std::string ms(float value) {
    return fmt::format("{:.0f}", value);
}

std::string optional_ms(const std::optional<float>& value) {
    return value ? ms(*value) + " ms" : "-";
}

}  // namespace

std::vector<std::string> status_report_lines(const Reply& reply) {
    std::vector<std::string> lines;
    // This line is present even for a bare reply. A phase of "idle" with 2.5 seconds gives "idle
    // 2.5s"; with both members absent it is " 0.0s".
    std::string first =
        fmt::format("{} {:.1f}s", reply.phase.value_or(""), reply.seconds.value_or(0));
    if (reply.device && !reply.device->empty()) {
        first += " \u00b7 " + *reply.device;
    }
    lines.push_back(std::move(first));
    if (reply.hotkey) {
        lines.push_back("hotkey: " + *reply.hotkey);
    }
    if (reply.paste) {
        lines.push_back("paste: " + *reply.paste);
    }
    if (reply.streaming.value_or(false)) {
        lines.push_back("streaming: on");
    }
    // Revision 0 is treated like an absent one and prints nothing. The dereference inside is valid
    // because an empty optional also yields 0 here.
    if (reply.config_revision.value_or(0) != 0) {
        lines.push_back("config: revision " + std::to_string(*reply.config_revision));
    }
    if (reply.config_error) {
        lines.push_back("config: " + *reply.config_error);
    }
    if (reply.last_error) {
        lines.push_back("last error: " + *reply.last_error);
    }
    if (const auto& t = reply.timings) {
        lines.push_back("timings: decode " + ms(t->decode_ms) + " ms \u00b7 copy " +
                        optional_ms(t->copy_ms) + " \u00b7 paste " + optional_ms(t->paste_ms) +
                        " \u00b7 total " + ms(t->total_ms) + " ms");
    }
    if (reply.text) {
        lines.push_back("last: " + *reply.text);
    }
    return lines;
}

Result<void> run_daemon_command(const Args&) {
    // Runs first because it supplies the model directory; if it fails, the daemon is never
    // entered.
    fs::path model_dir = PV_TRY(prepare_daemon_run());
    return run_daemon(model_dir);
}

Result<void> run_toggle(const Args&) {
    if (auto reply = PV_TRY(ask_daemon("toggle"))) {
        print_line(reply->phase.value_or("ok"));
    }
    return {};
}

Result<void> run_stream(const Args&) {
    if (auto reply = PV_TRY(ask_daemon("toggle-stream"))) {
        if (!reply->ok) {
            return refused(*reply);
        }
        print_line("ok");
    }
    return {};
}

Result<void> run_status(const Args&) {
    // An empty optional means `ask_daemon` has already printed "not running", so nothing more is
    // printed.
    if (auto reply = PV_TRY(ask_daemon("status"))) {
        if (!reply->ok) {
            return refused(*reply);
        }
        for (const auto& line : status_report_lines(*reply)) {
            print_line(line);
        }
    }
    return {};
}

Result<void> run_quit(const Args&) {
    if (PV_TRY(ask_daemon("quit"))) {
        print_line("stopped");
    }
    return {};
}

}  // namespace parlow::cli
