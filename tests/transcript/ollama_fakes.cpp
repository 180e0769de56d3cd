/*
 * Provides two fakes for testing code that talks to Ollama: an HTTP server inside the test process
 * and a shell script that takes the place of curl. The server runs one accepting thread and one
 * worker per connection; a worker reads a single request, records it under the mutex and sends
 * what the handler returns. Nothing is ever written to the stop pipe: closing its write end makes
 * poll report the read end to all threads. FakeCurl and its script exchange data through files in
 * a temporary folder, and PATH is restored afterwards.
 */
#include "ollama_fakes.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <stdexcept>

namespace parlow::test {
namespace {

// Waits for `fd` to be readable; false once the server is stopping.
bool wait_readable(int fd, int stop_fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // Retries when a signal interrupts the wait.
    while (poll(fds, 2, -1) < 0) {
    }
    // Stopping wins even if `fd` is readable too. A closed write end shows up as POLLHUP, which
    // poll reports without being asked, so any event counts.
    return fds[1].revents == 0;
}

void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into an error return; otherwise SIGPIPE could kill the test process.
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

size_t content_length(std::string_view headers) {
    std::string lower;
    for (char c : headers) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The leading line break ties the match to the start of a header line, and 17 is the length of
    // the searched text. strtoul skips the blank after the colon; a request without the header
    // counts as having no body.
    size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

FakeHttpServer::FakeHttpServer(Handler handler, const std::string& address)
    : handler_(std::move(handler)), address_(address) {
    listener_ = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    socklen_t size = sizeof addr;
    // The port in `addr` is still 0, so the system picks a free one and getsockname writes it back
    // for url(). Servers in parallel tests thus do not collide.
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
        listen(listener_.get(), 16) != 0 ||
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        throw std::runtime_error("fake server: cannot listen on " + address);
    }
    port_ = ntohs(addr.sin_port);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("fake server: no pipe");
    }
    stop_read_ = UniqueFd(fds[0]);
    stop_write_ = UniqueFd(fds[1]);
    // Started last: the loop needs the listener and the pipe, and an exception thrown above leaves
    // no running thread behind.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
    stop_write_.reset();  // wakes every waiting thread at once
    // The acceptor must be joined before the workers, because it alone adds to workers_; after
    // this the list can no longer grow during the loop.
    acceptor_.join();
    for (auto& worker : workers_) {
        worker.join();
    }
}

std::string FakeHttpServer::url() const {
    return "http://" + address_ + ":" + std::to_string(port_);
}

std::vector<HttpRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeHttpServer::accept_loop() {
    while (wait_readable(listener_.get(), stop_read_.get())) {
        UniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            continue;
        }
        ++connections_;
        // The lambda carries the bare descriptor, and serve takes ownership of it again through a
        // new UniqueFd.
        workers_.emplace_back([this, fd = client.release()] { serve(UniqueFd(fd)); });
    }
}

