#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlow::test {

// A small HTTP/1.1 server on 127.0.0.1 for curl to talk to: one thread per
// connection, one response per connection, and the faults a download meets.
class HttpServer {
  public:
    struct Route {
        std::string body{};
        int status = 200;
        std::string location{};  // sent with a 3xx status
        bool ranges = true;      // answer "Range: bytes=N-" with 206 (or 416)
        bool send_length = true;
        std::optional<size_t> drop_after{};  // close after this many body bytes
        size_t bytes_per_second = 0;         // 0: as fast as the socket takes them
    };
    struct Request {
        std::string method;
        std::string path;
        std::string range;  // the Range header's value, or empty
    };

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Serves `route` at `path`; any other path answers 404.
    void set(const std::string& path, Route route);
    void remove(const std::string& path);
    // "http://127.0.0.1:PORT".
    std::string url() const;
    std::vector<Request> requests() const;
    // How many requests asked for this path with this method.
    size_t count(const std::string& method, const std::string& path) const;

  private:
    void accept_loop();
    void serve(int fd);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stopping_ = false;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<Request> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A loopback port that refuses every connection while this lives.
class ClosedPort {
  public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    std::string url() const;

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace parlow::test
