#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/dbus/bus.hpp"

// Calls to the desktop portal, whose methods answer through a Request
// object's Response signal.
namespace parlow::platform::dbus {

inline constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// Reads an a{sv} of results: each entry's value is left for `take` to read
// when it wants that key (it returns true then), skipped otherwise.
template <class Take>
int read_results(sd_bus_message* message, Take take) {
    int r = sd_bus_message_enter_container(message, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(message, "s", &key)) < 0) {
            return r;
        }
        if (!take(std::string_view(key))) {
            if ((r = sd_bus_message_skip(message, "v")) < 0) {
                return r;
            }
        }
        if ((r = sd_bus_message_exit_container(message)) < 0) {
            return r;
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(message);
}

// Reads the text or object path in the variant that comes next.
std::optional<std::string> read_path_variant(sd_bus_message* message);

// One portal interface's requests on a connection of the caller's thread.
class PortalRequests {
  public:
    struct Words {
        const char* interface;  // "org.freedesktop.portal.GlobalShortcuts"
        const char* portal;     // "global-shortcuts", in "the desktop's ... portal"
        const char* subject;    // "the global shortcuts", in "the desktop refused ..."
        const char* declined;   // "the global shortcuts were declined"
    };

    // `stopped` ends a wait early.
    PortalRequests(sd_bus* bus, const Waker& waker, std::chrono::milliseconds limit, Words words,
                   const std::atomic<bool>& stopped)
        : bus_(bus), waker_(waker), limit_(limit), words_(words), stopped_(stopped) {}

    // The interface's version, or the given text when the portal does not offer it.
    Result<uint32_t> version(const char* absent);

    // Calls `method` with the arguments `append` adds (it gets the request's
    // token for its options) and waits for the Response; gives the Response
    // with its results next to be read.
    using Append = std::function<int(sd_bus_message*, const std::string& token)>;
    Result<Message> call(const char* method, const Append& append);

    // Sleeps until the bus has work, stop is asked or the deadline passes;
    // false once stopped or when the bus cannot be watched.
    bool sleep(std::optional<std::chrono::steady_clock::time_point> deadline);

  private:
    std::string timed_out() const;
    static int on_response(sd_bus_message* message, void* self, sd_bus_error*);

    sd_bus* bus_;
    const Waker& waker_;
    std::chrono::milliseconds limit_;
    Words words_;
    const std::atomic<bool>& stopped_;
    int requests_made_ = 0;
    std::optional<Message> response_;
};

}  // namespace parlow::platform::dbus
