#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "settings/qt/widgets.hpp"
#include "settings/qt/window.hpp"
#include "support/support.hpp"

namespace parlow::settings::test_window {

// The window's outside world as doubles.
struct Outside {
    std::vector<std::string> copied;
    Services services();
};

// A real window on the offscreen platform, booted by build_initial_state on
// folders of the test's own.
class WindowTest : public ::testing::Test {
  protected:
    WindowTest();
    ~WindowTest() override;

    fs::path config_file() const { return home.config_dir() / "config.toml"; }
    fs::path history_file() const { return home.data_dir() / "history.tsv"; }

    // Opens the window on what the folders hold now.
    void open(Appearance appearance = Appearance::Light);
    void settle();
    void send(Message message);

    qt::InputWidget* input_with_placeholder(const std::string& placeholder, size_t nth = 0);
    qt::InputWidget* input_with_value(const std::string& value);
    qt::ButtonWidget* button_labelled(const std::string& label, size_t nth = 0);
    qt::TextWidget* text_starting(const std::string& prefix);
    std::vector<qt::TextWidget*> texts_starting(const std::string& prefix);
    // The widget's place in the window, in window pixels.
    QRect geometry_of(const QWidget* widget) const;
    QImage screenshot(const std::string& name);

    test::IsolatedHome home;
    test::ScopedEnv env;
    Outside outside;
    std::unique_ptr<SettingsWindow> window;
};

// The colour of one pixel as the theme's colour type, alpha dropped.
Color pixel(const QImage& image, QPoint at);

// Whether two colours agree within one step of 8-bit rounding per channel.
bool same_colour(Color a, Color b);

std::string describe(Color c);

}  // namespace parlow::settings::test_window
