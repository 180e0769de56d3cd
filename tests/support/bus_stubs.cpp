/*
 * Serves a fake icon watcher and a fake notification server over sd-bus, and wraps busctl for
 * checks from outside. BusStub::start sets up the connection, the objects and their names on the
 * caller's thread, then hands the bus to a thread that runs State::run. The handlers there record
 * what clients send, and the test reads copies of it under the mutex. Because the bus connection
 * must not be used by two threads at once, the destructor stops and joins the thread before it
 * takes the connection apart.
 */
#include "support/bus_stubs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "platform/dbus/bus.hpp"

namespace parlow::test {

using namespace parlow::platform::dbus;
using Clock = std::chrono::steady_clock;

struct BusStub::State {
    Options options;
    Bus bus;
    std::optional<Waker> waker;
    std::atomic<bool> stopping{false};
    // Guards registered, listed, tip_changes and notices, which the test's thread may read while
    // handlers write. The pending calls and next_id need no lock, since only the bus thread uses
    // them until it is joined.
    mutable std::mutex mutex;
    std::vector<std::string> registered;
    std::vector<std::string> listed;
    size_t tip_changes = 0;
    std::vector<Notice> notices;
    // Notify calls waiting for their answer, with when it is due.
    std::vector<std::pair<Message, Clock::time_point>> pending;
    // Declared after `bus`, so that an early return from start releases the slots before the
    // connection.
    std::vector<Slot> slots;
    uint32_t next_id = 1;

    void run() {
        while (!stopping.load()) {
            // The earliest due answer bounds the wait. It is worked out again on every turn, as
            // the Notify handler may have added calls; with a negative delay it stays empty.
            std::optional<Clock::time_point> due;
            for (const auto& [call, at] : pending) {
                if (options.notify_delay.count() >= 0 && (!due || at < *due)) {
                    due = at;
                }
            }
            if (!wait(bus.get(), *waker, due)) {
                return;
            }
            // Cleared before the work and before `stopping` is read again, so a wake that comes
            // later still ends the next wait.
            waker->clear();
            answer_due();
            if (!process_all(bus.get())) {
                return;
            }
        }
    }

