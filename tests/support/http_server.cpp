/*
 * Serves one scripted HTTP reply per connection, and can hang, stall, drop, throttle or repeat the
 * body on request. An acceptor thread hands each accepted socket to its own worker, which reads
 * one request, records it, picks a reply from the routes or the handler, and sends it. Routes and
 * recorded requests are shared with the test's thread under a mutex. Socket waits go through
 * wait(), which also watches a pipe, so closing that pipe's write end stops the threads.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "core/decimal.hpp"
#include "core/thread.hpp"

namespace parlow::test {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) {
        // tolower is undefined for negative values, which a plain char may hold, hence the cast to
        // unsigned char first.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// A TCP socket bound to a free port of `address`, and that port.
std::pair<UniqueFd, uint16_t> bind_socket(const std::string& address) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, which makes bind choose a free one; getsockname then writes the chosen
    // port back into this structure.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    socklen_t size = sizeof addr;
    if (!fd || inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        throw std::runtime_error("test server: cannot bind a socket on " + address);
    }
    return {std::move(fd), ntohs(addr.sin_port)};
}

std::string reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

// Compares the whole name before the first colon, then trims spaces and tabs around the value:
// "Range:  bytes=5- " gives "bytes=5-". A missing header and one with an empty value both return
// "".
std::string HttpRequest::header(std::string_view name) const {
    std::string_view rest = headers;
    while (!rest.empty()) {
        size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        // The last line may lack its "\r\n"; the rest is then used up, which ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || !equal_ignoring_case(line.substr(0, colon), name)) {
            continue;
        }
        std::string_view value = line.substr(colon + 1);
        size_t first = value.find_first_not_of(" \t");
        size_t last = value.find_last_not_of(" \t");
        return first == std::string_view::npos ? ""
                                               : std::string(value.substr(first, last - first + 1));
    }
    return "";
}

HttpServer::HttpServer(Handler handler, const std::string& address)
    : handler_(std::move(handler)), address_(address) {
    std::tie(listener_, port_) = bind_socket(address);
    int fds[2];
    if (listen(listener_.get(), 64) != 0 || pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("test server: cannot listen on " + address);
    }
    stop_read_ = UniqueFd(fds[0]);
    stop_write_ = UniqueFd(fds[1]);
    // Started last, because the thread uses the listener and the stop pipe at once.
    auto acceptor = spawn_thread("http-accept", [this] { accept_loop(); });
    if (!acceptor) {
        throw std::runtime_error("test server: " + acceptor.error().format_line());
    }
    acceptor_ = std::move(*acceptor);
}

HttpServer::~HttpServer() {
    // The order matters. Closing the write end raises a lasting hang-up on the read end, which
    // every wait() sees. The acceptor is joined next, since it is what adds to workers_; clearing
    // the list then joins each worker before the members they use are destroyed.
    stop_write_.reset();
    acceptor_.join();
    workers_.clear();
}

void HttpServer::set(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier reply for the path. A worker that has already copied the old one still
    // sends it.
    routes_[path] = std::move(reply);
}

void HttpServer::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    routes_.erase(path);
}

std::string HttpServer::url() const {
    return "http://" + address_ + ":" + std::to_string(port_);
}

std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t HttpServer::count(const std::string& method, const std::string& target) const {
    size_t n = 0;
    // requests() takes the mutex itself and returns a copy, so this must not hold the lock when
    // calling it.
    for (const HttpRequest& request : requests()) {
        n += request.method == method && request.target == target ? 1 : 0;
    }
    return n;
}

// Waits for `events` on `fd` (or only for the time out, with fd -1); false once
// the server is stopping.
bool HttpServer::wait(int fd, short events, int timeout_ms) const {
    // poll skips a negative descriptor, so with fd -1 only the stop pipe or the time out can end
    // the wait.
    pollfd fds[2] = {{fd, events, 0}, {stop_read_.get(), POLLIN, 0}};
    int n;
    // An interrupted poll starts over with the full time out.
    while ((n = poll(fds, 2, timeout_ms)) < 0 && errno == EINTR) {
    }
    // A time out counts as true, as does an error or hang-up on fd, which the caller's next recv
    // or send then reports. The pipe's hang-up shows in revents although only POLLIN was asked
    // for.
    return n >= 0 && fds[1].revents == 0;
}

bool HttpServer::send_all(int fd, std::string_view data) const {
    while (!data.empty()) {
        if (!wait(fd, POLLOUT)) {
            return false;
        }
        // MSG_DONTWAIT keeps a full socket buffer from blocking here, where a stop would go
        // unnoticed. MSG_NOSIGNAL turns a client that has gone into an error instead of a SIGPIPE
        // that would end the test process.
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void HttpServer::accept_loop() {
    while (wait(listener_.get(), POLLIN)) {
        // Shared so that the socket is closed even if no thread takes it.
        auto client =
            std::make_shared<UniqueFd>(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!*client) {
            continue;
        }
        // Counted before anything is read, so a client that connects and sends no request counts
        // too.
        ++connections_;
        auto worker = spawn_thread("http-conn", [this, client] { serve(std::move(*client)); });
        if (!worker) {
            ADD_FAILURE() << "test server: " << worker.error().format_line();
            continue;
        }
        // A finished worker stays in the list until the server is destroyed.
        workers_.push_back(std::move(*worker));
    }
}

void HttpServer::serve(UniqueFd client) {
    HttpRequest request;
    if (!read_request(client.get(), request)) {
        return;
    }
    std::optional<HttpReply> reply;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the reply is sent, so a client holding its response can already be found
        // in requests().
        requests_.push_back(request);
        // The whole target is the key: a route for "/a" does not match "/a?x=1".
        if (auto it = routes_.find(request.target); it != routes_.end()) {
            reply = it->second;
        }
    }
    if (!reply) {
        // Runs outside the lock, so a handler may itself call set() or requests(). Workers run
        // side by side, so it may be entered by several threads at once.
        reply = handler_ ? handler_(request) : HttpReply{404, "not found\n"};
    }
    send_reply(client.get(), request, std::move(*reply));
}

bool HttpServer::read_request(int fd, HttpRequest& request) {
    std::string data;
    size_t header_end = std::string::npos;
    size_t length = 0;
    // Until the headers are complete only the first test counts. After that, headers ending at 40
    // with a length of 10 need 40 + 4 + 10 = 54 bytes, the 4 being the blank line's "\r\n\r\n".
    while (header_end == std::string::npos || data.size() < header_end + 4 + length) {
        if (!wait(fd, POLLIN)) {
            return false;
        }
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        data.append(buffer, static_cast<size_t>(n));
        // Once the headers have been parsed, further data is body and is only collected.
        if (header_end != std::string::npos ||
            (header_end = data.find("\r\n\r\n")) == std::string::npos) {
            continue;
        }
        size_t line_end = data.find("\r\n");
        std::string_view line(data.data(), line_end);
        size_t first = line.find(' ');
        size_t last = line.rfind(' ');
        if (first == std::string_view::npos || first == last) {
            return false;
        }
        request.method = line.substr(0, first);
        // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4
        // on, "/a".
        request.target = line.substr(first + 1, last - first - 1);
        // Starts after the request line's "\r\n" and runs 2 characters past header_end, so the
        // last header keeps its own "\r\n". Without headers both positions are equal and this is
        // empty.
        request.headers = data.substr(line_end + 2, header_end - line_end);
        // A missing or unreadable length counts as no body.
        length = parse_decimal(request.header("content-length")).value_or(0);
        // curl waits for this before it sends a large body.
        if (equal_ignoring_case(request.header("expect"), "100-continue") &&
            !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
            return false;
        }
    }
    request.body = data.substr(header_end + 4, length);
    return true;
}

void HttpServer::send_reply(int fd, const HttpRequest& request, HttpReply reply) {
    if (reply.hang) {
        // With neither a descriptor nor a time out, this returns only once the server is stopping.
        wait(-1, 0);
        return;
    }
    int status = reply.status;
    std::string_view body = reply.body;
    std::string head;
    std::string range = request.header("range");
    std::optional<size_t> start;
    if (range.starts_with("bytes=") && range.ends_with('-')) {
        // "bytes=5-" has 8 characters, so this takes 1 from position 6, "5". A range with an end,
        // such as "bytes=5-9", is not matched above and gets the whole body.
        start = parse_decimal(std::string_view(range).substr(6, range.size() - 7));
    }
    if (status == 200 && reply.ranges && start) {
        std::string size = std::to_string(body.size());
        if (*start >= body.size()) {
            status = 416;
            head = "Content-Range: bytes */" + size + "\r\n";
            body = {};
        } else {
            status = 206;
            head = "Content-Range: bytes " + std::to_string(*start) + "-" +
                   std::to_string(body.size() - 1) + "/" + size + "\r\n";
            body.remove_prefix(*start);
        }
    }
    if (!reply.location.empty()) {
        head += "Location: " + reply.location + "\r\n";
    }
    if (reply.send_length) {
        // Measured after the range cut but before any drop or stall, so a broken transfer falls
        // short of the length promised. A HEAD reply announces it as well.
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    if (reply.ranges) {
        head += "Accept-Ranges: bytes\r\n";
    }
    head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n" + head +
           "Connection: close\r\n\r\n";
    if (!send_all(fd, head) || request.method == "HEAD") {
        return;
    }
    if (reply.drop_after && *reply.drop_after < body.size()) {
        // Only shortens the body; sending goes on below, paced if asked, and the reset follows it.
        body = body.substr(0, *reply.drop_after);
    }
    if (reply.stall_after && *reply.stall_after < body.size()) {
        if (send_all(fd, body.substr(0, *reply.stall_after))) {
            // Until the client gives up or the server stops.
            char byte;
            while (wait(fd, POLLIN) && recv(fd, &byte, 1, 0) > 0) {
            }
        }
        return;
    }
    if (reply.endless) {
        while (send_all(fd, body)) {
        }
        return;
    }
    // About 20 chunks a second: a rate of 1000 gives 51 bytes before each 50 ms pause. The added 1
    // keeps the chunk above zero for rates under 20.
    size_t chunk = reply.bytes_per_second == 0 ? body.size() : reply.bytes_per_second / 20 + 1;
    while (!body.empty()) {
        size_t n = std::min(chunk, body.size());
        if (!send_all(fd, body.substr(0, n))) {
            return;
        }
        body.remove_prefix(n);
        // Serves as a sleep that a stop can cut short.
        if (reply.bytes_per_second != 0 && !wait(-1, 0, 50)) {
            return;
        }
    }
    if (reply.drop_after) {
        // A reset, not an orderly end: the client must see a broken transfer.
        linger option{1, 0};
        // Takes effect when serve() returns and its socket is closed. A drop_after at or beyond
        // the body's end also gets here: the whole body is sent, then the reset.
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
}

// The open descriptor in fd_ keeps the port bound for as long as this object lives.
ClosedPort::ClosedPort() {
    // Bound but never listening: connections are refused at once.
    std::tie(fd_, port_) = bind_socket("127.0.0.1");
}

std::string ClosedPort::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace parlow::test
