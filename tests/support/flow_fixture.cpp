/*
 * Builds a daemon's main-thread state over in-memory fakes and lets tests drive it step by step.
 * The constructor wires two channels: decode jobs flow out of the state and are collected by
 * take_jobs(), while events flow in and are handled one at a time by handle_next_event(). The fake
 * clipboard, keystroke and desktop record what they are asked or fail on request. Samples made by
 * the helpers at the end reach the capture through append(), which needs give_capture() to have
 * run first.
 */
#include "support/flow_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "protocol/history.hpp"

namespace parlow::test {

Result<std::optional<std::string>> FakeClipboard::text() {
    // The hook runs before the checks, so it can change refuse_reads or content for this very
    // read.
    if (on_read) {
        on_read();
    }
    if (refuse_reads) {
        return fail("the clipboard is held by another program");
    }
    return content;
}

Result<void> FakeClipboard::set_text(std::string_view text) {
    if (on_write) {
        on_write();
    }
    if (refuse_writes) {
        return fail("the clipboard is held by another program");
    }
    // Reached only by accepted writes: a refused one leaves both the list and the content as they
    // were.
    writes.emplace_back(text);
    content = std::string(text);
    return {};
}

std::move_only_function<Result<void>()> FakeClipboard::begin_set_text(std::string_view text) {
    if (!answers_late) {
        return platform::Clipboard::begin_set_text(text);
    }
    // The text is copied because the caller's view may be gone when this runs. The clipboard is
    // held by pointer and must still exist then; on_write and refuse_writes also take effect at
    // that later moment.
    return [this, text = std::string(text)] { return set_text(text); };
}

bool FakeKeystroke::wait_for_release(std::span<const Chord> chords) {
    waits.emplace_back(chords.begin(), chords.end());
    if (on_wait) {
        on_wait();
    }
    // Read after on_wait, so the hook can decide whether the keys count as released.
    return !keys_held;
}

Result<void> FakeKeystroke::paste(platform::WindowId target, platform::PasteChord chord) {
    // A failed paste records neither target nor chord and skips on_paste.
    if (failure) {
        return fail(*failure);
    }
    targets.push_back(target);
    typed.push_back(chord);
    if (on_paste) {
        on_paste();
    }
    return {};
}

Result<platform::PasteKeystroke*> FakeDesktop::paste_tool(platform::PasteTool tool) {
    // Looked up on each call, so a test can add or remove a tool midway.
    if (!tools.contains(tool)) {
        return fail(std::string(platform::paste_tool_name(tool)) + " is not installed");
    }
    return &keystroke_;
}

Result<std::unique_ptr<platform::TrayIcon>> FakeDesktop::add_tray_icon() {
    return fail("no tray in this test");
}

Result<std::unique_ptr<platform::OverlaySurface>> FakeDesktop::create_overlay() {
    return fail("no overlay in this test");
}

FlowFixture::FlowFixture() {
    auto [sender, receiver] = make_channel<DecodeJob>();
    jobs = std::move(receiver);
    state.job_sender = std::move(sender);
    state.config = default_config();
    state.config.tones = false;
    DaemonStatus initial;
    initial.paste = "auto";
    state.status = std::make_shared<StatusCell>(initial);
    state.generation = std::make_shared<std::atomic<uint64_t>>(1);
    state.desktop = desktop;
    state.last_activity = state.capture_started = DaemonClock::now();
    auto [to_loop, from_threads] = make_channel<DaemonEvent>();
    events = std::move(from_threads);
    // Copied, not moved, because the same sender is moved into the retry thread just below.
    state.events = to_loop;
    // Retried quickly: the tests wait for each try.
    auto retry = ClipboardRetry::start(desktop, std::move(to_loop), std::chrono::milliseconds(20));
    if (retry) {
        state.clipboard_retry = std::move(*retry);
    } else {
        // Marks the test as failed but does not stop it: the fixture is still built, with no retry
        // in its state.
        ADD_FAILURE() << retry.error().format_line();
    }
}

bool FlowFixture::handle_next_event() {
    std::optional<DaemonEvent> event;
    if (events.recv_for(kEventuallyLimit, event) != RecvStatus::Value) {
        return false;
    }
    handle_daemon_event(state, std::move(*event));
    return true;
}

void FlowFixture::give_capture(uint32_t rate, unsigned channels) {
    Capture capture;
    capture.device_name = "test microphone";
    // The fixture and the state's capture share this buffer, which is how append() reaches the
    // capture. A second call makes a new buffer, and later samples go there.
    buffer = std::make_shared<CaptureBuffer>();
    capture.samples = buffer;
    capture.error = std::make_shared<CaptureErrorCell>();
    capture.channels = channels;
    capture.sample_rate = rate;
    state.capture = std::move(capture);
}

void FlowFixture::append(const std::vector<float>& samples) {
    buffer->write([&](SampleBlocks& stored) { stored.append(samples); });
}

std::vector<DecodeJob> FlowFixture::take_jobs() {
    std::vector<DecodeJob> taken;
    // Takes only what is already queued, without waiting. Each job is handed out once, so a second
    // call returns just the newer ones.
    while (auto job = jobs.try_recv()) {
        taken.push_back(std::move(*job));
    }
    return taken;
}

std::string FlowFixture::log() const {
    fs::path path = home.data_dir() / "log";
    // The error code overload keeps a failed lookup from throwing; it then counts as no log, like
    // a file not yet written.
    std::error_code ec;
    return fs::exists(path, ec) ? read_text(path) : std::string();
}

std::vector<std::string> FlowFixture::history() const {
    std::vector<std::string> texts;
    auto rows = read_history(30);
    // A failed read gives an empty list, the same as an empty history.
    if (rows) {
        for (auto& row : *rows) {
            texts.push_back(row.text);
        }
    }
    return texts;
}

std::vector<float> tone(float seconds, uint32_t rate) {
    // The fraction is cut off: 0.5 seconds at 16000 gives 8000 samples. The phase starts at zero
    // on every call.
    auto n = static_cast<size_t>(seconds * static_cast<float>(rate));
    std::vector<float> samples(n);
    for (size_t i = 0; i < n; ++i) {
        samples[i] = 0.3f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f *
                                     static_cast<float>(i) / static_cast<float>(rate));
    }
    return samples;
}

std::vector<float> silence(float seconds, uint32_t rate) {
    return std::vector<float>(static_cast<size_t>(seconds * static_cast<float>(rate)), 0.0f);
}

std::vector<float> joined(std::initializer_list<std::vector<float>> pieces) {
    std::vector<float> all;
    for (const auto& piece : pieces) {
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

}  // namespace parlow::test
