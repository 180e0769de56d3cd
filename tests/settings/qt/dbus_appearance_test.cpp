/*
 * Checks portal_prefers_dark() against a stub of the desktop's settings portal on a private
 * session bus. The stub serves its connection from its own thread, while the test thread swaps in
 * the next answer and then makes the call under test. One mutex guards both the connection's
 * processing and the answer, so a swap cannot fall in the middle of a reply. The stub's setup
 * comes before its thread starts and its teardown after the thread is joined, so the two threads
 * do not use the connection at once.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "settings/qt/appearance.hpp"
#include "support/desktop_servers.hpp"
#include "support/support.hpp"

namespace parlow::settings {
namespace {

// How the stub answers Read("org.freedesktop.appearance", "color-scheme").
using Answer = std::function<int(sd_bus_message* call, sd_bus_error* error)>;

// org.freedesktop.portal.Settings on a private bus, answering as it is told.
class SettingsPortalStub {
  public:
    // Each step runs if the ones before it gave no negative code, so the first failure is carried
    // to the end. The thread is then not started and ready() is false, which a test must check
    // before it relies on the stub.
    explicit SettingsPortalStub(const std::string& address) {
        // Static because sd-bus keeps a pointer to the table for as long as the object is
        // registered, which is longer than this constructor runs.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Read", "ss", "v", &SettingsPortalStub::read, 0),
            SD_BUS_VTABLE_END,
        };
        int r = sd_bus_new(&bus_);
        r = r < 0 ? r : sd_bus_set_address(bus_, address.c_str());
        r = r < 0 ? r : sd_bus_set_bus_client(bus_, 1);
        r = r < 0 ? r : sd_bus_start(bus_);
        r = r < 0 ? r
                  : sd_bus_add_object_vtable(bus_, &object_, "/org/freedesktop/portal/desktop",
                                             "org.freedesktop.portal.Settings", vtable, this);
        // Requested last, so that whoever sees the name on the bus finds the object already there.
        r = r < 0 ? r : sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0);
        ready_ = r >= 0;
        if (ready_) {
            thread_ = std::thread([this] { run(); });
        }
    }
    // The thread must be joined before the slot and the connection are released, since run() uses
    // the connection until it sees stopping_.
    ~SettingsPortalStub() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        sd_bus_slot_unref(object_);
        sd_bus_flush_close_unref(bus_);
    }

    bool ready() const { return ready_; }
    // Takes the lock because the bus thread calls answer_ from read() while run() holds the same
    // mutex.
    void answer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

  private:
    // Called from sd_bus_process() inside run(), so mutex_ is already held; locking it here again
    // would deadlock. A request for another setting gets the NotFound error without reaching the
    // answer.
    static int read(sd_bus_message* call, void* self, sd_bus_error* error) {
        auto* stub = static_cast<SettingsPortalStub*>(self);
        const char* space = nullptr;
        const char* key = nullptr;
        if (sd_bus_message_read(call, "ss", &space, &key) < 0 ||
            std::string(space) != "org.freedesktop.appearance" ||
            std::string(key) != "color-scheme") {
            return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound",
                                    "Requested setting not found");
        }
        return stub->answer_(call, error);
    }

    void run() {
        while (!stopping_) {
            int fd;
            short events;
            {
                std::lock_guard lock(mutex_);
                // Drained until nothing is left, because messages already read from the socket
                // wait in sd-bus's own queue and would not wake poll().
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                fd = sd_bus_get_fd(bus_);
                events = static_cast<short>(sd_bus_get_events(bus_));
            }
            pollfd poll_fd{fd, events, 0};
            // Waits outside the lock, so answer() can get in. The 20 ms limit lets the loop notice
            // stopping_ on a silent bus.
            poll(&poll_fd, 1, 20);
        }
    }

    sd_bus* bus_ = nullptr;
    sd_bus_slot* object_ = nullptr;
    bool ready_ = false;
    std::mutex mutex_;
    // Must be set before the first matching Read, as calling an empty std::function throws.
    Answer answer_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Builds an answer that opens a method return for the call, lets `append` fill it and sends it. A
// negative code from any step skips the rest and goes back to sd-bus, which turns it into an error
// reply.
Answer reply(std::function<int(sd_bus_message*)> append) {
    return [append](sd_bus_message* call, sd_bus_error*) {
        sd_bus_message* out = nullptr;
        int r = sd_bus_message_new_method_return(call, &out);
        r = r < 0 ? r : append(out);
        // With no bus given, sd-bus sends on the one the message belongs to.
        r = r < 0 ? r : sd_bus_send(nullptr, out, nullptr);
        sd_bus_message_unref(out);
        return r;
    };
}

// Qt keeps its session bus for the life of the process, so every case is
// asked on the one bus, its portal answering as the case says.
TEST(SystemAppearance, TheDesktopsColourSchemeChoosesDarkOnlyWhenItPrefersDark) {
    auto bus = test::DbusSession::start();
    ASSERT_TRUE(bus);
    test::ScopedEnv env;
    // Set before the first call under test, since the address is read when the connection is made.
    env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    {
        SettingsPortalStub portal(bus->address());
        ASSERT_TRUE(portal.ready());
        struct Case {
            const char* what;
            Answer answer;
            bool dark;
        };
        // The first "v" opens a variant and the next string gives its content: "v", "u", 1u is a
        // variant holding 1, and "v", "v", "u", 1u is a variant holding a variant holding 1. Both
        // must come out as dark.
        for (const Case& c : std::vector<Case>{
                 {"prefer dark",
                  reply([](auto m) { return sd_bus_message_append(m, "v", "u", 1u); }), true},
                 {"prefer dark, wrapped twice as older portals send it",
                  reply([](auto m) { return sd_bus_message_append(m, "v", "v", "u", 1u); }), true},
                 {"prefer light",
                  reply([](auto m) { return sd_bus_message_append(m, "v", "u", 2u); }), false},
                 {"no preference",
                  reply([](auto m) { return sd_bus_message_append(m, "v", "u", 0u); }), false},
                 {"a text in place of the number",
                  reply([](auto m) { return sd_bus_message_append(m, "v", "s", "dark"); }), false},
                 {"the setting is unknown",
                  [](sd_bus_message*, sd_bus_error* error) {
                      return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound",
                                              "Requested setting not found");
                  },
                  false},
             }) {
            SCOPED_TRACE(c.what);
            portal.answer(c.answer);
            EXPECT_EQ(portal_prefers_dark(), c.dark);
        }
    }
    // The portal gone from the bus: light.
    EXPECT_FALSE(portal_prefers_dark());
}

}  // namespace
}  // namespace parlow::settings
