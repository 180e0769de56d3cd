#include "daemon/listener.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <semaphore>
#include <system_error>
#include <thread>

#include "core/socket.hpp"
#include "core/thread.hpp"
#include "daemon/requests.hpp"
#include "log.hpp"

namespace parlow {
namespace {

using Slots = std::counting_semaphore<kMaxConnections>;

// Gives the connection's slot back however its thread ends.
class SlotGuard {
  public:
    explicit SlotGuard(std::shared_ptr<Slots> slots) : slots_(std::move(slots)) {}
    SlotGuard(SlotGuard&& other) noexcept = default;
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;
    ~SlotGuard() {
        if (slots_) {
            slots_->release();
        }
    }

  private:
    std::shared_ptr<Slots> slots_;
};

void serve_on_own_thread(UniqueFd connection, const std::string& token, const SharedStatus& status,
                         const Sender<DaemonEvent>& events, std::shared_ptr<Slots> slots) {
    SlotGuard guard(std::move(slots));
    try {
        std::thread([connection = std::move(connection), token, status, events,
                     guard = std::move(guard)]() mutable {
            run_contained(
                [&] { handle_daemon_request(std::move(connection), token, status, events); });
        }).detach();
    } catch (const std::system_error&) {
        // That one connection is refused; the listener goes on.
    }
}

}  // namespace

void listener_thread(UniqueFd listening, std::string token, SharedStatus status,
                     Sender<DaemonEvent> events) {
    auto slots = std::make_shared<Slots>(kMaxConnections);
    bool failing = false;
    while (true) {
        slots->acquire();
        UniqueFd connection(accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            int err = errno;
            slots->release();
            if (err == EINTR || err == ECONNABORTED) {
                continue;
            }
            // Out of descriptors or memory: wait for some to come back.
            if (!failing) {
                write_error_log("listener: accept failed: " + Error::from_errno(err).format_line() +
                                "; retrying");
                failing = true;
            }
            std::this_thread::sleep_for(kAcceptRetryPause);
            continue;
        }
        failing = false;
        if (!set_receive_timeout(connection.get(), kReceiveTimeout)) {
            slots->release();
            continue;
        }
        serve_on_own_thread(std::move(connection), token, status, events, slots);
    }
}

}  // namespace parlow
