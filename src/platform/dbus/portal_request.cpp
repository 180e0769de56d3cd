/*
 * Turns the portal's two-step answers into one blocking call. PortalRequests::call subscribes to
 * the Response signal of a path it works out beforehand, sends the method, then processes the bus
 * and sleeps in turn until on_response has stored the signal, the deadline passes or stop is
 * asked. The handler runs inside process_all on the calling thread, so response_ needs no lock,
 * but one object can serve only one call at a time. version is a plain property read and needs no
 * Response.
 */
#include "platform/dbus/portal_request.hpp"

#include <fmt/format.h>

#include <cerrno>

namespace parlow::platform::dbus {
namespace {

using Clock = std::chrono::steady_clock;

// A deadline already past gives 0, since a negative rest would become a huge unsigned timeout.
uint64_t micros_until(Clock::time_point deadline) {
    auto left = deadline - Clock::now();
    return left.count() <= 0 ? 0
                             : std::chrono::duration_cast<std::chrono::microseconds>(left).count();
}

// A portal request's object path, known before the call so that its
// Response cannot be missed.
std::string request_path(sd_bus* bus, const std::string& token) {
    const char* unique = nullptr;
    sd_bus_get_unique_name(bus, &unique);
    // The leading colon is dropped and dots become underscores: for ":1.42" and token
    // "parlow_voice_1" the path ends in "/request/1_42/parlow_voice_1".
    std::string sender = unique ? unique + 1 : "";
    for (char& c : sender) {
        if (c == '.') {
            c = '_';
        }
    }
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

}  // namespace

std::optional<std::string> read_path_variant(sd_bus_message* message) {
    for (const char* type : {"s", "o"}) {
        if (sd_bus_message_enter_container(message, 'v', type) > 0) {
            const char* text = nullptr;
            int r = sd_bus_message_read(message, type, &text);
            sd_bus_message_exit_container(message);
            if (r >= 0) {
                // Copied, because `text` points into the message.
                return std::string(text);
            }
            return std::nullopt;
        }
    }
    // A variant of another type is stepped over, so that read_results finds the end of the entry
    // where it expects it.
    sd_bus_message_skip(message, "v");
    return std::nullopt;
}

std::string PortalRequests::timed_out() const {
    return fmt::format("the desktop's {} portal did not answer within {} s", words_.portal,
                       std::chrono::duration_cast<std::chrono::seconds>(limit_).count());
}

Result<uint32_t> PortalRequests::version(const char* absent) {
    Message call =
        PV_TRY(method_call(bus_, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get"));
    BusError error;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_append(call.get(), "ss", words_.interface, "version");
    if (r >= 0) {
        r = sd_bus_call(bus_, call.get(), micros_until(Clock::now() + limit_), error.get(), &reply);
    }
    Message owned(reply);
    if (r == -ETIMEDOUT) {
        return fail(timed_out());
    }
    uint32_t version = 0;
    // Any failure but a timeout is reported with the caller's text, a reply of the wrong type
    // included.
    if (r < 0 || sd_bus_message_read(reply, "v", "u", &version) < 0) {
        return fail(absent);
    }
    return version;
}

Result<Message> PortalRequests::call(const char* method, const Append& append) {
    // The counter gives each request its own path, so a late Response to an earlier one is not
    // taken for this one's.
    std::string token = fmt::format("parlow_voice_{}", ++requests_made_);
    std::string path = request_path(bus_, token);
    response_.reset();
    sd_bus_slot* raw = nullptr;
    int r = sd_bus_match_signal(bus_, &raw, kPortal, path.c_str(), "org.freedesktop.portal.Request",
                                "Response", &PortalRequests::on_response, this);
    // Owns the subscription, which therefore ends with this call on every return.
    Slot slot(raw);
    if (r < 0) {
        return fail_bus(r, "listen for the desktop portal's answer");
    }
    Message call = PV_TRY(method_call(bus_, kPortal, kPortalPath, words_.interface, method));
    if (r = append(call.get(), token); r < 0) {
        return fail_bus(r, std::string("ask the desktop portal: ") + method);
    }
    // One deadline for both waits: with a limit of 30 s, a reply after 2 s leaves 28 s for the
    // Response.
    auto deadline = Clock::now() + limit_;
    BusError error;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(bus_, call.get(), micros_until(deadline), error.get(), &reply);
    Message owned_reply(reply);
    if (r == -ETIMEDOUT) {
        return fail(timed_out());
    }
    if (r < 0) {
        return fail(
            fmt::format("the desktop refused {} ({}: {})", words_.subject, method, error.text(r)));
    }
    while (!response_) {
        // Processed before sleeping, since the Response may have been read in while sd_bus_call
        // waited for its reply; the connection might then show nothing new to wake for.
        PV_TRY(process_all(bus_));
        if (response_) {
            break;
        }
        if (Clock::now() >= deadline) {
            return fail(timed_out());
        }
        if (!sleep(deadline)) {
            return fail(fmt::format("stopped while asking for {}", words_.subject));
        }
    }
    Message response = std::move(*response_);
    response_.reset();
    uint32_t code = 0;
    if (sd_bus_message_read(response.get(), "u", &code) < 0) {
        return fail("the desktop portal's answer could not be read");
    }
    if (code != 0) {
        // 0 is success and 1 means the user cancelled; other codes get the general text.
        return fail(code == 1 ? std::string(words_.declined)
                              : fmt::format("the desktop refused {}", words_.subject));
    }
    // The code has been read, so the next thing in the message is the dictionary that read_results
    // expects.
    return response;
}

bool PortalRequests::sleep(std::optional<Clock::time_point> deadline) {
    return wait(bus_, waker_, deadline) && !stopped_.load();
}

int PortalRequests::on_response(sd_bus_message* message, void* self, sd_bus_error*) {
    // The bus keeps its own reference only while the handler runs, so one is taken for the stored
    // message.
    static_cast<PortalRequests*>(self)->response_ = Message(sd_bus_message_ref(message));
    return 0;
}

}  // namespace parlow::platform::dbus
