#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"

// Stand-ins for the desktop's side of the session bus, served from a thread
// of their own: the panel's StatusNotifierWatcher and a notification server.
namespace parlow::test {

class BusStub {
  public:
    struct Options {
        bool watcher = false;
        bool refuse = false;  // the watcher answers every registration with an error
        // The watcher accepts this many registrations first without listing
        // them (as a panel that failed to read the icon).
        int forget = 0;
        bool notifications = false;
        std::vector<std::string> capabilities = {};
        // How long Notify takes to answer; the server never answers when negative.
        std::chrono::milliseconds notify_delay{0};
    };

    struct Notice {
        std::string app;
        std::string icon;
        std::string title;
        std::string body;
        int32_t timeout = 0;
    };

    // Connects to the bus at `address` and takes the names; nothing (and a
    // test failure) when it cannot.
    static std::unique_ptr<BusStub> start(const std::string& address, Options options);
    // Leaves the bus: its names go with it.
    ~BusStub();

    // The services that asked the watcher to show their icon, in order.
    std::vector<std::string> registered() const;
    // How many NewToolTip signals the watcher heard from the icons.
    size_t tip_changes() const;
    std::vector<Notice> notices() const;

    struct State;

  private:
    BusStub() = default;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// busctl talking to the bus at `address`.
ProcessResult busctl(const std::string& address, const std::vector<std::string>& args);

// Whether someone owns `name` on the bus at `address`.
bool bus_name_has_owner(const std::string& address, const std::string& name);

}  // namespace parlow::test
