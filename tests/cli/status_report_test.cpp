/*
 * Checks, without starting the program, how a status reply becomes the lines shown to the user.
 * The replies grow from bare to busy, and the busy one starts as a copy of the idle one, so it
 * lists just what changes.
 */
#include <gtest/gtest.h>

#include "cli/daemon_commands.hpp"

namespace parlow::cli {
namespace {

TEST(StatusReport, Lines) {
    Reply bare;
    bare.ok = true;
    // An unset phase and unset seconds still give a first line, with the space between them kept.
    EXPECT_EQ(status_report_lines(bare), std::vector<std::string>{" 0.0s"});

    Reply idle;
    idle.ok = true;
    idle.phase = "idle";
    idle.seconds = 0;
    idle.device = "";
    idle.hotkey = "ctrl+space \u00b7 ctrl+shift+space streams";
    idle.paste = "auto";
    idle.config_revision = 0;
    idle.streaming = false;
    // Revision 0 and streaming off add no line.
    EXPECT_EQ(
        status_report_lines(idle),
        (std::vector<std::string>{"idle 0.0s", "hotkey: ctrl+space \u00b7 ctrl+shift+space streams",
                                  "paste: auto"}));

    Reply busy = idle;
    busy.phase = "recording";
    busy.seconds = 3.24f;
    busy.device = "Microphone Array";
    busy.streaming = true;
    busy.config_revision = 2;
    busy.config_error = "parse x";
    busy.last_error = "paste failed: y";
    // Times round to whole milliseconds, 412.4 to 412 and 2.6 to 3, and a missing one prints as a
    // dash.
    busy.timings = Timings{412.4f, std::nullopt, 2.6f, 455.0f};
    busy.text = "";
    EXPECT_EQ(
        status_report_lines(busy),
        (std::vector<std::string>{
            "recording 3.2s \u00b7 Microphone Array",
            "hotkey: ctrl+space \u00b7 ctrl+shift+space streams", "paste: auto", "streaming: on",
            "config: revision 2", "config: parse x", "last error: paste failed: y",
            "timings: decode 412 ms \u00b7 copy - \u00b7 paste 3 ms \u00b7 total 455 ms",
            "last: "}));
}

}  // namespace
}  // namespace parlow::cli
