#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/display.hpp"

// A small application window for paste tests: it holds the input focus, and
// on each Ctrl+V it fetches CLIPBOARD as UTF-8 text the way an X11 program
// does, after the keystroke.
namespace parlow::test {

// Reads and deletes a property on `window` that a selection owner filled in
// answer to our request (at most `longs` 32-bit units), as its text.
std::string take_text_property(_XDisplay* x, uint64_t window, uint64_t property, long longs);

class PasteSink {
  public:
    // Maps the window on the display that DISPLAY names, with this WM_CLASS,
    // and gives it the focus; nothing when no server answers. A sink with a
    // `fetch_delay` fetches that long after the keystroke, as a busy program.
    static std::unique_ptr<PasteSink> start(
        const std::string& wm_class = "PasteSink",
        std::chrono::milliseconds fetch_delay = std::chrono::milliseconds(0));
    ~PasteSink();

    uint64_t window() const { return window_; }
    // Gives the focus back to the window.
    void focus();
    // What it pasted, one entry per fetch that was answered.
    std::vector<std::string> pasted();
    // Each Ctrl+V chord as it arrived: "ctrl+v", or "ctrl+shift+v" with Shift held.
    std::vector<std::string> chords();

  private:
    PasteSink() = default;
    void run();

    std::unique_ptr<platform::x11::XDisplay> display_;
    uint64_t window_ = 0;
    std::mutex mutex_;
    std::vector<std::string> pasted_;
    std::vector<std::string> chords_;
    std::chrono::milliseconds fetch_delay_{0};
    std::atomic<bool> stop_{false};
    std::jthread thread_;
};

}  // namespace parlow::test
