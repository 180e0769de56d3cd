#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.hpp"

// A stand-in for the desktop portal's global shortcuts on a private session
// bus: it binds what it is told to, and presses a bound shortcut on request.
namespace parlow::test {

class PortalStub {
  public:
    enum class Answer {
        Grant,        // binds every shortcut BindShortcuts names
        GrantFirst,   // binds only the first one asked for
        Untriggered,  // lists every shortcut, with an empty trigger
        Kde,          // as KDE 5.27: binds only what CreateSession named
        Refuse,       // answers the binding with "other failure"
        Silent,       // never answers the binding
    };

    // How the remote desktop answers, where the stub serves it too.
    struct RemoteDesktop {
        uint32_t version = 1;
        bool consent = true;                  // the user's answer to Start
        std::string given_token = "token-1";  // handed out by Start from version 2 on
        // How long the user takes over the consent dialog: Start's answer
        // comes that much after the call.
        std::chrono::milliseconds answer_delay{0};
    };

    // Serves org.freedesktop.portal.Desktop on the bus at `address`; nothing
    // (and a message) when it cannot.
    static std::unique_ptr<PortalStub> start(const std::string& address, Answer answer,
                                             std::optional<RemoteDesktop> remote = std::nullopt);
    ~PortalStub();

    // The preferred triggers the binding asked for, in order.
    std::vector<std::string> triggers();
    // The remote desktop's calls in order: "CreateSession", "SelectDevices
    // types=1 persist_mode=2 restore_token=...", "Start", "keysym 65507 1".
    std::vector<std::string> remote_calls();
    // Whether Start's answer is still held back (answer_delay).
    bool holding_answer();
    // The user answers the consent dialog now, however long answer_delay was.
    void answer_now();
    // The shortcut ids CreateSession named, in order.
    std::vector<std::string> session_shortcuts();
    // Sends Activated `repeats` times (a held chord), then Deactivated, for
    // that shortcut of the bound session.
    void press(const std::string& shortcut_id, int repeats = 1);

  private:
    PortalStub() = default;
    void run();
    static int create_session(sd_bus_message* call, void* self, sd_bus_error* error);
    static int bind_shortcuts(sd_bus_message* call, void* self, sd_bus_error* error);
    static int remote_session(sd_bus_message* call, void* self, sd_bus_error* error);
    static int select_devices(sd_bus_message* call, void* self, sd_bus_error* error);
    static int start_remote(sd_bus_message* call, void* self, sd_bus_error* error);
    static int keysym(sd_bus_message* call, void* self, sd_bus_error* error);
    int respond(sd_bus_message* call, const std::string& token_path, uint32_t code,
                const std::function<int(sd_bus_message*)>& results);
    int send_response(const std::string& request, uint32_t code,
                      const std::function<int(sd_bus_message*)>& results);
    int answer_start(const std::string& request);

    Answer answer_ = Answer::Grant;
    std::mutex mutex_;  // the bus is used by the stub's thread and by press()
    sd_bus* bus_ = nullptr;
    sd_bus_slot* object_ = nullptr;
    sd_bus_slot* remote_object_ = nullptr;
    std::optional<RemoteDesktop> remote_;
    std::string remote_session_;
    std::vector<std::string> remote_calls_;
    // Start's request, answered once the time comes.
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::string>> delayed_start_;
    std::string session_;
    std::vector<std::string> triggers_;
    std::vector<std::string> session_shortcuts_;
    UniqueFd wake_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace parlow::test
