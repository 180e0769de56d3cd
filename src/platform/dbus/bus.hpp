#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/fd.hpp"

// The session bus through sd-bus: owned connections, slots and messages, and
// a wait that a thread of ours can be woken from. A connection is used by
// one thread only; others reach that thread through its Waker.
namespace parlow::platform::dbus {

struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

using Bus = std::unique_ptr<sd_bus, BusClose>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// An error record filled by a call, freed with it.
class BusError {
  public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    sd_bus_error* get() { return &error_; }
    // The peer's message, else the error's name, else the system's reason for `r`.
    std::string text(int r) const;

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// The system's reason for a negative sd-bus result, under a context.
std::unexpected<Error> fail_bus(int r, std::string context);

// A connection to the user's session bus: DBUS_SESSION_BUS_ADDRESS, else
// the bus socket in XDG_RUNTIME_DIR.
Result<Bus> open_session_bus();

// A new method call to `member` of the object at `path` that `destination` serves.
Result<Message> method_call(sd_bus* bus, const char* destination, const char* path,
                            const char* interface, const char* member);

// Wakes a thread that waits on its bus from any other thread.
class Waker {
  public:
    static Result<Waker> create();

    void wake() const;
    // Takes back the wakes seen so far.
    void clear() const;
    int fd() const { return fd_.get(); }

  private:
    explicit Waker(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Sleeps until the bus has work (a message, a pending call timing out),
// `waker` is woken or the deadline has passed. A null bus waits for the
// waker alone.
Result<void> wait(sd_bus* bus, const Waker& waker,
                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Handles every message that has arrived; a failure means the connection is gone.
Result<void> process_all(sd_bus* bus);

}  // namespace parlow::platform::dbus
