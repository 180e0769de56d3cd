/*
 * Runs the clipboard from open_clipboard against an Xvfb server started for each test, with other
 * X clients on the far side. Text flows both ways: xclip processes, or a bare Xlib connection
 * through fetch, take what set_text offers, and text() reads what xclip or a hand-written owner
 * thread holds. The owner threads open their own connection and share only atomics, or a string
 * under a mutex, with the test body. Each raises a flag once the server knows it as owner, and the
 * body waits for that flag before it opens the clipboard.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "core/process.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/selection.hpp"
#include "support/desktop_servers.hpp"
#include "support/paste_sink.hpp"
#include "support/support.hpp"

// Last: Xlib's macros break the headers that follow it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace parlow::platform::x11 {
namespace {

using test::ScopedEnv;
using test::XvfbServer;

// DISPLAY has to be set before a clipboard, an xclip process or an open_display call starts, which
// is why SetUp does it. Members are destroyed in reverse order, env before server, and a test's
// local clipboard is gone before both.
class X11Clipboard : public ::testing::Test {
  protected:
    void SetUp() override {
        server = XvfbServer::start();
        ASSERT_TRUE(server);
        env.set("DISPLAY", server->display());
    }

    // Asks the present owner of CLIPBOARD for one target and returns xclip's exit state and
    // output. A refused target shows as success() being false, not as a test failure; only a run
    // that could not be carried out fails here, and then yields an empty result.
    static ProcessResult xclip_out(const std::string& target = "UTF8_STRING") {
        ProcessOptions options;
        options.argv = {"xclip", "-o", "-selection", "clipboard", "-t", target};
        options.timeout = std::chrono::seconds(10);
        auto result = run_process(options);
        EXPECT_TRUE(result) << result.error().format_line();
        return result ? *result : ProcessResult{};
    }

    // xclip takes the clipboard and serves it from the background.
    static void xclip_in(const std::string& bytes, const std::string& target = "UTF8_STRING") {
        // The asserts in this helper return only from the helper; the calling test goes on after a
        // failure.
        ProcessOptions options;
        options.argv = {"xclip", "-i", "-selection", "clipboard", "-t", target};
        options.stdin_data = bytes;
        // The background half of xclip inherits these streams and would keep a pipe open for as
        // long as it serves the selection.
        options.stdout_mode = StreamMode::Null;
        options.stderr_mode = StreamMode::Null;
        options.timeout = std::chrono::seconds(10);
        auto result = run_process(options);
        ASSERT_TRUE(result && result->success());
        // It owns the selection once it answers with these bytes (until then
        // the owner before it may still answer); its background half may take
        // a moment to get there on a loaded machine.
        ASSERT_TRUE(test::eventually([&] {
            ProcessResult out = xclip_out(target);
            return out.success() && out.out == bytes;
        }));
    }

    // A function that returns a value cannot use ASSERT, so a failure is recorded here and null
    // returned; callers check the pointer before they use it.
    std::unique_ptr<Clipboard> open(ClipboardLimits limits = {}) {
        auto clipboard = open_clipboard(limits);
        EXPECT_TRUE(clipboard) << clipboard.error().format_line();
        return clipboard ? std::move(*clipboard) : nullptr;
    }

    std::unique_ptr<XvfbServer> server;
    ScopedEnv env;
};

// What a paste target gets for CLIPBOARD as UTF-8 text, asked as an X11
// program asks; nothing when no answer came within `wait`.
std::optional<std::string> fetch(const XDisplay& display, Window window,
                                 std::chrono::milliseconds wait) {
    // The window must come from this display's own connection, because SelectionNotify goes to the
    // client that created it. The property is read once, so this suits short texts and not those
    // sent in INCR pieces.
    Display* x = display.get();
    Atom property = display.atom("FETCHED");
    XConvertSelection(x, display.atom("CLIPBOARD"), display.atom("UTF8_STRING"), property, window,
                      CurrentTime);
    XFlush(x);
    auto deadline = std::chrono::steady_clock::now() + wait;
    XEvent event;
    // The check does not block, which lets the loop keep its deadline; the clock is looked at only
    // after a miss, so even a zero wait looks once.
    while (!XCheckTypedWindowEvent(x, window, SelectionNotify, &event)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // None as the property means the request was refused or the selection has no owner.
    if (event.xselection.property == None) {
        return std::nullopt;
    }
    auto read = read_property(display, window, property, 0, 1 << 20, true);
    if (!read || !*read) {
        return std::nullopt;
    }
    return (*read)->bytes;
}

TEST_F(X11Clipboard, OtherProgramsGetOurTextInEachForm) {
    auto clipboard = open();
    ASSERT_TRUE(clipboard);
    // In UTF-8 the e acute is C3 A9 and the euro sign E2 82 AC, so the text has 9 bytes; as STRING
    // it shrinks to 6, with E9 for the one and a question mark for the other.
    ASSERT_TRUE(clipboard->set_text("caf\xc3\xa9 \xe2\x82\xac"));

    EXPECT_EQ(xclip_out().out, "caf\xc3\xa9 \xe2\x82\xac");
    EXPECT_EQ(xclip_out("TEXT").out, "caf\xc3\xa9 \xe2\x82\xac");
    // Latin-1 has the e acute but no euro sign.
    EXPECT_EQ(xclip_out("STRING").out, "caf\xe9 ?");
    // The order of the list is compared too. image/png is not on it, so the request below has to
    // be refused.
    EXPECT_EQ(xclip_out("TARGETS").out, "TARGETS\nUTF8_STRING\nSTRING\nTEXT\n");
    EXPECT_FALSE(xclip_out("image/png").success());

    // Our own text is read back without asking the server.
    auto text = clipboard->text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "caf\xc3\xa9 \xe2\x82\xac");
}

TEST_F(X11Clipboard, FetchesCountTheTextsTakenSinceTheLastSet) {
    auto clipboard = open();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE(clipboard->set_text("one"));
    EXPECT_EQ(clipboard->fetches(), 0u);
    xclip_out("TARGETS");
    EXPECT_EQ(clipboard->fetches(), 0u) << "asking for the forms fetches nothing";
    // One fetch as UTF-8 and one as Latin-1 make 2: each form counts, and the earlier TARGETS
    // request does not.
    xclip_out();
    xclip_out("STRING");
    EXPECT_EQ(clipboard->fetches(), 2u);
    ASSERT_TRUE(clipboard->set_text("two"));
    EXPECT_EQ(clipboard->fetches(), 0u);
}

TEST_F(X11Clipboard, FetchesCountOnlyThoseOfTheProgramNamedWhileOthersAreServed) {
    auto clipboard = open();
    ASSERT_TRUE(clipboard);
    // Both windows belong to this one connection. Only the shown one is named to count_fetches_by,
    // yet the fetch through the hidden one must count, so what matters is the client and not the
    // window.
    auto program = open_display();
    ASSERT_TRUE(program);
    Display* x = (*program)->get();
    // A program's shown window and the hidden one it fetches with.
    Window shown = XCreateSimpleWindow(x, (*program)->root(), 0, 0, 10, 10, 0, 0, 0);
    Window hidden = XCreateSimpleWindow(x, (*program)->root(), 0, 0, 1, 1, 0, 0, 0);

    ASSERT_TRUE(clipboard->set_text("one"));
    // This has to follow set_text, since a new text drops the restriction, as the end of the test
    // checks.
    clipboard->count_fetches_by(WindowId{shown});
    EXPECT_EQ(xclip_out().out, "one") << "another program is still served";
    EXPECT_EQ(clipboard->fetches(), 0u);
    EXPECT_EQ(fetch(**program, hidden, std::chrono::seconds(5)), "one");
    EXPECT_EQ(clipboard->fetches(), 1u);

    // A new text counts everyone's fetches again.
    ASSERT_TRUE(clipboard->set_text("two"));
    xclip_out();
    EXPECT_EQ(clipboard->fetches(), 1u);
}

TEST_F(X11Clipboard, ALargeTextGoesBothWaysInPieces) {
    // Every 997th byte becomes a letter from b to u: offset 0 gets b, 997 gets s (997 % 20 = 17),
    // 1994 gets p. The pattern repeats only after 20 marks, or 19,940 bytes, so pieces lost or
    // swapped show up where plain a's would hide them.
    std::string big(4 << 20, 'a');
    for (size_t i = 0; i < big.size(); i += 997) {
        big[i] = static_cast<char>('b' + i % 20);
    }
    // 4 MiB from xclip may take longer than the read's deadline on a loaded
    // machine; the deadline is tested apart.
    auto clipboard = open({std::chrono::seconds(5)});
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE(clipboard->set_text(big));
    ProcessResult out = xclip_out();
    EXPECT_EQ(out.out.size(), big.size());
    // Compared as a bool, because EXPECT_EQ would print both 4 MiB strings on a failure.
    EXPECT_TRUE(out.out == big);

    std::string theirs = big;
    // No z occurs in our own text, so neither the wait in xclip_in nor the read below can be
    // satisfied by the copy we set ourselves.
    theirs[0] = 'z';
    xclip_in(theirs);
    auto text = clipboard->text();
    ASSERT_TRUE(text) << text.error().format_line();
    // Two layers: the outer one holds an error, the inner one is empty when the owner has no text
    // to give. Both must be checked before the double dereference.
    ASSERT_TRUE(*text);
    EXPECT_EQ(text->value_or("").size(), theirs.size());
    EXPECT_TRUE(**text == theirs);
}

TEST_F(X11Clipboard, AnotherOwnersTextIsReadAsItIs) {
    // xclip may answer slowly on a loaded machine; the deadline is tested apart.
    auto clipboard = open({std::chrono::seconds(5)});
    ASSERT_TRUE(clipboard);
    // We own the selection first, so the reads below also show that losing it is noticed and our
    // own text no longer returned.
    ASSERT_TRUE(clipboard->set_text("ours"));
    struct Case {
        std::string bytes;
        std::string target;
        std::optional<std::string> read;
    };
    // The last owner offers only image/png: that reads as success with no text, not as an error.
    const Case cases[] = {
        {"from xclip", "UTF8_STRING", "from xclip"},
        // Bytes that are not UTF-8 come back as they were, for the restore.
        {"bad \xff\xfe bytes", "UTF8_STRING", "bad \xff\xfe bytes"},
        {"\x89PNG not text", "image/png", std::nullopt},
    };
    for (const Case& c : cases) {
        xclip_in(c.bytes, c.target);
        auto text = clipboard->text();
        ASSERT_TRUE(text) << c.target << ": " << text.error().format_line();
        EXPECT_EQ(*text, c.read) << c.target;
    }
    // Taking the clipboard back serves our text again.
    ASSERT_TRUE(clipboard->set_text("ours again"));
    EXPECT_EQ(xclip_out().out, "ours again");
}

TEST_F(X11Clipboard, ATextAboveTheCapIsRefused) {
    // The first limit is the wait for an answer, the second the cap in bytes, here 1,048,576.
    auto clipboard = open({std::chrono::milliseconds(500), 1 << 20});
    ASSERT_TRUE(clipboard);
    // 204,800 bytes lie under the cap and must arrive whole; 3,145,728 lie above it and must give
    // an error, not a shortened text.
    for (size_t size : {size_t(200) << 10, size_t(3) << 20}) {
        xclip_in(std::string(size, 'x'));
        auto text = clipboard->text();
        if (size < (1u << 20)) {
            ASSERT_TRUE(text) << text.error().format_line();
            EXPECT_EQ(text->value_or("").size(), size);
        } else {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().format_line(), "the clipboard's text is larger than 1 MiB");
        }
    }
}

TEST_F(X11Clipboard, AnOwnerThatNeverAnswersIsGivenUpOnInTime) {
    // An owner that takes the selection and never reads its requests.
    auto silent = open_display();
    ASSERT_TRUE(silent);
    Display* x = (*silent)->get();
    Window window = XCreateSimpleWindow(x, (*silent)->root(), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False), window, CurrentTime);
    // Xlib buffers requests. Without this round trip the clipboard, on its own connection, could
    // ask before the server has heard of the silent owner, and would then find no owner instead of
    // waiting for one.
    XSync(x, False);

    auto clipboard = open();
    ASSERT_TRUE(clipboard);
    auto start = std::chrono::steady_clock::now();
    auto text = clipboard->text();
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().format_line(), "the clipboard's owner did not answer within 500 ms");
    // The default wait is 500 ms; the rest is slack for a loaded machine.
    EXPECT_LT(waited, std::chrono::seconds(2));

    // Nothing of the late answer is taken for the next one.
    ASSERT_TRUE(clipboard->set_text("ours"));
    EXPECT_EQ(clipboard->text().value_or(std::nullopt), "ours");
}

TEST_F(X11Clipboard, AnOwnerThatTricklesItsTextIsGivenUpOnWithinTheWholeWait) {
    // An owner that hands its text over in 10-byte pieces, one every 100 ms:
    // each piece comes well within 500 ms, the whole text would take 60 s.
    std::atomic<bool> stop = false;
    std::atomic<bool> owning = false;
    std::jthread owner([&] {
        auto opened = open_display();
        // This returns from the thread's function only. The flag then stays false, and the wait
        // for it in the test body reports the failure.
        ASSERT_TRUE(opened);
        Display* x = (*opened)->get();
        Window window = XCreateSimpleWindow(x, (*opened)->root(), 0, 0, 1, 1, 0, 0, 0);
        Atom incr = XInternAtom(x, "INCR", False);
        Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
        XSetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False), window, CurrentTime);
        XSync(x, False);
        owning = true;
        Window requestor = None;
        Atom property = None;
        // XPending does not block, so stop is seen between rounds; a blocking XNextEvent with an
        // empty queue would keep the thread from ending.
        while (!stop) {
            while (XPending(x) > 0) {
                XEvent event;
                XNextEvent(x, &event);
                if (event.type == SelectionRequest) {
                    const XSelectionRequestEvent& request = event.xselectionrequest;
                    requestor = request.requestor;
                    property = request.property;
                    // Selected before the reply goes out, or the requestor could delete the
                    // property before we listen and the transfer would never start. Event masks
                    // are kept per client, so the requestor's own choice is untouched.
                    XSelectInput(x, requestor, PropertyChangeMask);
                    // Format 32 data is passed to Xlib as an array of long, even where long has 64
                    // bits. The value announces the size: 6000 bytes in pieces of 10 are 600
                    // pieces, at 100 ms each 60 s.
                    long size = 6000;
                    XChangeProperty(x, requestor, property, incr, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(&size), 1);
                    XEvent reply{};
                    reply.xselection = {
                        SelectionNotify, 0,        True,        x, requestor, request.selection,
                        request.target,  property, request.time};
                    XSendEvent(x, requestor, False, NoEventMask, &reply);
                } else if (event.type == PropertyNotify && event.xproperty.window == requestor &&
                           event.xproperty.state == PropertyDelete) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    XChangeProperty(x, requestor, property, utf8, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>("0123456789"), 10);
                }
            }
            XFlush(x);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ASSERT_TRUE(test::eventually([&] { return owning.load(); }));

    auto clipboard = open();
    ASSERT_TRUE(clipboard);
    auto start = std::chrono::steady_clock::now();
    auto text = clipboard->text();
    auto waited = std::chrono::steady_clock::now() - start;
    // Set before the asserts: the jthread joins when the test returns, and a failed ASSERT with
    // stop still false would leave that join waiting on a loop that does not end.
    stop = true;
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().format_line(), "the clipboard's owner did not answer within 500 ms");
    // A deadline renewed by each piece would never run out here, as pieces come every 100 ms.
    // About five of them fit into the 500 ms, and 200 ms are left as slack.
    EXPECT_LT(waited, std::chrono::milliseconds(700));
}

TEST_F(X11Clipboard, OnExitTheTextIsHandedToAClipboardManager) {
    // A clipboard manager as the freedesktop convention has it: asked for
    // SAVE_TARGETS, it fetches the text and answers once it has it.
    std::atomic<bool> stop = false;
    std::atomic<bool> running = false;
    std::mutex mutex;
    std::string saved;
    std::jthread manager([&] {
        auto opened = open_display();
        ASSERT_TRUE(opened);
        Display* x = (*opened)->get();
        Window window = XCreateSimpleWindow(x, (*opened)->root(), 0, 0, 1, 1, 0, 0, 0);
        Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
        Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
        Atom copy = XInternAtom(x, "MANAGER_COPY", False);
        XSetSelectionOwner(x, XInternAtom(x, "CLIPBOARD_MANAGER", False), window, CurrentTime);
        XSync(x, False);
        running = true;
        XSelectionRequestEvent asked{};
        bool pending = false;
        while (!stop) {
            while (XPending(x) > 0) {
                XEvent event;
                XNextEvent(x, &event);
                if (event.type == SelectionRequest) {
                    // Kept, because the answer goes out only after the text has come, and must
                    // repeat the selection, target, property and time of this request.
                    asked = event.xselectionrequest;
                    pending = true;
                    // This request goes back to the clipboard that is waiting inside hand_over, so
                    // hand_over must keep serving requests while it waits for the manager's
                    // answer.
                    XConvertSelection(x, clipboard, utf8, copy, window, CurrentTime);
                } else if (event.type == SelectionNotify && pending) {
                    std::string text = test::take_text_property(x, window, copy, 1 << 16);
                    {
                        // Stored before the reply is sent, so the text is in place by the time
                        // hand_over can learn of the answer.
                        std::lock_guard lock(mutex);
                        saved = std::move(text);
                    }
                    XEvent reply{};
                    reply.xselection = {SelectionNotify,
                                        0,
                                        True,
                                        x,
                                        asked.requestor,
                                        asked.selection,
                                        asked.target,
                                        asked.property,
                                        asked.time};
                    XSendEvent(x, asked.requestor, False, NoEventMask, &reply);
                    pending = false;
                }
            }
            XFlush(x);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ASSERT_TRUE(test::eventually([&] { return running.load(); }));

    auto clipboard = open();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE(clipboard->set_text("kept after we go"));
    auto start = std::chrono::steady_clock::now();
    clipboard->hand_over();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    stop = true;
    // The manager thread may still be in its loop here, as it is joined only when the test ends.
    std::lock_guard lock(mutex);
    EXPECT_EQ(saved, "kept after we go");
}

// The test's own server has no owner for CLIPBOARD_MANAGER, so a hand-over that waited for an
// answer would run into its time limit.
TEST_F(X11Clipboard, WithoutAClipboardManagerTheHandOverEndsAtOnce) {
    auto clipboard = open();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE(clipboard->set_text("ours"));
    auto start = std::chrono::steady_clock::now();
    clipboard->hand_over();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// The first two fields of statm are total and resident size, in pages: 5,000 resident pages of
// 4,096 bytes give 20,480,000. If the file cannot be read the result is 0.
size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(X11Clipboard, AFloodOfRequestsNeitherHoldsUpOurChangesNorGrowsMemory) {
    // A long text, so that every request starts a transfer in pieces, asked
    // for as UTF-8 and as Latin-1 by requestors that never take the pieces.
    std::string big(400 << 10, 'a');
    auto clipboard = open();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE(clipboard->set_text(big));
    // Measured once the long text is set, so that its own memory is not taken for growth.
    [[maybe_unused]] size_t before = resident_bytes();

    std::atomic<bool> stop = false;
    std::atomic<uint64_t> sent = 0;
    std::jthread flood([&] {
        auto opened = open_display();
        ASSERT_TRUE(opened);
        Display* x = (*opened)->get();
        Window window = XCreateSimpleWindow(x, (*opened)->root(), 0, 0, 1, 1, 0, 0, 0);
        Atom selection = XInternAtom(x, "CLIPBOARD", False);
        Atom targets[] = {XInternAtom(x, "UTF8_STRING", False), XA_STRING};
        Atom property = XInternAtom(x, "FLOOD", False);
        // 50,000 requests a second, in bursts of 500.
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            for (int i = 0; i < 500; ++i) {
                XConvertSelection(x, selection, targets[i % 2], property, window, CurrentTime);
            }
            sent += 500;
            // The schedule moves on by a fixed 10 ms and not from the present time, so a late
            // burst is made up for and the average rate holds.
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            XSync(x, False);
            // The answers must be drained: this connection lives in the process whose memory is
            // measured, and its event queue would grow with the flood.
            while (XPending(x) > 0) {
                XEvent event;
                XNextEvent(x, &event);
            }
        }
    });

    // Our own changes go through while it lasts, and a paste target that
    // fetches a dictation is not queued behind the flood.
    auto target = open_display();
    ASSERT_TRUE(target);
    Window target_window =
        XCreateSimpleWindow((*target)->get(), (*target)->root(), 0, 0, 1, 1, 0, 0, 0);
    auto start = std::chrono::steady_clock::now();
    int changes = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        auto set_at = std::chrono::steady_clock::now();
        // The counter makes every text new: the first round sets the long text ending in 0, then
        // "dictation 1", which the fetch must return and not the text before it.
        auto set = clipboard->set_text(big + std::to_string(changes++));
        ASSERT_TRUE(set) << set.error().format_line();
        EXPECT_LT(std::chrono::steady_clock::now() - set_at, std::chrono::milliseconds(500));
        std::string dictation = "dictation " + std::to_string(changes);
        ASSERT_TRUE(clipboard->set_text(dictation));
        EXPECT_EQ(fetch(**target, target_window, std::chrono::milliseconds(250)), dictation)
            << "change " << changes;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop = true;
    flood.join();
    // Three seconds at the full rate come to about 150,000 requests; fewer than 100,000 would put
    // too little load on the clipboard for the checks above to mean much.
    EXPECT_GT(sent.load(), 100000u) << "the flood was a flood";
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer holds freed memory back on purpose.
    EXPECT_LT(resident_bytes(), before + (20u << 20));
#endif

    auto after = clipboard->set_text("after the flood");
    ASSERT_TRUE(after) << after.error().format_line();
    // The requests still queued are answered, then ours.
    EXPECT_TRUE(test::eventually([&] { return xclip_out().out == "after the flood"; }));
}

TEST_F(X11Clipboard, AServerThatGoesAwayLeavesTheTextInMemory) {
    auto clipboard = open();
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE(clipboard->set_text("before"));
    server.reset();
    // The loss is noticed on the next request to the server.
    EXPECT_TRUE(clipboard->set_text("after"));
    auto text = clipboard->text();
    ASSERT_TRUE(text) << text.error().format_line();
    EXPECT_EQ(*text, "after");
    EXPECT_FALSE(clipboard->fetches());
}

}  // namespace
}  // namespace parlow::platform::x11
