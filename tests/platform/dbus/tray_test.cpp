/*
 * Runs the tray icon against a stub watcher on a private bus and talks to it through busctl, so
 * properties, menu and clicks are checked as a panel would see them. RunningIcon moves events from
 * the icon's blocking next_event() into a channel, where tests take them with a time limit: shown
 * or refused first, then a command for a click that acts, and an empty event at the end. The bus
 * must be up before add_icon(), since the icon finds it through the environment. The drawing of
 * the mark is tested directly, without a bus.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/channel.hpp"
#include "core/mark.hpp"
#include "platform/dbus/menu.hpp"
#include "platform/dbus/status_notifier.hpp"
#include "support/bus_stubs.hpp"
#include "support/daemon_process.hpp"
#include "support/desktop_servers.hpp"

namespace parlow {
namespace {

using namespace std::chrono_literals;
using platform::TrayCommand;
using platform::TrayEvent;
using platform::TrayRefused;
using platform::TrayShown;
using test::busctl;
using test::BusStub;

// A private session bus that this process's connections go to.
class PrivateBus {
  public:
    // A constructor cannot report failure by return value, so a bus that did not start leaves
    // session_ null and tests assert up() first.
    PrivateBus() : session_(test::DbusSession::start()) {
        if (session_) {
            env_.set("DBUS_SESSION_BUS_ADDRESS", session_->address());
        }
    }
    bool up() const { return session_ != nullptr; }
    // Needs a running session: after stop() or a failed start there is no object to ask.
    const std::string& address() const { return session_->address(); }
    // Ends the bus but leaves the environment variable as it is, so the address then points at a
    // bus that is gone.
    void stop() { session_.reset(); }

  private:
    std::unique_ptr<test::DbusSession> session_;
    test::ScopedEnv env_;
};

// The icon with a thread of its own that waits for its events, as the tray
// thread does; each event (and the end, as nothing) comes out of a channel.
class RunningIcon {
  public:
    explicit RunningIcon(std::unique_ptr<platform::TrayIcon> icon) : icon_(std::move(icon)) {
        auto [sender, receiver] = make_channel<std::optional<TrayEvent>>();
        events_ = std::move(receiver);
        // The thread keeps a pointer to this object, which therefore must not move; add_icon()
        // hands it out by unique_ptr. icon_ is set in the initializer list, before the thread can
        // use it.
        thread_ = std::thread([this, sender] {
            std::optional<TrayEvent> event;
            // Sending before testing delivers the final empty event too, which is how a test sees
            // that the icon has ended.
            do {
                event = icon_->next_event();
                sender.send(event);
            } while (event);
        });
    }
    // stop() has to come before join(): it makes next_event() return nothing, which ends the loop.
    // Joining first would wait on a thread that is still blocked.
    ~RunningIcon() {
        icon_->stop();
        thread_.join();
    }

    // The next event; a failure when none comes in time.
    void set_tip(std::string tip) { icon_->set_tip(std::move(tip)); }
    // The outer optional is filled when the channel delivers; the inner one is empty when the icon
    // has ended. A time-out returns the same empty value as the end, and only the recorded failure
    // tells them apart.
    std::optional<TrayEvent> next() {
        std::optional<std::optional<TrayEvent>> out;
        if (events_.recv_for(10s, out) != RecvStatus::Value) {
            ADD_FAILURE() << "the icon gave no event";
            return std::nullopt;
        }
        return *out;
    }
    // Whether anything comes within a short while.
    bool quiet() {
        // Only a time-out counts as quiet, so the end of the icon does not. An event that does
        // arrive is taken from the channel and lost to a later next().
        std::optional<std::optional<TrayEvent>> out;
        return events_.recv_for(300ms, out) == RecvStatus::Timeout;
    }

  private:
    std::unique_ptr<platform::TrayIcon> icon_;
    Receiver<std::optional<TrayEvent>> events_;
    std::thread thread_;
};

// Returns null after recording the failure, so a test must check the pointer before using it.
std::unique_ptr<RunningIcon> add_icon() {
    auto icon = platform::dbus::add_status_notifier_item();
    if (!icon) {
        ADD_FAILURE() << icon.error().format_line();
        return nullptr;
    }
    return std::make_unique<RunningIcon>(std::move(*icon));
}

template <class T>
bool is(const std::optional<TrayEvent>& event) {
    return event && std::holds_alternative<T>(*event);
}

// The type check comes first because std::get throws when the variant holds another alternative.
bool is_command(const std::optional<TrayEvent>& event, TrayCommand command) {
    return is<TrayCommand>(event) && std::get<TrayCommand>(*event) == command;
}

// U+2026 as busctl prints it: each byte of its UTF-8 in octal.
const std::string kEllipsis = "\\342\\200\\246";

// Output and error text are joined, so a test can expect "" for a call that succeeds without a
// result, or search for the message of one that fails.
std::string call_item(const PrivateBus& bus, const std::vector<std::string>& args) {
    // "--" so that a negative number is not read as an option.
    std::vector<std::string> words = {"call", "--", platform::dbus::item_bus_name()};
    words.insert(words.end(), args.begin(), args.end());
    auto result = busctl(bus.address(), words);
    return result.out + result.err;
}

// The arguments are the method, its D-Bus signature and then the values, as in AboutToShow, i, 0.
// An array is written as its length followed by its elements.
std::string menu_call(const PrivateBus& bus, const std::vector<std::string>& args) {
    std::vector<std::string> words = {platform::dbus::kMenuPath, "com.canonical.dbusmenu"};
    words.insert(words.end(), args.begin(), args.end());
    return call_item(bus, words);
}

TEST(StatusNotifierItem, RegistersAndItsPropertiesReadBack) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up());
    auto watcher = BusStub::start(bus.address(), {.watcher = true});
    ASSERT_TRUE(watcher);
    auto icon = add_icon();
    ASSERT_TRUE(icon);
    // Waiting for this event first means that the registration has been accepted before the
    // watcher's list is read.
    EXPECT_TRUE(is<TrayShown>(icon->next()));
    EXPECT_EQ(watcher->registered(), std::vector<std::string>{"org.kde.StatusNotifierItem-" +
                                                              std::to_string(getpid()) + "-1"});

    auto read =
        busctl(bus.address(), {"get-property", platform::dbus::item_bus_name(),
                               "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Category",
                               "Id", "Title", "Status", "ItemIsMenu", "Menu", "ToolTip"});
    EXPECT_EQ(read.out,
              "s \"ApplicationStatus\"\n"
              "s \"parlow-voice\"\n"
              "s \"Parlow Voice\"\n"
              "s \"Active\"\n"
              "b false\n"
              "o \"/MenuBar\"\n"
              "(sa(iiay)ss) \"\" 0 \"Parlow Voice\" \"\"\n")
        << read.err;

    // A new tip is announced, and read back.
    icon->set_tip("Parlow Voice - click to open settings, ctrl+f9 to dictate");
    // The change reaches the watcher as a signal at some later moment, so the count is polled.
    EXPECT_TRUE(test::eventually([&] { return watcher->tip_changes() == 1; }));
    read = busctl(bus.address(), {"get-property", platform::dbus::item_bus_name(),
                                  "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip"});
    EXPECT_EQ(read.out,
              "(sa(iiay)ss) \"\" 0 \"Parlow Voice - click to open settings, ctrl+f9 to "
              "dictate\" \"\"\n")
        << read.err;

    // Builds the text busctl prints for an array of images: width, height, byte count, then the
    // bytes. A side of 16 would start with "16 16 1024". The leading 4 is the number of sizes and
    // has to change along with kIconSizes.
    std::string pixmaps = "a(iiay) 4";
    for (int size : platform::dbus::kIconSizes) {
        auto bytes = platform::dbus::icon_pixmap(size);
        pixmaps += " " + std::to_string(size) + " " + std::to_string(size) + " " +
                   std::to_string(bytes.size());
        for (uint8_t byte : bytes) {
            pixmaps += " " + std::to_string(byte);
        }
    }
    read =
        busctl(bus.address(), {"get-property", platform::dbus::item_bus_name(),
                               "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap"});
    EXPECT_EQ(read.out, pixmaps + "\n") << read.err;
}

TEST(StatusNotifierItem, IconPixmapsAreTheMarkInNetworkOrderArgb) {
    for (int size : platform::dbus::kIconSizes) {
        SCOPED_TRACE(size);
        auto argb = platform::dbus::icon_pixmap(size);
        ASSERT_EQ(argb.size(), static_cast<size_t>(size * size * 4));
        // Gives alpha, red, green and blue in that order, as int so that a failure prints numbers
        // instead of characters.
        auto pixel = [&](int column, int row) {
            const uint8_t* p = &argb[(row * size + column) * 4];
            return std::vector<int>{p[0], p[1], p[2], p[3]};
        };
        // Only alpha is compared, since the colour of a fully transparent pixel does not show.
        EXPECT_EQ(pixel(0, 0)[0], 0) << "the rounded corner is transparent";
        // The sample points scale with the icon: at size 32 this is column 16, row 2, and the next
        // one is row 10.
        EXPECT_EQ(pixel(size / 2, size / 16),
                  (std::vector<int>{255, kMarkRed, kMarkGreen, kMarkBlue}))
            << "above the microphone: opaque blue";
        EXPECT_EQ(pixel(size / 2, size / 3), (std::vector<int>{255, 255, 255, 255}))
            << "the microphone's head: opaque white";
    }
}

TEST(Mark, DrawsAtAnySizeAndNothingBelowOnePixel) {
    EXPECT_EQ(render_mark(0).size, 0);
    EXPECT_TRUE(render_mark(-3).rgba.empty());
    EXPECT_EQ(render_mark(1).rgba.size(), 4u);
    MarkImage big = render_mark(256);
    ASSERT_EQ(big.rgba.size(), 256u * 256 * 4);
    // Left and right halves mirror each other.
    for (int row = 0; row < 256; row += 17) {
        // Column 0 is compared with 255 and column 126 with 129. The strides of 17 and 9 keep this
        // to a sparse grid that still reaches the first and last rows, and the tolerance of 1
        // allows for rounding.
        for (int column = 0; column < 128; column += 9) {
            for (int c = 0; c < 4; ++c) {
                EXPECT_NEAR(big.rgba[(row * 256 + column) * 4 + c],
                            big.rgba[(row * 256 + 255 - column) * 4 + c], 1);
            }
        }
    }
}

TEST(StatusNotifierItem, TheMenuIsServedAndEachEntryActs) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up());
    auto watcher = BusStub::start(bus.address(), {.watcher = true});
    ASSERT_TRUE(watcher);
    auto icon = add_icon();
    ASSERT_TRUE(icon);
    // Takes the first event out of the channel, so that the next() calls below see only commands.
    ASSERT_TRUE(is<TrayShown>(icon->next()));

    // Asks for the children of entry 0 to any depth (-1) with no filter on properties (an empty
    // list). The reply holds revision 1, then the root with one property and seven children, each
    // with its id, properties and no children of its own.
    EXPECT_EQ(menu_call(bus, {"GetLayout", "iias", "0", "-1", "0"}),
              "u(ia{sv}av) 1 0 1 \"children-display\" s \"submenu\" 7"
              " (ia{sv}av) 1 2 \"label\" s \"Parlow Voice\" \"enabled\" b false 0"
              " (ia{sv}av) 2 1 \"type\" s \"separator\" 0"
              " (ia{sv}av) 3 1 \"label\" s \"Open settings" +
                  kEllipsis +
                  "\" 0"
                  " (ia{sv}av) 4 1 \"label\" s \"Recent transcripts\" 0"
                  " (ia{sv}av) 5 1 \"label\" s \"Toggle dictation\" 0"
                  " (ia{sv}av) 6 1 \"type\" s \"separator\" 0"
                  " (ia{sv}av) 7 1 \"label\" s \"Quit\" 0\n");
    // Depth 0 leaves the children out, and the root has no label, so only revision 1, id 0 and two
    // zero counts remain.
    EXPECT_EQ(menu_call(bus, {"GetLayout", "iias", "0", "0", "1", "label"}),
              "u(ia{sv}av) 1 0 0 0\n");
    // The ids are 1, 3 and 1 again. Entry 3 comes back with no properties because enabled is
    // listed only where it is false.
    EXPECT_EQ(menu_call(bus, {"GetGroupProperties", "aias", "3", "1", "3", "1", "1", "enabled"}),
              "a(ia{sv}) 2 1 1 \"enabled\" b false 3 0\n")
        << "a repeated id is answered once";
    EXPECT_EQ(menu_call(bus, {"GetProperty", "is", "3", "label"}),
              "v s \"Open settings" + kEllipsis + "\"\n");
    EXPECT_EQ(menu_call(bus, {"AboutToShow", "i", "0"}), "b false\n");

    struct Case {
        std::string id;
        std::optional<TrayCommand> command;
    };
    // Quit merely reports a command here: the icon keeps running, and the calls after the loop
    // depend on that.
    for (const Case& c : std::vector<Case>{{"3", TrayCommand::OpenSettings},
                                           {"4", TrayCommand::RecentTranscripts},
                                           {"5", TrayCommand::ToggleDictation},
                                           {"1", std::nullopt},
                                           {"2", std::nullopt},
                                           {"7", TrayCommand::Quit}}) {
        SCOPED_TRACE("entry " + c.id);
        // The values are the id, the event's name, a variant holding an empty string, and a
        // timestamp.
        EXPECT_EQ(menu_call(bus, {"Event", "isvu", c.id, "clicked", "s", "", "0"}), "");
        if (c.command) {
            EXPECT_TRUE(is_command(icon->next(), *c.command));
        } else {
            EXPECT_TRUE(icon->quiet()) << "a disabled entry or a separator does nothing";
        }
    }
    // Entry 5 does act on a click, so the silence comes from the kind of event and not from the
    // entry.
    EXPECT_EQ(menu_call(bus, {"Event", "isvu", "5", "hovered", "s", "", "0"}), "");
    EXPECT_TRUE(icon->quiet()) << "only clicks act";

    std::string unknown = menu_call(bus, {"Event", "isvu", "42", "clicked", "s", "", "0"});
    EXPECT_NE(unknown.find("no menu item 42"), std::string::npos) << unknown;
    // The group holds two events, for 42 and for 4. The unknown id is returned in the reply
    // instead of failing the call, and entry 4 still acts.
    EXPECT_EQ(menu_call(bus, {"EventGroup", "a(isvu)", "2", "42", "clicked", "s", "", "0", "4",
                              "clicked", "s", "", "0"}),
              "ai 1 42\n");
    EXPECT_TRUE(is_command(icon->next(), TrayCommand::RecentTranscripts));

    EXPECT_EQ(call_item(bus, {"/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii",
                              "10", "20"}),
              "");
    EXPECT_TRUE(is_command(icon->next(), TrayCommand::OpenSettings)) << "a left click";
}

TEST(StatusNotifierItem, RefusedWithoutAWatcherAndShownWhenOneComes) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up());
    auto icon = add_icon();
    ASSERT_TRUE(icon);
    // A refusal does not end the icon: it stays on the bus and tries again when a watcher appears,
    // as the steps below rely on.
    EXPECT_TRUE(is<TrayRefused>(icon->next()));

    auto refusing = BusStub::start(bus.address(), {.watcher = true, .refuse = true});
    ASSERT_TRUE(refusing);
    EXPECT_TRUE(is<TrayRefused>(icon->next())) << "a watcher that says no";
    // The refusing stub has to leave the bus before the next one can take over as watcher.
    refusing.reset();

    auto watcher = BusStub::start(bus.address(), {.watcher = true});
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(is<TrayShown>(icon->next())) << "the panel came back";
    // This stub has counted only its own registrations, so 1 means that the icon registered once
    // with it.
    EXPECT_EQ(watcher->registered().size(), 1u);
}

TEST(StatusNotifierItem, AWatcherThatDropsTheIconGetsItAgain) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up());
    auto watcher = BusStub::start(bus.address(), {.watcher = true, .forget = 2});
    ASSERT_TRUE(watcher);
    auto icon = add_icon();
    ASSERT_TRUE(icon);
    EXPECT_TRUE(is<TrayShown>(icon->next()));
    // Checked after 1 s and 2 s; listed from the third registration on.
    EXPECT_TRUE(test::eventually([&] { return watcher->registered().size() == 3; }, 10s))
        << watcher->registered().size();
    EXPECT_TRUE(icon->quiet()) << "the icon is told as shown once";
    // Outlasts the 1 s and 2 s spacing of the earlier checks, so a needless further registration
    // would have time to show up.
    std::this_thread::sleep_for(4500ms);
    EXPECT_EQ(watcher->registered().size(), 3u) << "a listed icon is not registered again";
}

TEST(StatusNotifierItem, TheIconEndsWhenTheBusGoes) {
    PrivateBus bus;
    ASSERT_TRUE(bus.up());
    auto watcher = BusStub::start(bus.address(), {.watcher = true});
    auto icon = add_icon();
    ASSERT_TRUE(icon);
    ASSERT_TRUE(is<TrayShown>(icon->next()));
    bus.stop();
    // The loop in RunningIcon has finished by now, so the stop() in its destructor reaches an icon
    // that has already ended.
    EXPECT_EQ(icon->next(), std::nullopt);
}

TEST(StatusNotifierItem, NoSessionBusIsTheShellsRefusal) {
    test::TempDir dir;
    test::ScopedEnv env;
    // Nothing creates a socket in the fresh directory, so the connection has to fail.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "none").string());
    auto icon = platform::dbus::add_status_notifier_item();
    ASSERT_FALSE(icon);
    // rfind() with position 0 gives 0 only when the text starts with this prefix. The system's own
    // reason follows it and is not compared.
    EXPECT_EQ(icon.error().format_line().rfind("the shell refused the notification-area icon: ", 0),
              0u)
        << icon.error().format_line();
}

}  // namespace
}  // namespace parlow