    void answer_due() {
        if (options.notify_delay.count() < 0) {
            return;
        }
        auto now = Clock::now();
        // Answers every call that is due, not just the earliest, and drops it from the list, which
        // also releases the message reference. Ids are given in the order of answering.
        std::erase_if(pending, [&](auto& entry) {
            if (entry.second > now) {
                return false;
            }
            sd_bus_reply_method_return(entry.first.get(), "u", next_id++);
            return true;
        });
    }
};

namespace {

BusStub::State& state(void* userdata) {
    return *static_cast<BusStub::State*>(userdata);
}

int register_item(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const char* service = nullptr;
    if (int r = sd_bus_message_read(m, "s", &service); r < 0) {
        return r;
    }
    BusStub::State& s = state(userdata);
    if (s.options.refuse) {
        // This returns a negative errno and fills `error`, which sd-bus sends to the caller as the
        // reply. A refused service is not recorded.
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "no icons here");
    }
    {
        std::lock_guard lock(s.mutex);
        s.registered.emplace_back(service);
        // The size already counts this registration: with forget at 1, the first gives 1 > 1 and
        // stays unlisted, the second gives 2 > 1 and is listed. Both appear in registered().
        if (static_cast<int>(s.registered.size()) > s.options.forget) {
            s.listed.emplace_back(std::string(service) + "/StatusNotifierItem");
        }
    }
    return sd_bus_reply_method_return(m, "");
}

int get_listed(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
               void* userdata, sd_bus_error*) {
    BusStub::State& s = state(userdata);
    std::lock_guard lock(s.mutex);
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (const std::string& item : s.listed) {
        // After a failure the remaining appends are passed over and the first error is what gets
        // returned.
        r = r < 0 ? r : sd_bus_message_append(reply, "s", item.c_str());
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

int on_new_tool_tip(sd_bus_message*, void* userdata, sd_bus_error*) {
    BusStub::State& s = state(userdata);
    std::lock_guard lock(s.mutex);
    ++s.tip_changes;
    // Zero lets sd-bus offer the signal to other handlers as well.
    return 0;
}

int register_host(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kWatcher[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", register_item, 0),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", register_host, 0),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", get_listed, 0, 0),
    SD_BUS_VTABLE_END,
};

int get_capabilities(sd_bus_message* m, void* userdata, sd_bus_error*) {
    BusStub::State& s = state(userdata);
    Message reply;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_return(m, &raw);
    // Taken over before r is checked, so every way out releases the message.
    reply.reset(raw);
    if (r >= 0) {
        r = sd_bus_message_open_container(reply.get(), 'a', "s");
    }
    for (const std::string& capability : s.options.capabilities) {
        if (r >= 0) {
            r = sd_bus_message_append(reply.get(), "s", capability.c_str());
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply.get());
    }
    // With a null bus, sd-bus sends the message on the connection it belongs to.
    return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
}

int notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    BusStub::State& s = state(userdata);
    const char* app = nullptr;
    uint32_t replaces = 0;
    const char* icon = nullptr;
    const char* title = nullptr;
    const char* body = nullptr;
    int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &title, &body);
    if (r >= 0) {
        // Steps over the actions and hints, which are not recorded, because the timeout can only
        // be read after them.
        r = sd_bus_message_skip(m, "asa{sv}");
    }
    int32_t timeout = 0;
    if (r >= 0) {
        r = sd_bus_message_read(m, "i", &timeout);
    }
    if (r < 0) {
        return r;
    }
    {
        std::lock_guard lock(s.mutex);
        // Recorded before any answer, so a test can see the notice while its sender is still
        // waiting. The strings are copied here, as the pointers belong to the message.
        s.notices.push_back({app, icon, title, body, timeout});
    }
    if (s.options.notify_delay.count() == 0) {
        return sd_bus_reply_method_return(m, "u", s.next_id++);
    }
    // The added reference keeps the call alive after this handler returns, so that answer_due can
    // reply to it. With a negative delay it is held until the destructor clears the list.
    s.pending.emplace_back(Message(sd_bus_message_ref(m)), Clock::now() + s.options.notify_delay);
    // A positive value tells sd-bus that the call has been handled, although no reply has gone out
    // yet.
    return 1;
}

const sd_bus_vtable kNotifications[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetCapabilities", "", "as", get_capabilities, 0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, 0),
    SD_BUS_VTABLE_END,
};

// The object is added before the name is requested, so whoever sees the name appear can already
// call it. `s` is handed to the handlers as a bare pointer and must outlive the slot. With flags 0
// the request does not queue: a name that someone else owns is a failure.
bool serve(BusStub::State& s, const char* name, const char* path, const char* interface,
           const sd_bus_vtable* vtable) {
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_object_vtable(s.bus.get(), &slot, path, interface, vtable, &s);
    if (r < 0) {
        ADD_FAILURE() << "serve " << interface << ": " << strerror(-r);
        return false;
    }
    s.slots.emplace_back(slot);
    r = sd_bus_request_name(s.bus.get(), name, 0);
    if (r < 0) {
        ADD_FAILURE() << "take " << name << ": " << strerror(-r);
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<BusStub> BusStub::start(const std::string& address, Options options) {
    auto s = std::make_shared<State>();
    s->options = std::move(options);
    sd_bus* raw = nullptr;
    int r = sd_bus_new(&raw);
    s->bus.reset(raw);
    if (r >= 0) {
        r = sd_bus_set_address(raw, address.c_str());
    }
    if (r >= 0) {
        // Makes sd-bus say Hello to the bus when it starts, which a message bus requires before
        // any other call.
        r = sd_bus_set_bus_client(raw, 1);
    }
    if (r >= 0) {
        r = sd_bus_start(raw);
    }
    if (r < 0) {
        ADD_FAILURE() << "connect the stub to " << address << ": " << strerror(-r);
        return nullptr;
    }
    auto waker = Waker::create();
    if (!waker) {
        ADD_FAILURE() << waker.error().format_line();
        return nullptr;
    }
    s->waker = std::move(*waker);
    if (s->options.watcher && !serve(*s, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                     "org.kde.StatusNotifierWatcher", kWatcher)) {
        return nullptr;
    }
    if (s->options.watcher) {
        // As a panel does, to read the tip again.
        sd_bus_slot* slot = nullptr;
        r = sd_bus_add_match(raw, &slot,
                             "type='signal',interface='org.kde.StatusNotifierItem',"
                             "member='NewToolTip'",
                             on_new_tool_tip, s.get());
        if (r < 0) {
            ADD_FAILURE() << "watch the icons' tips: " << strerror(-r);
            return nullptr;
        }
        s->slots.emplace_back(slot);
    }
    if (s->options.notifications &&
        !serve(*s, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
               "org.freedesktop.Notifications", kNotifications)) {
        return nullptr;
    }
    std::unique_ptr<BusStub> stub(new BusStub);
    stub->state_ = s;
    // Started last, so the setup above has the connection to itself, and a failed start leaves no
    // BusStub whose destructor would need a thread. The lambda's copy of the pointer keeps State
    // alive while run is going.
    stub->thread_ = std::thread([s] { s->run(); });
    return stub;
}

BusStub::~BusStub() {
    // The flag goes up before the wake; the other way round, the thread could wake, still read
    // false and wait again. The join also works when run has already returned on an error.
    state_->stopping.store(true);
    state_->waker->wake();
    thread_.join();
    state_->pending.clear();
    state_->slots.clear();
    state_->bus.reset();
}

std::vector<std::string> BusStub::registered() const {
    std::lock_guard lock(state_->mutex);
    return state_->registered;
}

size_t BusStub::tip_changes() const {
    std::lock_guard lock(state_->mutex);
    return state_->tip_changes;
}

std::vector<BusStub::Notice> BusStub::notices() const {
    std::lock_guard lock(state_->mutex);
    return state_->notices;
}

// Only a failure to run busctl fails the test here and gives an empty result. When busctl itself
// reports an error, the caller gets its result to judge.
ProcessResult busctl(const std::string& address, const std::vector<std::string>& args) {
    ProcessOptions options;
    options.argv = {"busctl", "--address=" + address};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.timeout = std::chrono::seconds(30);
    auto result = run_process(options);
    if (!result) {
        ADD_FAILURE() << "busctl: " << result.error().format_line();
        return {};
    }
    return *result;
}

bool bus_name_has_owner(const std::string& address, const std::string& name) {
    ProcessResult result = busctl(address, {"call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", "s", name});
    // busctl prints the type and then the value. A failed call does not print this line, so it
    // counts as no owner.
    return result.out == "b true\n";
}

}  // namespace parlow::test
