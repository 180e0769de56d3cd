#include "platform/dbus/notifications.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "core/channel.hpp"
#include "core/thread.hpp"
#include "platform/dbus/bus.hpp"

namespace parlow::platform::dbus {
namespace {

constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Parlow Voice";
// Every notice is a warning, as the notification-area balloons were.
constexpr const char* kAppIcon = "dialog-warning";
constexpr uint64_t kCapabilitiesTimeoutUs = 1'000'000;
constexpr uint64_t kNotifyTimeoutUs = 5'000'000;

struct Notice {
    std::string title;
    std::string body;
};

// What the caller's side and the sending thread share.
struct Shared {
    explicit Shared(Waker waker) : waker(std::move(waker)) {}
    Waker waker;
    std::atomic<bool> stopping{false};
};

bool server_missing(const sd_bus_error* error) {
    return sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
           sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

// The sending thread's side: the connection, opened when a notice first
// needs it and again after it was lost, and what the server said it reads.
class Delivery {
  public:
    Delivery(std::shared_ptr<Shared> shared, Receiver<Notice> notices)
        : shared_(std::move(shared)), notices_(std::move(notices)) {}

    void run() {
        while (!shared_->stopping.load()) {
            if (!wait(bus_.get(), shared_->waker)) {
                return;
            }
            shared_->waker.clear();
            while (auto notice = notices_.try_recv()) {
                send(*notice);
            }
            if (bus_ && !process_all(bus_.get())) {
                bus_.reset();
            }
        }
    }

  private:
    void send(const Notice& notice) {
        if (!bus_) {
            auto bus = open_session_bus();
            if (!bus) {
                return;
            }
            bus_ = std::move(*bus);
            capabilities_known_ = false;
        }
        if (!capabilities_known_ && !ask_capabilities()) {
            return;
        }
        auto call = server_call("Notify");
        if (!call) {
            return;
        }
        std::string body = markup_ ? escape_body_markup(notice.body) : notice.body;
        if (sd_bus_message_append(call->get(), "susssasa{sv}i", kAppName, uint32_t{0}, kAppIcon,
                                  notice.title.c_str(), body.c_str(), 0, 0, int32_t{-1}) < 0) {
            return;
        }
        sd_bus_call_async(bus_.get(), nullptr, call->get(), on_reply, this, kNotifyTimeoutUs);
    }

    Result<Message> server_call(const char* member) {
        return method_call(bus_.get(), kNotificationsName.data(), kNotificationsPath.data(),
                           kInterface, member);
    }

    // False when no server owns the name: the notice has nowhere to go.
    bool ask_capabilities() {
        auto call = server_call("GetCapabilities");
        if (!call) {
            return false;
        }
        BusError error;
        sd_bus_message* raw = nullptr;
        int r = sd_bus_call(bus_.get(), call->get(), kCapabilitiesTimeoutUs, error.get(), &raw);
        Message reply(raw);
        if (r < 0) {
            if (server_missing(error.get())) {
                return false;
            }
            // A server that does not say what it reads gets plain text.
            markup_ = false;
            capabilities_known_ = true;
            return true;
        }
        markup_ = false;
        if (sd_bus_message_enter_container(reply.get(), 'a', "s") >= 0) {
            const char* capability = nullptr;
            while (sd_bus_message_read(reply.get(), "s", &capability) > 0) {
                markup_ = markup_ || std::string_view(capability) == "body-markup";
            }
        }
        capabilities_known_ = true;
        return true;
    }

    // A server that has gone is asked again what it reads once another comes.
    static int on_reply(sd_bus_message* reply, void* self, sd_bus_error*) {
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        if (error && server_missing(error)) {
            static_cast<Delivery*>(self)->capabilities_known_ = false;
        }
        return 0;
    }

    std::shared_ptr<Shared> shared_;
    Receiver<Notice> notices_;
    Bus bus_;
    bool capabilities_known_ = false;
    bool markup_ = false;
};

class NotificationsNotifier final : public Notifier {
  public:
    NotificationsNotifier(Sender<Notice> notices, std::shared_ptr<Shared> shared,
                          std::jthread thread)
        : notices_(std::move(notices)), shared_(std::move(shared)), thread_(std::move(thread)) {}

    ~NotificationsNotifier() override {
        if (shared_) {
            shared_->stopping.store(true);
            shared_->waker.wake();
        }
    }

    void show(std::string_view title, std::string_view body) override {
        if (notices_.send({std::string(title), std::string(body)}) && shared_) {
            shared_->waker.wake();
        }
    }

  private:
    Sender<Notice> notices_;
    std::shared_ptr<Shared> shared_;
    std::jthread thread_;
};

}  // namespace

std::shared_ptr<Notifier> start_notifications() {
    auto [notices, received] = make_channel<Notice>();
    auto waker = Waker::create();
    if (!waker) {
        // Without a way to wake the thread no notice can be sent; show()
        // drops them, as the channel has no reader.
        return std::make_shared<NotificationsNotifier>(std::move(notices), nullptr, std::jthread());
    }
    auto shared = std::make_shared<Shared>(std::move(*waker));
    auto delivery = std::make_shared<Delivery>(shared, std::move(received));
    auto thread = spawn_thread("notify", [delivery] { delivery->run(); });
    return std::make_shared<NotificationsNotifier>(std::move(notices), shared,
                                                   thread ? std::move(*thread) : std::jthread());
}

std::string escape_body_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace parlow::platform::dbus
