#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <thread>

#include "settings/qt/single_instance.hpp"
#include "settings/qt/window_fixture.hpp"

namespace parlow::settings::test_window {
namespace {

// The real settings program beside a daemon that runs on fakes, in the
// test's own folders; the daemon it starts is asked to quit afterwards.
class Entry : public ::testing::Test {
  protected:
    Entry() {
        env = test::isolated_env(dir.path());
        env.emplace_back("QT_QPA_PLATFORM", "offscreen");
        env.emplace_back("PARLOW_VOICE_FAKE_MODEL", "hello");
        env.emplace_back("PARLOW_VOICE_FAKE_AUDIO", "1");
        env.emplace_back("PARLOW_VOICE_FAKE_DELIVERY", "1");
        env.emplace_back("PULSE_SERVER", std::nullopt);
        runtime = dir.path() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        env.emplace_back("XDG_RUNTIME_DIR", runtime.string());
    }
    ~Entry() override { test::run_program("parlow-voice", {"quit"}, env); }

    // Runs the program to its end while this thread serves Qt's events.
    ProcessResult run_settings(
        const std::vector<std::pair<std::string, std::optional<std::string>>>& extra = {}) {
        auto all = env;
        all.insert(all.end(), extra.begin(), extra.end());
        ProcessResult result;
        std::atomic<bool> done = false;
        std::thread runner([&] {
            // The daemon it starts inherits its outputs and outlives it.
            ProcessOptions options;
            options.argv = {test::built_program("parlow-voice-settings").string()};
            options.env = all;
            options.timeout = std::chrono::seconds(30);
            options.outputs_end_with_child = true;
            auto ran = run_process(options);
            if (ran) {
                result = *ran;
            }
            done = true;
        });
        while (!done) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        runner.join();
        return result;
    }

    test::TempDir dir;
    fs::path runtime;
    test::EnvChanges env;
};

TEST_F(Entry, ASecondStartRaisesTheFirstWindowAndEnds) {
    auto lock = InstanceLock::acquire(runtime);
    ASSERT_TRUE(lock && *lock);
    int raised = 0;
    auto listener = RaiseListener::listen(runtime, [&] { ++raised; });
    ASSERT_TRUE(listener) << listener.error().format_line();
    ProcessResult second = run_settings();
    EXPECT_EQ(second.exit_code, 0) << second.err;
    for (int i = 0; i < 50 && raised == 0; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(raised, 1);
    // The second start found no daemon, so it started the one beside it.
    EXPECT_NE(
        test::read_text(dir.path() / "data" / "parlow-voice" / "log").find("settings: started "),
        std::string::npos);
}

TEST_F(Entry, ASecondStartBeforeTheFirstWindowExistsEndsAfterItsTries) {
    auto lock = InstanceLock::acquire(runtime);
    ASSERT_TRUE(lock && *lock);
    auto started = std::chrono::steady_clock::now();
    ProcessResult second = run_settings();
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(kRaiseTries * kRaisePauseMs));
}

TEST_F(Entry, NoDisplayIsARunErrorWithStatusOne) {
    ProcessResult run = run_settings(
        {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(run.exit_code, 1);
    std::string log = test::read_text(dir.path() / "data" / "parlow-voice" / "log");
    EXPECT_NE(log.find("settings: "), std::string::npos) << log;
}

// The page the window opens on: the request file first, then START_PANE.
TEST_F(WindowTest, StartPageFromTheRequestFileThenStartPane) {
    struct Case {
        std::optional<std::string> request;
        std::optional<std::string> pane;
        Tab tab;
    };
    for (const Case& c :
         {Case{" history\n", std::nullopt, Tab::History}, Case{"History", "text", Tab::Text},
          Case{"History", std::nullopt, Tab::Dictation},
          Case{std::nullopt, "history", Tab::History},
          Case{std::nullopt, "settings", Tab::Dictation},
          Case{std::nullopt, "Text", Tab::Dictation},
          Case{std::nullopt, " history", Tab::Dictation}}) {
        fs::path request = home.data_dir() / "settings-request";
        if (c.request) {
            test::write_text(request, *c.request);
        }
        test::ScopedEnv pane;
        if (c.pane) {
            pane.set("PARLOW_VOICE_START_PANE", *c.pane);
        }
        open();
        EXPECT_EQ(window->state().tab, c.tab)
            << c.request.value_or("-") << " " << c.pane.value_or("-");
        EXPECT_FALSE(fs::exists(request));
        // The chosen tab is drawn selected.
        const char* label = c.tab == Tab::Dictation ? "Dictation"
                            : c.tab == Tab::Text    ? "Text"
                                                    : "History";
        EXPECT_EQ(button_labelled(label)->look().label,
                  ui_colors(Appearance::Light, false).on_accent);
    }
}

TEST_F(WindowTest, ARequestWhileOpenSwitchesThePageOnTheNextTick) {
    open();
    test::write_text(home.data_dir() / "settings-request", "text");
    send(msg::Tick{});
    EXPECT_EQ(window->state().tab, Tab::Text);
    EXPECT_NE(input_with_placeholder("type a phrase"), nullptr);
}

}  // namespace
}  // namespace parlow::settings::test_window
