/*
 * Opens the settings window on a prepared config and history file, then visits three tabs in the
 * light and the dark appearance, taking a named screenshot of each and checking one pixel against
 * the theme's background colour.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "window_fixture.hpp"

namespace parlow::settings::test_window {
namespace {

struct Shot {
    Appearance appearance;
    const char* theme;
    Tab tab;
    const char* page;
};

class Screenshots : public WindowTest {};

TEST_F(Screenshots, EveryPageInBothThemes) {
    test::write_text(config_file(), "history = true\n");
    // The entries are stamped relative to the current time, the older one 600 seconds back, so
    // their age is the same on each run.
    uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    test::write_text(history_file(),
                     std::to_string(now - 600) + "\tmail tobin at example dot com\n" +
                         std::to_string(now) +
                         "\tthe second transcript, a little longer so that it "
                         "wraps across the card when the window is narrow enough\n");
    open();
    for (Shot shot : {Shot{Appearance::Light, "light", Tab::Dictation, "dictation"},
                      Shot{Appearance::Light, "light", Tab::Text, "text"},
                      Shot{Appearance::Light, "light", Tab::History, "history"},
                      Shot{Appearance::Dark, "dark", Tab::Dictation, "dictation"},
                      Shot{Appearance::Dark, "dark", Tab::Text, "text"},
                      Shot{Appearance::Dark, "dark", Tab::History, "history"}}) {
        send(msg::AppearancePicked{shot.appearance});
        send(msg::TabSelected{shot.tab});
        QImage image = screenshot(std::string(shot.page) + "-" + shot.theme);
        UiColors colors = ui_colors(shot.appearance, false);
        // The message carries page and theme because six shots share this one check.
        EXPECT_TRUE(same_colour(pixel(image, {2, 2}), colors.bg)) << shot.page << " " << shot.theme;
    }
}

}  // namespace
}  // namespace parlow::settings::test_window
