/*
 * Drives the daemon's notification-area icon over a private session bus and checks what each
 * click, menu call or lost server leads to. The fixture builds a fresh folder, X server and bus
 * per test; a test then chooses the settings program, starts a bus stub and the daemon, and waits
 * for the icon to register before it calls the icon. Effects are read back from outside the
 * daemon: its log and status, the request file, the stub's notices, and one record file per start
 * of the settings script. Most steps happen asynchronously, so checks poll for them.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cmath>
#include <iostream>
#include <thread>

#include "audio/wav.hpp"
#include "support/bus_stubs.hpp"
#include "support/daemon_process.hpp"
#include "support/desktop_servers.hpp"

namespace parlow {
namespace {

using namespace std::chrono_literals;
using test::BusStub;
using test::eventually;

// A daemon in a desktop session of its own: a private X server and session
// bus, and a copy of the daemon in a folder where the settings program, when
// there is one, is a script that records the environment of each start.
class TrayDaemon : public ::testing::Test {
  protected:
    // Slow records its start, then runs until the test creates root()/gate.
    enum class Settings { Recording, Slow, Missing, NotExecutable };

    // The daemon is copied because it looks for the settings program beside itself; in a folder of
    // the test's own that program can be left out or replaced.
    void SetUp() override {
        x_ = test::XvfbServer::start();
        bus_ = test::DbusSession::start();
        ASSERT_TRUE(x_ && bus_);
        fs::create_directories(bin());
        fs::copy_file(test::built_program("parlow-voice-daemon"), bin() / "parlow-voice-daemon");
        test::write_text(root() / "config" / "parlow-voice" / "config.toml", "paste = \"none\"\n");
        // 16000 samples at 16000 Hz make one second of sound. A step of 0.17 radians per sample
        // gives a tone of about 433 Hz (0.17 × 16000 / 2π).
        std::vector<float> clip(16000);
        for (size_t i = 0; i < clip.size(); ++i) {
            clip[i] = 0.3f * std::sin(static_cast<float>(i) * 0.17f);
        }
        ASSERT_TRUE(write_wav(root() / "clip.wav", clip, 16000));
    }

    // Missing returns before anything is written and removes nothing, so it holds only while no
    // earlier call has put a program in this folder.
    void install_settings(Settings settings) {
        fs::path program = bin() / "parlow-voice-settings";
        if (settings == Settings::Missing) {
            return;
        }
        fs::create_directories(root() / "started");
        std::string started = (root() / "started").string();
        std::string wait =
            settings == Settings::Slow
                ? "while [ ! -e '" + (root() / "gate").string() + "' ]; do sleep 0.05; done\n"
                : "";
        // The script writes its environment to a .tmp file and then renames it within the same
        // folder, so a reader finds a whole record or none. $$ is the shell's process id, which
        // gives each start its own file. The wait for the gate comes last, so a Slow program is
        // counted before it blocks.
        test::write_text(program, "#!/bin/sh\nenv > '" + started + "/'$$.tmp && mv '" + started +
                                      "/'$$.tmp '" + started + "/'$$\n" + wait);
        // Without the execute bit the file exists but cannot be started, which the daemon must
        // report differently from a missing one.
        fs::permissions(program, settings != Settings::NotExecutable
                                     ? fs::perms::owner_all
                                     : fs::perms::owner_read | fs::perms::owner_write);
    }

    // The new process is created before the assignment lets go of an old one, so a test that
    // starts a second daemon resets daemon_ first.
    void start_daemon() {
        daemon_ = std::make_unique<test::DaemonProcess>(
            root(), test::DaemonProcess::Options{
                        .program = (bin() / "parlow-voice-daemon").string(),
                        .env = {{"DISPLAY", x_->display()},
                                {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                                {"PARLOW_VOICE_FAKE_AUDIO", (root() / "clip.wav").string()}}});
        ASSERT_TRUE(daemon_->wait_ready());
    }

    // Needs a running daemon, as the name contains its process id.
    std::string item() const {
        return "org.kde.StatusNotifierItem-" + std::to_string(daemon_->pid()) + "-1";
    }

    // The "--" ends busctl's own options. Output and errors come back as one string, so for a
    // method that returns nothing, "" means success and anything else is the error text.
    std::string call(const std::vector<std::string>& args) {
        std::vector<std::string> words = {"call", "--", item()};
        words.insert(words.end(), args.begin(), args.end());
        auto result = test::busctl(bus_->address(), words);
        return result.out + result.err;
    }
    // Event takes the item id, the event name, a variant and a timestamp. busctl wants the variant
    // as two words, its type and then its value.
    std::string click(int id) {
        return call({"/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", std::to_string(id),
                     "clicked", "s", "", "0"});
    }
    std::string activate() {
        return call(
            {"/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii", "0", "0"});
    }

    // The environments the settings program was started with, one per start.
    std::vector<std::string> starts() const {
        // The order of the records is whatever the directory gives, not the order of the starts.
        // An absent folder counts as no starts.
        std::vector<std::string> out;
        if (!fs::exists(root() / "started")) {
            return out;
        }
        for (const auto& entry : fs::directory_iterator(root() / "started")) {
            if (entry.path().extension() != ".tmp") {
                out.push_back(test::read_text(entry.path()));
            }
        }
        return out;
    }

    // The "] " that ends the log's prefix and the newline pin both ends, so the line must be the
    // entire message.
    bool logged(const std::string& line) const {
        return daemon_->log().find("] " + line + "\n") != std::string::npos;
    }

    fs::path root() const { return dir_.path(); }
    fs::path bin() const { return root() / "bin"; }
    // Holds the pane asked for last; it is written even when the program then fails to start.
    std::string request() const {
        return test::read_text(daemon_->data_dir() / "settings-request");
    }

    // Members are destroyed in reverse order: the daemon goes first, then the bus and the X server
    // it uses, and the folder last.
    test::TempDir dir_;
    std::unique_ptr<test::XvfbServer> x_;
    std::unique_ptr<test::DbusSession> bus_;
    std::unique_ptr<test::DaemonProcess> daemon_;
};

TEST_F(TrayDaemon, TheIconOpensSettingsTogglesDictationAndQuits) {
    install_settings(Settings::Recording);
    auto desktop = BusStub::start(bus_->address(), {.watcher = true, .notifications = true});
    ASSERT_TRUE(desktop);
    start_daemon();
    // Registration shows that the item's name is on the bus, so the calls below have someone to
    // answer them.
    ASSERT_TRUE(eventually([&] { return desktop->registered() == std::vector{item()}; }));
    EXPECT_TRUE(eventually([&] { return logged("tray: icon added"); })) << daemon_->log();

    EXPECT_EQ(activate(), "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    EXPECT_EQ(request(), "settings");
    EXPECT_NE(starts()[0].find("\nPARLOW_VOICE_START_PANE=settings\n"), std::string::npos)
        << starts()[0];
    EXPECT_TRUE(logged("tray: opening settings for settings"));

    EXPECT_EQ(click(4), "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 2; }));
    EXPECT_EQ(request(), "history");
    // Either record may come first, so both are searched for the history pane.
    auto both = starts();
    EXPECT_TRUE(both[0].find("PANE=history\n") != std::string::npos ||
                both[1].find("PANE=history\n") != std::string::npos);

    // One menu item both starts and stops a dictation. The wait between the clicks makes sure the
    // second one meets a recording.
    EXPECT_EQ(click(5), "");
    EXPECT_TRUE(eventually([&] { return daemon_->status().phase == "recording"; }));
    EXPECT_EQ(click(5), "");
    ASSERT_TRUE(eventually([&] { return !desktop->notices().empty(); })) << daemon_->log();
    EXPECT_EQ(desktop->notices()[0].title, "Transcript copied");
    // The bare Xvfb has no window in front to paste into.
    EXPECT_EQ(desktop->notices()[0].body, "Could not read the focused window; paste it yourself");

    // Quit must end the process with code 0, and the bus drops the icon's name along with the
    // connection.
    EXPECT_EQ(click(7), "");
    EXPECT_EQ(daemon_->wait_exit(), 0);
    EXPECT_FALSE(test::bus_name_has_owner(bus_->address(), item()));
}

// A connection of the test's own to the private bus, for calls that busctl
// cannot make: millions of ids, hundreds of calls at once.
class RawBus {
  public:
    // Being marked as a bus client makes the start send the Hello call, without which a message
    // bus routes nothing for the connection. Failure shows only in ok().
    explicit RawBus(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        ok_ = sd_bus_start(bus_) >= 0;
    }
    ~RawBus() { sd_bus_flush_close_unref(bus_); }
    bool ok() const { return ok_; }

    // The caller owns the message until it hands it to send() or post(), each of which releases
    // it; it must not be used afterwards.
    sd_bus_message* call_to(const std::string& item, const char* path, const char* interface,
                            const char* member) {
        sd_bus_message* m = nullptr;
        sd_bus_message_new_method_call(bus_, &m, item.c_str(), path, interface, member);
        return m;
    }
    // The error name of the reply, "" for a method return.
    std::string send(sd_bus_message* m, std::chrono::seconds limit = 25s) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // An error reply also makes sd_bus_call return a negative value, with the name filled in.
        // "failed" covers errors that carry no name.
        int r = sd_bus_call(bus_, m, std::chrono::microseconds(limit).count(), &error, &reply);
        std::string name = r < 0 ? (error.name ? error.name : "failed") : "";
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(m);
        return name;
    }
    // Queues the call without waiting for its reply.
    void post(sd_bus_message* m) {
        // With no cookie asked for, sd-bus marks the call as expecting no reply. The queue keeps
        // its own reference, so releasing ours here is fine.
        sd_bus_send(bus_, m, nullptr);
        sd_bus_message_unref(m);
    }
    void flush() { sd_bus_flush(bus_); }

  private:
    sd_bus* bus_ = nullptr;
    bool ok_ = false;
};

// VmRSS or VmHWM of a process in MiB.
long memory_mib(pid_t pid, std::string_view field) {
    std::string status = test::read_text("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find(std::string(field) + ":");
    // The kernel gives the figure in kB after the colon: "VmRSS: 51200 kB" is read as 51200 and
    // returned as 50. A field that is not found gives -1.
    return at == std::string::npos ? -1 : std::stol(status.substr(at + field.size() + 1)) / 1024;
}

// Calls that ask for more than the menu holds are refused at once, a flood
// of left clicks starts one settings program, and the icon stays.
TEST_F(TrayDaemon, FloodsOfIdsAndClicksAreAnsweredWithinTheMenusSize) {
    // The Slow program is still running while all the clicks arrive, so the test sees whether they
    // start another beside it.
    install_settings(Settings::Slow);
    auto desktop = BusStub::start(bus_->address(), {.watcher = true});
    ASSERT_TRUE(desktop);
    start_daemon();
    ASSERT_TRUE(eventually([&] { return desktop->registered() == std::vector{item()}; }));
    RawBus raw(bus_->address());
    ASSERT_TRUE(raw.ok());
    long before = memory_mib(daemon_->pid(), "VmRSS");

    auto group = [&](const std::vector<int32_t>& ids) {
        sd_bus_message* m =
            raw.call_to(item(), "/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties");
        sd_bus_message_append_array(m, 'i', ids.data(), ids.size() * sizeof(int32_t));
        sd_bus_message_append_strv(m, nullptr);
        return m;
    };
    // 16,000,000 ids of 4 bytes are 64,000,000 bytes, just below the 64 MiB (67,108,864 bytes)
    // that D-Bus allows one array; a larger flood would not reach the daemon.
    std::vector<int32_t> flood(16'000'000, 3);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(raw.send(group(flood)), SD_BUS_ERROR_INVALID_ARGS);
    auto answered = std::chrono::steady_clock::now() - start;
    flood = {};
    // VmHWM is the highest resident size so far, so it still shows the peak after the request's
    // memory is gone.
    long peak = memory_mib(daemon_->pid(), "VmHWM");
    // One unknown id refuses the whole call, although 3 is a valid item.
    EXPECT_EQ(raw.send(group({3, 99})), SD_BUS_ERROR_INVALID_ARGS) << "an id outside the menu";
    // Eight ids, all of them 3, are accepted and give an array of one entry. The octal bytes are
    // the UTF-8 form of the ellipsis in the label.
    EXPECT_EQ(call({"/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties", "aias", "8", "3",
                    "3", "3", "3", "3", "3", "3", "3", "1", "label"}),
              "a(ia{sv}) 1 3 1 \"label\" s \"Open settings\\342\\200\\246\"\n")
        << "repeats are folded";

    for (int i = 0; i < 300; ++i) {
        sd_bus_message* m =
            raw.call_to(item(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
        sd_bus_message_append(m, "ii", 0, 0);
        raw.post(m);
    }
    // Sends out the queued left clicks before the menu call below; messages from one connection
    // arrive in the order sent.
    raw.flush();
    sd_bus_message* clicks =
        raw.call_to(item(), "/MenuBar", "com.canonical.dbusmenu", "EventGroup");
    sd_bus_message_open_container(clicks, 'a', "(isvu)");
    for (int i = 0; i < 300; ++i) {
        sd_bus_message_append(clicks, "(isvu)", 3, "clicked", "s", "", 0u);
    }
    sd_bus_message_close_container(clicks);
    EXPECT_EQ(raw.send(clicks), SD_BUS_ERROR_INVALID_ARGS) << "more clicks than the menu has items";
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; })) << daemon_->log();
    // A second program would need a moment to leave its record, so the count is taken again after
    // a pause.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(starts().size(), 1u);
    size_t opened = 0;
    std::string log = daemon_->log();
    // The log is counted as well as the records, since it also shows openings whose script left
    // none. Starting one past each match moves the search on.
    for (size_t at = log.find("tray: opening settings"); at != std::string::npos;
         at = log.find("tray: opening settings", at + 1)) {
        ++opened;
    }
    EXPECT_EQ(opened, 1u) << log;
    // Lets the waiting script leave its loop and end.
    test::write_text(root() / "gate", "");

    // Kept in memory, the ids alone would add about 61 MiB, well over the 32 MiB of growth allowed
    // below.
    long after = memory_mib(daemon_->pid(), "VmRSS");
    std::cout << "GetGroupProperties of 16,000,000 ids answered in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()
              << " ms; resident " << before << " MiB before, peak " << peak << " MiB, " << after
              << " MiB after; settings programs started by 300 clicks: " << starts().size() << "\n";
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer holds freed memory back on purpose; elsewhere the
    // refused request leaves nothing behind.
    EXPECT_LT(after - before, 32);
#endif
    // A normal answer to a small call shows that the menu still works after the refusals.
    EXPECT_EQ(call({"/MenuBar", "com.canonical.dbusmenu", "AboutToShow", "i", "0"}), "b false\n");
    EXPECT_FALSE(logged("tray: the notification-area icon is gone; the daemon runs on without it"));
    EXPECT_TRUE(test::bus_name_has_owner(bus_->address(), item()));
}

TEST_F(TrayDaemon, TheTooltipNamesTheChordHeldAndWhatToBindWithout) {
    // Replaces the file from SetUp before the daemon starts. The paste setting is repeated because
    // the whole file is overwritten.
    test::write_text(root() / "config" / "parlow-voice" / "config.toml",
                     "paste = \"none\"\nhotkey = \"Ctrl+F8\"\n");
    auto watcher = BusStub::start(bus_->address(), {.watcher = true});
    ASSERT_TRUE(watcher);
    start_daemon();
    auto tip = [&] {
        auto read = test::busctl(bus_->address(), {"get-property", item(), "/StatusNotifierItem",
                                                   "org.kde.StatusNotifierItem", "ToolTip"});
        return read.out + read.err;
    };
    // Builds busctl's complete output for the property, so the comparison also fixes the empty
    // icon name, the zero pixmaps and the empty description.
    auto shown = [](const std::string& text) {
        return "(sa(iiay)ss) \"\" 0 \"Parlow Voice - click to open settings, " + text + "\" \"\"\n";
    };
    EXPECT_TRUE(eventually([&] { return tip() == shown("ctrl+f8 to dictate"); })) << tip();
    // Ending the X server takes the hotkey away while the bus and the icon stay; the tooltip must
    // then turn to the toggle command.
    x_.reset();
    EXPECT_TRUE(eventually([&] { return tip() == shown("bind parlow-voice toggle to dictate"); }))
        << tip();
    // At least two changes must have been announced on the bus, since a panel would otherwise go
    // on showing the old text.
    EXPECT_GE(watcher->tip_changes(), 2u);
    EXPECT_EQ(daemon_->status().hotkey, "unavailable: the X server went away");
}

TEST_F(TrayDaemon, AWatcherThatComesLaterGetsTheIcon) {
    install_settings(Settings::Recording);
    start_daemon();
    EXPECT_TRUE(eventually([&] {
        // With no watcher on the bus the first registration has to fail; the daemon must stay
        // alive and register by itself once one appears.
        return logged("tray: the shell refused the notification-area icon");
    })) << daemon_->log();
    std::this_thread::sleep_for(1s);
    auto watcher = BusStub::start(bus_->address(), {.watcher = true});
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(eventually([&] { return watcher->registered() == std::vector{item()}; }));
    EXPECT_TRUE(eventually([&] { return logged("tray: icon added"); })) << daemon_->log();
}

TEST_F(TrayDaemon, ASettingsProgramThatCannotStartIsReported) {
    struct Case {
        Settings settings;
        std::string line;
        bool notice;
    };
    std::string program = (bin() / "parlow-voice-settings").string();
    // Missing has to come first: both cases share one folder, and the file NotExecutable leaves
    // there would still be present.
    for (const Case& c : std::vector<Case>{
             {Settings::Missing, "tray: " + program + " is not installed", true},
             {Settings::NotExecutable,
              "tray: could not start settings: start " + program + ": Permission denied", false}}) {
        SCOPED_TRACE(c.line);
        install_settings(c.settings);
        auto desktop = BusStub::start(bus_->address(), {.watcher = true, .notifications = true});
        ASSERT_TRUE(desktop);
        start_daemon();
        ASSERT_TRUE(eventually([&] { return desktop->registered() == std::vector{item()}; }));
        EXPECT_EQ(click(3), "");
        EXPECT_TRUE(eventually([&] { return logged(c.line); })) << daemon_->log();
        EXPECT_EQ(request(), "settings");
        if (c.notice) {
            ASSERT_TRUE(eventually([&] { return !desktop->notices().empty(); }));
            EXPECT_EQ(desktop->notices()[0].title, "Settings are not available");
            EXPECT_EQ(desktop->notices()[0].body,
                      "parlow-voice-settings is missing beside the daemon.");
        }
        // For NotExecutable the folder for records exists, so this checks that the script truly
        // never ran.
        EXPECT_TRUE(starts().empty());
        // Ends this daemon while its bus stub is still there and before the next case starts
        // another.
        daemon_.reset();
    }
}

}  // namespace
}  // namespace parlow
