#include "platform/dbus/portal_hotkeys.hpp"

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/dbus/bus.hpp"
#include "platform/dbus/portal_request.hpp"

namespace parlow::platform::dbus {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kNoShortcuts = "this desktop offers no global shortcuts";
// Longer than any key-repeat delay a desktop offers by default.
constexpr std::chrono::milliseconds kRepeatGap{1500};
// Deactivated comes as the chord's key goes up; its modifiers may be let go
// a little later (Shift 50 ms after Space), and would join the paste's Ctrl+V.
constexpr std::chrono::milliseconds kModifiersLetGo{300};

// The shortcuts that are down, by session and id: activated and not yet
// deactivated, and activated again within the repeat gap. The hotkey thread
// writes; a paste waits until none is down.
class DownShortcuts {
  public:
    // Records an activation; true when it repeats one that is down.
    bool activate(const std::string& key, Clock::time_point now) {
        std::lock_guard lock(mutex_);
        std::erase_if(down_, [&](const auto& entry) { return entry.second.settles <= now; });
        Down& down = down_[key];
        bool repeat = down.activated && now - *down.activated < kRepeatGap;
        down.activated = now;
        down.settles = now + kRepeatGap;
        return repeat;
    }

    void deactivate(const std::string& key, Clock::time_point now) {
        {
            std::lock_guard lock(mutex_);
            if (auto found = down_.find(key); found != down_.end()) {
                found->second.activated.reset();
                found->second.settles = now + kModifiersLetGo;
            }
        }
        changed_.notify_all();
    }

    bool wait_released(std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        std::unique_lock lock(mutex_);
        for (;;) {
            auto now = Clock::now();
            std::optional<Clock::time_point> ends;
            for (const auto& [key, down] : down_) {
                if (now < down.settles) {
                    ends = std::max(ends.value_or(down.settles), down.settles);
                }
            }
            if (!ends) {
                return true;
            }
            if (now >= deadline) {
                return false;
            }
            changed_.wait_until(lock, std::min(*ends, deadline));
        }
    }