void FakeHttpServer::serve(UniqueFd client) {
    std::string data;
    char buffer[4096];
    size_t header_end = std::string::npos;
    HttpRequest request;
    bool continued = false;
    while (true) {
        if (header_end == std::string::npos) {
            header_end = data.find("\r\n\r\n");
        }
        if (header_end != std::string::npos) {
            // The two extra bytes keep the line break of the last header inside `head`.
            std::string_view head(data.data(), header_end + 2);
            // curl waits for this before it sends a large body.
            if (!continued && head.find("Expect: 100-continue") != std::string_view::npos) {
                send_all(client.get(), "HTTP/1.1 100 Continue\r\n\r\n");
                continued = true;
            }
            // The four bytes are the blank line's "\r\n\r\n". With header_end at 60 and a
            // Content-Length of 5, reading goes on until 69 bytes are there.
            if (data.size() >= header_end + 4 + content_length(head)) {
                break;
            }
        }
        if (!wait_readable(client.get(), stop_read_.get())) {
            return;
        }
        ssize_t n = recv(client.get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            // A client that leaves before its request is complete is not recorded and gets no
            // reply.
            return;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    size_t line_end = data.find("\r\n");
    std::string line = data.substr(0, line_end);
    size_t space = line.find(' ');
    request.method = line.substr(0, space);
    // In "GET /api/tags HTTP/1.1" the blanks are at 3 and 13, so 9 characters from position 4 give
    // "/api/tags".
    request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
    request.headers = data.substr(line_end + 2, header_end - line_end);
    request.body = data.substr(header_end + 4);
    {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a test that has its reply also finds the request in
        // requests().
        requests_.push_back(request);
    }
    // Called without the lock, so a handler may itself call requests(). Handlers for different
    // connections can run at the same time and must guard any state they share.
    HttpReply reply = handler_(request);
    if (reply.hang) {
        // Keeps the connection open and silent until the server is destroyed, for testing a
        // client's timeout. The stop pipe is passed twice because nothing else is waited for.
        wait_readable(stop_read_.get(), stop_read_.get());
        return;
    }
    send_all(client.get(), "HTTP/1.1 " + std::to_string(reply.status) +
                               " Fake\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                               reply.body);
}

FakeHttpServer::Handler ollama_replies(std::string version_body, std::string tags_body,
                                       std::string generate_body) {
    // The bodies are captured by value, so the handler stays valid after this function returns.
    // Targets must match exactly; one with a query string gets the 404.
    return [=](const HttpRequest& request) {
        if (request.method == "GET" && request.target == "/api/version") {
            return HttpReply{200, version_body};
        }
        if (request.method == "GET" && request.target == "/api/tags") {
            return HttpReply{200, tags_body};
        }
        if (request.method == "POST" && request.target == "/api/generate") {
            return HttpReply{200, generate_body};
        }
        return HttpReply{404, "404 page not found"};
    };
}

FakeCurl::FakeCurl() {
    fs::path bin = dir_ / "bin";
    fs::path d = dir_.path();
    // The script saves its arguments, each ended by a NUL so that blanks and newlines survive,
    // then where its standard input points, then the input itself. Only after the input has ended
    // does it print the prepared output and errors and exit with the prepared status. Those files
    // are read on each run, so answer() can change them between runs.
    write_text(bin / "curl",
               "#!/bin/sh\n"
               "printf '%s\\0' \"$@\" > '" +
                   (d / "args").string() +
                   "'\n"
                   "readlink /proc/self/fd/0 > '" +
                   (d / "stdin-target").string() +
                   "'\n"
                   "cat > '" +
                   (d / "stdin").string() +
                   "'\n"
                   "cat '" +
                   (d / "out").string() +
                   "'\n"
                   "cat '" +
                   (d / "err").string() +
                   "' >&2\n"
                   "exit \"$(cat '" +
                   (d / "status").string() + "')\"\n");
    fs::permissions(bin / "curl", fs::perms::owner_all);
    answer("");
    const char* path = std::getenv("PATH");
    // The fake's folder goes first so that its curl is found before a real one; the rest stays
    // because the script needs cat and readlink.
    env_.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
}

void FakeCurl::answer(std::string_view out, std::string_view err, int status) {
    write_text(dir_ / "out", out);
    write_text(dir_ / "err", err);
    write_text(dir_ / "status", std::to_string(status));
}

std::vector<std::string> FakeCurl::arguments() const {
    std::string raw = read_text(dir_ / "args");
    std::vector<std::string> out;
    for (size_t start = 0; start < raw.size();) {
        // For "-s\0-S\0" the first NUL is at 2, which gives "-s", and the next argument starts at
        // 3.
        size_t end = raw.find('\0', start);
        out.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string FakeCurl::input() const {
    return read_text(dir_ / "stdin");
}

bool FakeCurl::input_was_null() const {
    // readlink ends its output with a newline, so the comparison includes one. Before the first
    // run the file is missing, reads as empty and gives false.
    return read_text(dir_ / "stdin-target") == "/dev/null\n";
}

bool FakeCurl::ran() const {
    // The script creates this file first, and answer() does not remove it, so this stays true
    // after the first run.
    return fs::exists(dir_ / "args");
}

}  // namespace parlow::test
