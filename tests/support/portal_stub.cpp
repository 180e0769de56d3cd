/*
 * Serves a scripted portal on a D-Bus connection, so that a client's calls can be answered,
 * delayed or refused as a test asks. start() connects, registers the objects and hands the bus to
 * a thread in run(), which dispatches calls to the static handlers with the stub as their user
 * data. A handler first returns a request path and the outcome follows as a Response signal from
 * that path, mostly through respond(). run() processes the bus while holding mutex_, so handlers
 * use the shared fields without locking, while the accessors, press() and answer_now() take the
 * lock from the test's thread.
 */
#include "support/portal_stub.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <cstring>
#include <functional>
#include <iostream>

namespace parlow::test {
namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// The portal's object path for a caller's request or session token.
std::string object_path(sd_bus_message* call, const char* kind, const std::string& token) {
    // A unique bus name starts with a colon, which an object path may not contain, so it is
    // stepped over.
    std::string sender = sd_bus_message_get_sender(call) + 1;
    for (char& c : sender) {
        if (c == '.') {
            c = '_';
        }
    }
    // Sender ":1.42", kind "request" and token "t1" give
    // "/org/freedesktop/portal/desktop/request/1_42/t1". A client knows its own name and token, so
    // it can work out this path and listen there before it calls.
    return std::string(kPath) + "/" + kind + "/" + sender + "/" + token;
}

// The ids of an a(sa{sv}) of shortcuts that comes next; with `triggers`, each
// one's preferred trigger goes there.
std::vector<std::string> read_shortcuts(sd_bus_message* m, std::vector<std::string>* triggers);

// The value of one text entry of an a{sv} that comes next; the rest is skipped.
std::string read_option(sd_bus_message* m, const char* wanted) {
    std::string value;
    sd_bus_message_enter_container(m, 'a', "{sv}");
    // Entering gives 0 at the end of the array. The loop goes on after a match, so the read
    // position ends up past the whole array, where callers read on; if a key comes twice, the
    // later text wins.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        const char* text = nullptr;
        // A wanted key that holds something other than text fails this read without being
        // consumed, so it is skipped like the other entries.
        if (std::strcmp(key, wanted) == 0 && sd_bus_message_read(m, "v", "s", &text) >= 0) {
            value = text;
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return value;
}

std::vector<std::string> read_shortcuts(sd_bus_message* m, std::vector<std::string>* triggers) {
    std::vector<std::string> ids;
    sd_bus_message_enter_container(m, 'a', "(sa{sv})");
    while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
        const char* id = nullptr;
        sd_bus_message_read(m, "s", &id);
        ids.emplace_back(id);
        // Read even when nobody wants the triggers, because the options must be consumed before
        // the struct can be left. A shortcut without a preferred trigger adds an empty string,
        // which keeps triggers in step with ids.
        std::string trigger = read_option(m, "preferred_trigger");
        if (triggers) {
            triggers->push_back(trigger);
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return ids;
}

}  // namespace

std::unique_ptr<PortalStub> PortalStub::start(const std::string& address, Answer answer,
                                              std::optional<RemoteDesktop> remote) {
    // Handlers and the thread keep the raw pointer. It stays valid when the unique_ptr is
    // returned, since only the ownership moves and not the stub.
    std::unique_ptr<PortalStub> stub(new PortalStub);
    stub->answer_ = answer;
    stub->remote_ = remote;
    // Static because sd-bus keeps pointing at the table for as long as the object is registered.
    static const sd_bus_vtable remote_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CreateSession", "a{sv}", "o", &PortalStub::remote_session, 0),
        SD_BUS_METHOD("SelectDevices", "oa{sv}", "o", &PortalStub::select_devices, 0),
        SD_BUS_METHOD("Start", "osa{sv}", "o", &PortalStub::start_remote, 0),
        SD_BUS_METHOD("NotifyKeyboardKeysym", "oa{sv}iu", "", &PortalStub::keysym, 0),
        SD_BUS_PROPERTY(
            "version", "u",
            [](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
               sd_bus_error*) {
                // Reading remote_ unchecked relies on this table being registered only when a
                // RemoteDesktop was given.
                return sd_bus_message_append(reply, "u",
                                             static_cast<PortalStub*>(self)->remote_->version);
            },
            0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CreateSession", "a{sv}", "o", &PortalStub::create_session, 0),
        SD_BUS_METHOD("BindShortcuts", "oa(sa{sv})sa{sv}", "o", &PortalStub::bind_shortcuts, 0),
        SD_BUS_PROPERTY(
            "version", "u",
            [](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
               sd_bus_error*) { return sd_bus_message_append(reply, "u", 1u); },
            0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_SIGNAL("Activated", "osta{sv}", 0),
        SD_BUS_SIGNAL("Deactivated", "osta{sv}", 0),
        SD_BUS_VTABLE_END,
    };
    // Each step runs only if the ones before it succeeded, so r ends up holding the first error.
    // No lock is needed yet, as the thread starts last.
    int r = sd_bus_new(&stub->bus_);
    r = r < 0 ? r : sd_bus_set_address(stub->bus_, address.c_str());
    r = r < 0 ? r : sd_bus_set_bus_client(stub->bus_, 1);
    r = r < 0 ? r : sd_bus_start(stub->bus_);
    r = r < 0 ? r
              : sd_bus_add_object_vtable(stub->bus_, &stub->object_, kPath,
                                         "org.freedesktop.portal.GlobalShortcuts", vtable,
                                         stub.get());
    if (remote) {
        r = r < 0 ? r
                  : sd_bus_add_object_vtable(stub->bus_, &stub->remote_object_, kPath,
                                             "org.freedesktop.portal.RemoteDesktop", remote_vtable,
                                             stub.get());
    }
    // The name is asked for after the objects are in place, so a client that sees it appear finds
    // them there. With no flags the request fails if another connection owns the name.
    r = r < 0 ? r : sd_bus_request_name(stub->bus_, "org.freedesktop.portal.Desktop", 0);
    stub->wake_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (r < 0 || !stub->wake_) {
        std::cerr << "portal stub: cannot serve on " << address << ": " << std::strerror(-r)
                  << "\n";
        // The destructor cleans up whatever was set up so far; the thread has not started, so it
        // skips the join.
        return nullptr;
    }
    stub->thread_ = std::thread([s = stub.get()] { s->run(); });
    return stub;
}

PortalStub::~PortalStub() {
    if (thread_.joinable()) {
        // Set before the wake-up, so that the loop finds it true when poll returns. Without the
        // eventfd write, the join could wait out the rest of the poll timeout.
        stopping_ = true;
        uint64_t one = 1;
        (void)!write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
    // From here on the thread is gone, so the bus can be used without the lock.
    sd_bus_slot_unref(object_);
    sd_bus_slot_unref(remote_object_);
    // Given back in a call, so that the bus has let go of the name before the
    // next test asks for it (a closed connection's name goes a while later).
    if (bus_) {
        sd_bus_release_name(bus_, "org.freedesktop.portal.Desktop");
    }
    sd_bus_flush_close_unref(bus_);
}

void PortalStub::run() {
    while (!stopping_) {
        int fd;
        short events;
        {
            // Held while calls are dispatched and a delayed answer is sent, and let go before
            // poll, so that a test's thread can get in while the loop waits. A handler that locked
            // mutex_ itself would deadlock.
            std::lock_guard lock(mutex_);
            // A positive result means that something was handled and more may be queued, so the
            // bus is drained before waiting.
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            if (delayed_start_ && std::chrono::steady_clock::now() >= delayed_start_->first) {
                answer_start(delayed_start_->second);
                delayed_start_.reset();
                // Sends the answer out now instead of leaving anything queued for the next round.
                sd_bus_flush(bus_);
            }
            fd = sd_bus_get_fd(bus_);
            events = static_cast<short>(sd_bus_get_events(bus_));
        }
        pollfd fds[2] = {{fd, events, 0}, {wake_.get(), POLLIN, 0}};
        // While an answer is held back the loop looks at the clock about every 10 ms, which is
        // also how soon it notices answer_now(). Otherwise bus traffic or the wake-up ends the
        // wait early.
        poll(fds, 2, delayed_start_ ? 10 : 100);
    }
}

// Gives a copy made under the lock, as the binding handler may append on the stub's thread.
// Several bindings add up here, while session_shortcuts_ is replaced by a later list.
std::vector<std::string> PortalStub::triggers() {
    std::lock_guard lock(mutex_);
    return triggers_;
}

std::vector<std::string> PortalStub::remote_calls() {
    std::lock_guard lock(mutex_);
    return remote_calls_;
}

// Stays true for a moment after answer_now(), until run() has sent the answer and cleared the
// entry.
bool PortalStub::holding_answer() {
    std::lock_guard lock(mutex_);
    return delayed_start_.has_value();
}

void PortalStub::answer_now() {
    std::lock_guard lock(mutex_);
    if (delayed_start_) {
        // Only moves the deadline to the present; run() does the sending. With nothing held back
        // the call has no effect and is not remembered for a later Start.
        delayed_start_->first = std::chrono::steady_clock::now();
    }
}

std::vector<std::string> PortalStub::session_shortcuts() {
    std::lock_guard lock(mutex_);
    return session_shortcuts_;
}

// With repeats at 3 the client gets three Activated signals and one Deactivated; with 0, only the
// Deactivated. CreateSession must have come first, since the signals carry session_ as their
// object path.
void PortalStub::press(const std::string& shortcut_id, int repeats) {
    std::lock_guard lock(mutex_);
    std::vector<const char*> members(repeats, "Activated");
    members.push_back("Deactivated");
    for (const char* member : members) {
        sd_bus_emit_signal(bus_, kPath, "org.freedesktop.portal.GlobalShortcuts", member,
                           "osta{sv}", session_.c_str(), shortcut_id.c_str(), uint64_t{1}, 0);
    }
    sd_bus_flush(bus_);
}

// The method return goes out before the signal on the same connection, so the caller learns the
// request path before the outcome arrives.
int PortalStub::respond(sd_bus_message* call, const std::string& request, uint32_t code,
                        const std::function<int(sd_bus_message*)>& results) {
    int r = sd_bus_reply_method_return(call, "o", request.c_str());
    return r < 0 ? r : send_response(request, code, results);
}

// Builds the signal's "ua{sv}" body: the code, then a dictionary that results fills. The callback
// appends whole entries and returns a negative value on failure, which keeps the signal from being
// sent; returning 0 without appending leaves the dictionary empty.
int PortalStub::send_response(const std::string& request, uint32_t code,
                              const std::function<int(sd_bus_message*)>& results) {
    sd_bus_message* signal = nullptr;
    int r = sd_bus_message_new_signal(bus_, &signal, request.c_str(),
                                      "org.freedesktop.portal.Request", "Response");
    r = r < 0 ? r : sd_bus_message_append(signal, "u", code);
    r = r < 0 ? r : sd_bus_message_open_container(signal, 'a', "{sv}");
    r = r < 0 ? r : results(signal);
    r = r < 0 ? r : sd_bus_message_close_container(signal);
    r = r < 0 ? r : sd_bus_send(bus_, signal, nullptr);
    sd_bus_message_unref(signal);
    return r;
}

int PortalStub::create_session(sd_bus_message* call, void* data, sd_bus_error*) {
    auto* self = static_cast<PortalStub*>(data);
    std::string request_token;
    std::string session_token;
    sd_bus_message_enter_container(call, 'a', "{sv}");
    while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(call, "s", &key);
        // The shortcuts entry is the one value here that is not text, so it needs its own reader.
        // Apart from handle_token, any other key is taken as the session token.
        if (std::strcmp(key, "shortcuts") == 0) {
            sd_bus_message_enter_container(call, 'v', "a(sa{sv})");
            self->session_shortcuts_ = read_shortcuts(call, nullptr);
            sd_bus_message_exit_container(call);
        } else {
            const char* text = nullptr;
            sd_bus_message_read(call, "v", "s", &text);
            (std::strcmp(key, "handle_token") == 0 ? request_token : session_token) = text;
        }
        sd_bus_message_exit_container(call);
    }
    // Stored before answering, because the callback below reads it, and press() uses it later.
    self->session_ = object_path(call, "session", session_token);
    return self->respond(call, object_path(call, "request", request_token), 0,
                         [self](sd_bus_message* signal) {
                             return sd_bus_message_append(signal, "{sv}", "session_handle", "s",
                                                          self->session_.c_str());
                         });
}

int PortalStub::bind_shortcuts(sd_bus_message* call, void* data, sd_bus_error*) {
    auto* self = static_cast<PortalStub*>(data);
    const char* session = nullptr;
    // The reads must follow the method's signature, "oa(sa{sv})sa{sv}": session, shortcuts, one
    // string that is skipped, then the options.
    sd_bus_message_read(call, "o", &session);
    std::vector<std::string> ids = read_shortcuts(call, &self->triggers_);
    sd_bus_message_skip(call, "s");
    std::string token = read_option(call, "handle_token");
    std::string request = object_path(call, "request", token);
    if (self->answer_ == Answer::Silent) {
        // The call itself still succeeds; it is the Response signal that never comes, so the
        // client is left waiting on the request path.
        return sd_bus_reply_method_return(call, "o", request.c_str());
    }
    if (self->answer_ == Answer::GrantFirst) {
        ids.resize(1);
    }
    if (self->answer_ == Answer::Kde) {
        // A client that named "a" when creating the session and "a" and "b" here is told that only
        // "a" is bound.
        ids = self->session_shortcuts_;
    }
    const char* trigger = self->answer_ == Answer::Untriggered ? "" : "as asked";
    uint32_t code = self->answer_ == Answer::Refuse ? 2 : 0;
    // The list sits in an array inside a variant inside a dictionary entry, so three containers
    // are closed in reverse order. The array is opened even when ids is empty, which gives the
    // client an empty list and not a missing entry. A refusal carries no entries.
    return self->respond(call, request, code, [&](sd_bus_message* signal) {
        if (code != 0) {
            return 0;
        }
        int r = sd_bus_message_open_container(signal, 'e', "sv");
        r = r < 0 ? r : sd_bus_message_append(signal, "s", "shortcuts");
        r = r < 0 ? r : sd_bus_message_open_container(signal, 'v', "a(sa{sv})");
        r = r < 0 ? r : sd_bus_message_open_container(signal, 'a', "(sa{sv})");
        for (const std::string& id : ids) {
            r = r < 0 ? r
                      : sd_bus_message_append(signal, "(sa{sv})", id.c_str(), 1,
                                              "trigger_description", "s", trigger);
        }
        r = r < 0 ? r : sd_bus_message_close_container(signal);
        r = r < 0 ? r : sd_bus_message_close_container(signal);
        return r < 0 ? r : sd_bus_message_close_container(signal);
    });
}

// The remote desktop's handlers run on the stub's thread, which holds the mutex.

int PortalStub::remote_session(sd_bus_message* call, void* data, sd_bus_error*) {
    auto* self = static_cast<PortalStub*>(data);
    std::string request_token;
    std::string session_token;
    sd_bus_message_enter_container(call, 'a', "{sv}");
    while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
        const char* key = nullptr;
        const char* text = nullptr;
        sd_bus_message_read(call, "s", &key);
        sd_bus_message_read(call, "v", "s", &text);
        (std::strcmp(key, "handle_token") == 0 ? request_token : session_token) = text;
        sd_bus_message_exit_container(call);
    }
    self->remote_calls_.push_back("CreateSession");
    self->remote_session_ = object_path(call, "session", session_token);
    return self->respond(call, object_path(call, "request", request_token), 0,
                         [self](sd_bus_message* signal) {
                             return sd_bus_message_append(signal, "{sv}", "session_handle", "o",
                                                          self->remote_session_.c_str());
                         });
}

int PortalStub::select_devices(sd_bus_message* call, void* data, sd_bus_error*) {
    auto* self = static_cast<PortalStub*>(data);
    sd_bus_message_skip(call, "o");
    // Options are added in the order the client sent them, so the recorded line depends on that
    // order. The handle token is left out, as it serves only to build the request path, and
    // options other than the two tokens are read as 32-bit unsigned numbers.
    std::string line = "SelectDevices";
    std::string token;
    sd_bus_message_enter_container(call, 'a', "{sv}");
    while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(call, "s", &key);
        const char* text = nullptr;
        uint32_t number = 0;
        if (std::strcmp(key, "handle_token") == 0) {
            sd_bus_message_read(call, "v", "s", &text);
            token = text;
        } else if (std::strcmp(key, "restore_token") == 0) {
            sd_bus_message_read(call, "v", "s", &text);
            line += std::string(" restore_token=") + text;
        } else {
            sd_bus_message_read(call, "v", "u", &number);
            line += " " + std::string(key) + "=" + std::to_string(number);
        }
        sd_bus_message_exit_container(call);
    }
    self->remote_calls_.push_back(line);
    return self->respond(call, object_path(call, "request", token), 0,
                         [](sd_bus_message*) { return 0; });
}

int PortalStub::start_remote(sd_bus_message* call, void* data, sd_bus_error*) {
    auto* self = static_cast<PortalStub*>(data);
    sd_bus_message_skip(call, "os");
    std::string token = read_option(call, "handle_token");
    self->remote_calls_.push_back("Start");
    std::string request = object_path(call, "request", token);
    int r = sd_bus_reply_method_return(call, "o", request.c_str());
    // Without a delay the answer goes out from within this handler. Otherwise run() sends it
    // later, and a second Start in the meantime would replace the one held back.
    if (r < 0 || self->remote_->answer_delay.count() == 0) {
        return r < 0 ? r : self->answer_start(request);
    }
    self->delayed_start_.emplace(std::chrono::steady_clock::now() + self->remote_->answer_delay,
                                 std::move(request));
    return r;
}

// Runs with mutex_ held, from start_remote() or from run(). Refused consent sends code 1 and no
// entries; with consent, version 1 gets only devices, and version 2 or later gets restore_token as
// well.
int PortalStub::answer_start(const std::string& request) {
    const RemoteDesktop& remote = *remote_;
    return send_response(request, remote.consent ? 0 : 1, [&](sd_bus_message* signal) {
        if (!remote.consent) {
            return 0;
        }
        int r = sd_bus_message_append(signal, "{sv}", "devices", "u", 1u);
        if (remote.version >= 2) {
            r = r < 0 ? r
                      : sd_bus_message_append(signal, "{sv}", "restore_token", "s",
                                              remote.given_token.c_str());
        }
        return r;
    });
}

int PortalStub::keysym(sd_bus_message* call, void* data, sd_bus_error* error) {
    auto* self = static_cast<PortalStub*>(data);
    const char* session = nullptr;
    int32_t keysym = 0;
    uint32_t state = 0;
    sd_bus_message_read(call, "o", &session);
    sd_bus_message_skip(call, "a{sv}");
    sd_bus_message_read(call, "iu", &keysym, &state);
    // A key sent for another session gets an error reply and is not recorded, so remote_calls_
    // lists only keys that were accepted.
    if (self->remote_session_ != session) {
        return sd_bus_error_set(error, "org.freedesktop.portal.Error.Failed", "no such session");
    }
    self->remote_calls_.push_back("keysym " + std::to_string(keysym) + " " + std::to_string(state));
    return sd_bus_reply_method_return(call, "");
}

}  // namespace parlow::test