  private:
    struct Down {
        // The last activation since the last deactivation.
        std::optional<Clock::time_point> activated;
        // When it no longer counts as held.
        Clock::time_point settles;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Down> down_;
};

// One for the process, never destroyed: the paste may ask after the hotkey
// source is gone.
DownShortcuts& down_shortcuts() {
    static auto* down = new DownShortcuts;
    return *down;
}

std::string shortcut_id(int id) {
    return "hotkey-" + std::to_string(id);
}

// The shortcuts as the portal takes them: a(sa{sv}) of id, description and
// preferred trigger.
int append_shortcuts(sd_bus_message* m, std::span<const HotkeyRequest> requests) {
    int r = sd_bus_message_open_container(m, 'a', "(sa{sv})");
    for (const HotkeyRequest& request : requests) {
        std::string trigger = portal_trigger(request.chord);
        r = r < 0 ? r
                  : sd_bus_message_append(m, "(sa{sv})", shortcut_id(request.id).c_str(), 2,
                                          "description", "s", request.description.c_str(),
                                          "preferred_trigger", "s", trigger.c_str());
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// Reads a bound shortcut's a{sv}: whether the desktop names a trigger for
// it. One without a trigger is listed but does nothing when pressed.
bool has_trigger(sd_bus_message* m) {
    bool named = false;
    read_results(m, [&](std::string_view key) {
        if (key != "trigger_description") {
            return false;
        }
        const char* text = nullptr;
        if (sd_bus_message_read(m, "v", "s", &text) < 0) {
            sd_bus_message_skip(m, "v");
        } else {
            named = text[0] != '\0';
        }
        return true;
    });
    return named;
}

class PortalHotkeys : public HotkeySource {
  public:
    // Without a bus or a waker, nothing is held and grab() says why.
    PortalHotkeys(Result<Bus> bus, Result<Waker> waker, std::chrono::milliseconds answer_limit) {
        if (!bus || !waker) {
            unavailable_ = bus ? waker.error() : bus.error();
            return;
        }
        bus_ = std::move(*bus);
        waker_.emplace(std::move(*waker));
        requests_.emplace(
            bus_.get(), *waker_, answer_limit,
            PortalRequests::Words{kShortcuts, "global-shortcuts", "the global shortcuts",
                                  "the global shortcuts were declined"},
            stopped_);
    }

    HotkeyGrant grab(std::span<const HotkeyRequest> requests) override {
        HotkeyGrant grant{std::vector<bool>(requests.size(), false), std::nullopt};
        if (unavailable_) {
            grant.why = unavailable_->format_line();
            return grant;
        }
        auto bound = bind(requests);
        if (!bound) {
            grant.why = bound.error().format_line();
            return grant;
        }
        for (size_t i = 0; i < requests.size(); ++i) {
            grant.held[i] = std::find(bound->begin(), bound->end(), shortcut_id(requests[i].id)) !=
                            bound->end();
            if (grant.held[i]) {
                ids_.emplace_back(shortcut_id(requests[i].id), requests[i].id);
            }
        }
        return grant;
    }

    std::optional<int> next_press() override {
        for (;;) {
            if (!pending_.empty()) {
                int id = pending_.front();
                pending_.pop_front();
                return id;
            }
            if (stopped_.load() || unavailable_) {
                return std::nullopt;
            }
            if (!process_all(bus_.get())) {
                bus_lost_ = true;
                return std::nullopt;
            }
            if (pending_.empty() && !requests_->sleep(std::nullopt)) {
                return std::nullopt;
            }
        }
    }

    std::optional<std::string> lost() const override {
        if (bus_lost_ && !stopped_.load()) {
            return "the session bus went away";
        }
        return std::nullopt;
    }

    void stop() override {
        stopped_.store(true);
        if (waker_) {
            waker_->wake();
        }
    }

  private:
    // The ids of the shortcuts the portal bound.
    Result<std::vector<std::string>> bind(std::span<const HotkeyRequest> requests) {
        PV_TRY(requests_->version(kNoShortcuts));
        sd_bus* bus = bus_.get();
        int r = sd_bus_match_signal(bus, nullptr, kPortal, kPortalPath, kShortcuts, "Activated",
                                    &PortalHotkeys::on_activated, this);
        r = r < 0 ? r
                  : sd_bus_match_signal(bus, nullptr, kPortal, kPortalPath, kShortcuts,
                                        "Deactivated", &PortalHotkeys::on_deactivated, this);
        if (r < 0) {
            return fail_bus(r, "listen for the shortcuts");
        }
        // KDE's portal registers only the shortcuts named when the session
        // is made; newer frontends drop the option they do not know.
        Message created = PV_TRY(
            requests_->call("CreateSession", [&](sd_bus_message* m, const std::string& token) {
                int r = sd_bus_message_open_container(m, 'a', "{sv}");
                r = r < 0 ? r
                          : sd_bus_message_append(m, "{sv}{sv}", "handle_token", "s", token.c_str(),
                                                  "session_handle_token", "s", "parlow_voice");
                r = r < 0 ? r : sd_bus_message_open_container(m, 'e', "sv");
                r = r < 0 ? r : sd_bus_message_append(m, "s", "shortcuts");
                r = r < 0 ? r : sd_bus_message_open_container(m, 'v', "a(sa{sv})");
                r = r < 0 ? r : append_shortcuts(m, requests);
                r = r < 0 ? r : sd_bus_message_close_container(m);
                r = r < 0 ? r : sd_bus_message_close_container(m);
                return r < 0 ? r : sd_bus_message_close_container(m);
            }));
        r = read_results(created.get(), [&](std::string_view key) {
            if (key != "session_handle") {
                return false;
            }
            session_ = read_path_variant(created.get()).value_or("");
            return true;
        });
        if (r < 0 || session_.empty()) {
            return fail("the desktop gave no global-shortcuts session");
        }
        Message bound = PV_TRY(
            requests_->call("BindShortcuts", [&](sd_bus_message* m, const std::string& token) {
                int r = sd_bus_message_append(m, "o", session_.c_str());
                r = r < 0 ? r : append_shortcuts(m, requests);
                return r < 0 ? r
                             : sd_bus_message_append(m, "sa{sv}", "", 1, "handle_token", "s",
                                                     token.c_str());
            }));
        std::vector<std::string> ids;
        r = read_results(bound.get(), [&](std::string_view key) {
            if (key != "shortcuts") {
                return false;
            }
            sd_bus_message* m = bound.get();
            if (sd_bus_message_enter_container(m, 'v', "a(sa{sv})") <= 0 ||
                sd_bus_message_enter_container(m, 'a', "(sa{sv})") <= 0) {
                return true;
            }
            while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
                const char* id = nullptr;
                if (sd_bus_message_read(m, "s", &id) >= 0 && has_trigger(m)) {
                    ids.emplace_back(id);
                }
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
            sd_bus_message_exit_container(m);
            return true;
        });
        if (r < 0) {
            return fail("the desktop's answer to binding the shortcuts could not be read");
        }
        if (ids.empty() && !requests.empty()) {
            // KDE's portal answers so when it opens its shortcut settings for
            // the user to pick the keys instead.
            return fail(
                "the desktop bound none of the shortcuts; it may ask for their keys in its "
                "shortcut settings");
        }
        return ids;
    }

    static int on_activated(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<PortalHotkeys*>(data);
        const char* session = nullptr;
        const char* id = nullptr;
        if (sd_bus_message_read(message, "os", &session, &id) < 0 || self->session_ != session) {
            return 0;
        }
        // A held chord repeats Activated (KDE: after the key-repeat delay,
        // then 17 to 25 a second) until its one Deactivated. A shortcut
        // triggered without a key (KDE's invokeShortcut) sends no
        // Deactivated, so a pause this long also ends a press.
        if (down_shortcuts().activate(std::string(session) + " " + id, Clock::now())) {
            return 0;
        }
        for (const auto& [name, request_id] : self->ids_) {
            if (name == id) {
                self->pending_.push_back(request_id);
            }
        }
        return 0;
    }

    static int on_deactivated(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<PortalHotkeys*>(data);
        const char* session = nullptr;
        const char* id = nullptr;
        if (sd_bus_message_read(message, "os", &session, &id) >= 0 && self->session_ == session) {
            down_shortcuts().deactivate(std::string(session) + " " + id, Clock::now());
        }
        return 0;
    }

    std::optional<Error> unavailable_;
    Bus bus_;
    std::optional<Waker> waker_;
    std::atomic<bool> stopped_{false};
    std::optional<PortalRequests> requests_;
    bool bus_lost_ = false;
    std::string session_;
    std::vector<std::pair<std::string, int>> ids_;
    std::deque<int> pending_;
};

std::string trigger_key(const ChordKey& key) {
    switch (key.kind) {
        case ChordKey::Kind::Space:
            return "space";
        case ChordKey::Kind::Enter:
            return "Return";
        case ChordKey::Kind::Tab:
            return "Tab";
        case ChordKey::Kind::Escape:
            return "Escape";
        case ChordKey::Kind::Backspace:
            return "BackSpace";
        case ChordKey::Kind::Function:
            return "F" + std::to_string(key.function);
        case ChordKey::Kind::Character: {
            char32_t c = key.character;
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                return std::string(1, static_cast<char>(c));
            }
            return fmt::format("U{:04X}", static_cast<uint32_t>(c));
        }
    }
    return "";
}

}  // namespace

std::string portal_trigger(const Chord& chord) {
    std::string trigger;
    for (auto [held, name] : {std::pair{chord.ctrl, "CTRL+"}, std::pair{chord.alt, "ALT+"},
                              std::pair{chord.shift, "SHIFT+"}, std::pair{chord.win, "LOGO+"}}) {
        if (held) {
            trigger += name;
        }
    }
    return trigger + trigger_key(chord.key);
}

bool wait_for_shortcuts_released(std::chrono::milliseconds limit) {
    return down_shortcuts().wait_released(limit);
}

std::unique_ptr<HotkeySource> open_portal_hotkeys(std::chrono::milliseconds answer_limit) {
    return std::make_unique<PortalHotkeys>(open_session_bus(), Waker::create(), answer_limit);
}

void serve_hotkeys(DesktopParts& parts) {
    parts.hotkeys = [] { return open_portal_hotkeys(); };
}

}  // namespace parlow::platform::dbus
