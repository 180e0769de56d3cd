/*
 * Accepts connections on a listening socket, reads one request from each, sends one reply and
 * closes, all on a single thread around epoll. A connection goes from accept_all through
 * read_request, answer and write_reply to close; serve picks reading or writing by the answering
 * flag. open_ owns the live connections by id, and deadlines_ queues the same ids by when their
 * time runs out, so an id may outlast its connection there. The sockets are non-blocking, since
 * one blocking call would hold up every other connection.
 */
#include "daemon/listener.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "config/log.hpp"
#include "core/socket.hpp"
#include "daemon/requests.hpp"

namespace parlow {
namespace {

using Clock = std::chrono::steady_clock;

// Until answering is set only request grows; afterwards only reply shrinks, and an empty reply
// means that all of it was sent.
struct Connection {
    UniqueFd fd;
    std::string request;
    std::string reply;  // what is still to be written, once answering
    bool answering = false;
    // close turns this into a Quit event when the connection ends, whether or not the reply got
    // through.
    bool quit = false;
};

class Listener {
  public:
    Listener(UniqueFd listening, UniqueFd epoll, std::string token, SharedStatus status,
             Sender<DaemonEvent> events)
        : listening_(std::move(listening)),
          epoll_(std::move(epoll)),
          token_(std::move(token)),
          status_(std::move(status)),
          events_(std::move(events)) {}

    // Does not return. A failed or interrupted wait gives n = -1, which skips the loop over the
    // events but still checks the deadlines. Sockets beyond the 64 that fit are reported by the
    // next wait.
    void run() {
        epoll_event ready[64];
        while (true) {
            int n = epoll_wait(epoll_.get(), ready, 64, wait_ms());
            if (n < 0 && errno != EINTR) {
                write_error_log("listener: wait failed: " + Error::from_errno(errno).format_line());
                // A lasting failure would otherwise spin the loop and flood the log.
                std::this_thread::sleep_for(kAcceptRetryPause);
            }
            for (int i = 0; i < n; ++i) {
                if (ready[i].data.u64 == kListeningId) {
                    accept_all();
                } else {
                    serve(ready[i].data.u64);
                }
            }
            expire();
        }
    }

  private:
    static constexpr uint64_t kListeningId = 0;

    // Until the oldest deadline; connections are accepted in deadline order.
    int wait_ms() const {
        if (deadlines_.empty()) {
            // Nothing can expire, so epoll may wait without limit.
            return -1;
        }
        // Rounded up: 0.4 ms cut to 0 would make epoll_wait return at once, over and over, until
        // the deadline came.
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadlines_.front().first - Clock::now());
        return left.count() < 0 ? 0 : static_cast<int>(left.count());
    }

    // Empties the accept queue until accept4 reports EAGAIN. That also clears failing_, so a run
    // of failures is logged once and the next run again.
    void accept_all() {
        while (true) {
            UniqueFd fd(accept4(listening_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) {
                int err = errno;
                if (err == EAGAIN || err == EWOULDBLOCK) {
                    failing_ = false;
                    return;
                }
                if (err == EINTR || err == ECONNABORTED) {
                    continue;
                }
                // Out of descriptors or memory: the oldest connection makes room.
                if (close_oldest()) {
                    continue;
                }
                if (!failing_) {
                    write_error_log("listener: accept failed: " +
                                    Error::from_errno(err).format_line() + "; retrying");
                    failing_ = true;
                }
                // The listening socket stays readable while clients queue, so without the pause
                // epoll would wake at once and accept would fail in a tight loop.
                std::this_thread::sleep_for(kAcceptRetryPause);
                return;
            }
            // Another user's program never gets a byte read, let alone an answer.
            if (peer_uid(fd.get()) != geteuid()) {
                continue;
            }
            if (open_.size() >= kMaxConnections) {
                close_oldest();
            }
            // Ids count up, while descriptor numbers are reused. An event left in the current
            // batch for a closed connection therefore cannot reach a newer one.
            uint64_t id = next_id_++;
            epoll_event watch{};
            watch.events = EPOLLIN;
            watch.data.u64 = id;
            if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &watch) != 0) {
                continue;
            }
            Connection connection;
            connection.fd = std::move(fd);
            open_.emplace(id, std::move(connection));
            // Each connection gets the same time, so appending keeps the queue sorted. Progress in
            // reading or writing does not extend it.
            deadlines_.emplace_back(Clock::now() + kRequestDeadline, id);
        }
    }

    void serve(uint64_t id) {
        auto found = open_.find(id);
        // An earlier event of the same batch may have closed it, as accept_all does to make room.
        if (found == open_.end()) {
            return;
        }
        Connection& connection = found->second;
        if (connection.answering) {
            write_reply(id, connection);
        } else {
            read_request(id, connection);
        }
    }

