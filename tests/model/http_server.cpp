/*
 * Serves canned routes over loopback sockets: an accept thread hands each connection to a thread
 * of its own, which reads one request head, logs it, looks up the route and sends at most one
 * reply. The route table, the request log and the list of connection threads are shared with the
 * test and guarded by one mutex. Shutdown uses an atomic flag plus a pipe that wakes the accept
 * thread, and threads are joined before the descriptors they use are closed.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace parlow::test {
namespace {

uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The port in the address stays zero, so the kernel picks a free one and servers running side by
// side do not collide; bound_port then asks which it was.
int loopback_socket() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind a loopback socket");
    }
    return fd;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into an error return; without it SIGPIPE could end the whole test process.
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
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
        default:
            return "Status";
    }
}

std::string header_value(const std::string& head, const std::string& lower_name) {
    size_t pos = 0;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        std::string line = head.substr(pos, end - pos);
        pos = end == std::string::npos ? head.size() : end + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (name == lower_name) {
            size_t start = line.find_first_not_of(' ', colon + 1);
            return start == std::string::npos ? "" : line.substr(start);
        }
    }
    return "";
}

}  // namespace

HttpServer::HttpServer() {
    listener_ = loopback_socket();
    port_ = bound_port(listener_);
    if (listen(listener_, 64) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot start the test server");
    }
    // Started last, since the loop uses the listener and the pipe at once. Clients may connect
    // before it runs, because listen already lets the kernel queue them.
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
    stopping_ = true;
    char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    // The flag was set before the wake byte, so the loop sees it when poll returns. Once the
    // acceptor has ended, no connection thread can be added, and the list is joined without the
    // mutex because serve takes it.
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) {
        connection.join();
    }
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

void HttpServer::set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

void HttpServer::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    routes_.erase(path);
}

std::string HttpServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpServer::Request> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t HttpServer::count(const std::string& method, const std::string& path) const {
    size_t n = 0;
    for (const Request& request : requests()) {
        n += request.method == method && request.path == path ? 1 : 0;
    }
    return n;
}

void HttpServer::accept_loop() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) {
            continue;
        }
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
            serve(fd);
            close(fd);
        });
    }
}

void HttpServer::serve(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        head.append(buffer, static_cast<size_t>(n));
    }
    size_t first_space = head.find(' ');
    size_t second_space = head.find(' ', first_space + 1);
    Request request{head.substr(0, first_space),
                    head.substr(first_space + 1, second_space - first_space - 1),
                    header_value(head, "range")};
    std::optional<Route> found;
    {
        // The request is logged before any reply goes out, so a client that has its answer also
        // finds itself in requests(). The route is copied, so a later set or remove leaves this
        // transfer alone.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (auto it = routes_.find(request.path); it != routes_.end()) {
            found = it->second;
        }
    }
    Route route = found.value_or(Route{.body = "not found\n", .status = 404});

    int status = route.status;
    std::string body = route.body;
    std::string extra;
    if (status == 200 && route.ranges && request.range.starts_with("bytes=") &&
        request.range.ends_with('-')) {
        // Parsing stops at the dash: "bytes=4-" gives 4, and a 10-byte body is answered with
        // "bytes 4-9/10" and 6 bytes. A start of 10 gets 416, as does any start on an empty body,
        // which keeps size() - 1 below from wrapping.
        size_t start = std::stoull(request.range.substr(6));
        if (start >= body.size()) {
            status = 416;
            extra = "Content-Range: bytes */" + std::to_string(body.size()) + "\r\n";
            body.clear();
        } else {
            status = 206;
            extra = "Content-Range: bytes " + std::to_string(start) + "-" +
                    std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n";
            body = body.substr(start);
        }
    }
    if (!route.location.empty()) {
        extra += "Location: " + route.location + "\r\n";
    }
    if (route.send_length) {
        // Counted after the range cut but before drop_after, so a transfer cut short has promised
        // more bytes than it delivers.
        extra += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    if (route.ranges) {
        extra += "Accept-Ranges: bytes\r\n";
    }
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                           "\r\n" + extra + "Connection: close\r\n\r\n";
    if (!send_all(fd, response) || request.method == "HEAD") {
        return;
    }
    std::string_view rest = body;
    if (route.drop_after && *route.drop_after < rest.size()) {
        rest = rest.substr(0, *route.drop_after);
    }
    // Paced sending works in 50 ms slices: 1000 bytes per second gives 1000 / 20 + 1 = 51 bytes a
    // slice. The + 1 keeps rates under 20 from giving an empty chunk, which would loop without
    // progress.
    size_t chunk = route.bytes_per_second == 0 ? rest.size() : route.bytes_per_second / 20 + 1;
    while (!rest.empty() && !stopping_) {
        size_t n = std::min(chunk, rest.size());
        if (!send_all(fd, rest.substr(0, n))) {
            return;
        }
        rest.remove_prefix(n);
        if (route.bytes_per_second != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (route.drop_after) {
        // A reset, not an orderly end: the client must see a broken transfer.
        linger option{1, 0};
        // Zero linger makes the close that follows in the connection thread discard unsent data
        // and send a reset, so fewer than drop_after bytes may reach the client.
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
}

ClosedPort::ClosedPort() {
    // Bound but never listening: connections are refused at once.
    fd_ = loopback_socket();
    port_ = bound_port(fd_);
}

ClosedPort::~ClosedPort() {
    close(fd_);
}

std::string ClosedPort::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace parlow::test