    // Reads what has arrived; the request is complete at its line feed or at
    // the end of the stream.
    void read_request(uint64_t id, Connection& connection) {
        char buffer[8192];
        while (true) {
            ssize_t n = recv(connection.fd.get(), buffer, sizeof buffer, 0);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    close(id);
                }
                return;
            }
            // A client may shut down its sending side instead of ending the line; what has arrived
            // is then the request.
            if (n == 0) {
                answer(id, connection);
                return;
            }
            std::string_view chunk(buffer, static_cast<size_t>(n));
            size_t end = chunk.find('\n');
            // Includes the line feed: found at index 3, it makes take 4, and later bytes are
            // dropped.
            size_t take = end == std::string_view::npos ? chunk.size() : end + 1;
            // Checked before appending, so the stored request never exceeds the limit, line feed
            // included.
            if (connection.request.size() + take > kMaxRequestBytes) {
                close(id);
                return;
            }
            connection.request.append(chunk.substr(0, take));
            if (end != std::string_view::npos) {
                answer(id, connection);
                return;
            }
        }
    }

    // Without an answer the client gets no reply, only the close. The connection reference is dead
    // once close has run, so callers return straight after this.
    void answer(uint64_t id, Connection& connection) {
        auto answer = answer_request(connection.request, token_, status_, events_);
        if (!answer) {
            close(id);
            return;
        }
        // Set before writing, because a reply that does not fit at once is continued through
        // serve, which goes by this flag.
        connection.answering = true;
        connection.reply = std::move(answer->reply);
        connection.quit = answer->quit;
        write_reply(id, connection);
    }

    void write_reply(uint64_t id, Connection& connection) {
        while (!connection.reply.empty()) {
            // MSG_NOSIGNAL turns a vanished client into an EPIPE error instead of a signal that
            // would end the process.
            ssize_t n = send(connection.fd.get(), connection.reply.data(), connection.reply.size(),
                             MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    epoll_event watch{};
                    // Replaces the watch for input; unread bytes would otherwise keep waking the
                    // loop while the reply waits for room.
                    watch.events = EPOLLOUT;
                    watch.data.u64 = id;
                    if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, connection.fd.get(), &watch) == 0) {
                        return;
                    }
                }
                break;
            }
            connection.reply.erase(0, static_cast<size_t>(n));
        }
        close(id);
    }

    // Ends a connection; a quit it carried goes out now, after its reply.
    void close(uint64_t id) {
        auto found = open_.find(id);
        if (found == open_.end()) {
            return;
        }
        // Read before erase destroys the connection.
        bool quit = found->second.quit;
        open_.erase(found);
        if (quit) {
            events_.send(Quit{});
        }
    }

    // Entries whose connection is already gone are dropped on the way; false means nothing was
    // open.
    bool close_oldest() {
        while (!deadlines_.empty()) {
            uint64_t id = deadlines_.front().second;
            deadlines_.pop_front();
            if (open_.contains(id)) {
                close(id);
                return true;
            }
        }
        return false;
    }

    // For an entry whose connection ended earlier, close finds nothing and does nothing.
    void expire() {
        auto now = Clock::now();
        while (!deadlines_.empty() && deadlines_.front().first <= now) {
            close(deadlines_.front().second);
            deadlines_.pop_front();
        }
    }

    UniqueFd listening_;
    UniqueFd epoll_;
    std::string token_;
    SharedStatus status_;
    Sender<DaemonEvent> events_;
    std::unordered_map<uint64_t, Connection> open_;
    // In accept order, which is deadline order; closed connections linger
    // here until their deadline passes.
    std::deque<std::pair<Clock::time_point, uint64_t>> deadlines_;
    // Starts past kListeningId, which marks the listening socket's own events.
    uint64_t next_id_ = kListeningId + 1;
    bool failing_ = false;
};

}  // namespace

void listener_thread(UniqueFd listening, std::string token, SharedStatus status,
                     Sender<DaemonEvent> events) {
    UniqueFd epoll(epoll_create1(EPOLL_CLOEXEC));
    // accept_all loops until accept4 would block, so the listening socket must be non-blocking
    // too.
    int flags = fcntl(listening.get(), F_GETFL);
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.u64 = 0;
    if (!epoll || flags < 0 || fcntl(listening.get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
        epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listening.get(), &watch) != 0) {
        write_error_log("listener: cannot watch the listening socket: " +
                        Error::from_errno(errno).format_line());
        return;
    }
    Listener(std::move(listening), std::move(epoll), std::move(token), std::move(status),
             std::move(events))
        .run();
}

}  // namespace parlow
