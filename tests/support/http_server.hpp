#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.hpp"

// A loopback HTTP/1.1 server for the real curl to talk to, and a port that
// refuses it.
namespace parlow::test {

struct HttpRequest {
    std::string method;
    std::string target;   // "/api/tags", or a whole URL when asked as a proxy
    std::string headers;  // the header lines, each ending in "\r\n"
    std::string body;

    // The value of the first header of that name (any case), or "".
    std::string header(std::string_view name) const;
};

struct HttpReply {
    int status = 200;
    std::string body{};
    std::string location{};  // sent with a 3xx status
    bool ranges = true;      // answer "Range: bytes=N-" to a 200 with 206 (or 416)
    bool send_length = true;
    std::optional<size_t> drop_after{};   // reset the connection after this many body bytes
    size_t bytes_per_second = 0;          // 0: as fast as the socket takes them
    bool hang = false;                    // keep the connection open and never answer
    std::optional<size_t> stall_after{};  // send this many body bytes, then nothing more
    bool endless = false;                 // send the body again and again until the client goes
};

// One response per connection, one named thread per connection. A path given
// a reply with `set` gets that reply; every other request is the handler's
// (404 without one). Every request and connection is recorded.
class HttpServer {
  public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit HttpServer(Handler handler = nullptr, const std::string& address = "127.0.0.1");
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void set(const std::string& path, HttpReply reply);
    void remove(const std::string& path);

    uint16_t port() const { return port_; }
    std::string url() const;  // "http://<address>:<port>"
    std::vector<HttpRequest> requests() const;
    // How many requests asked for this target with this method.
    size_t count(const std::string& method, const std::string& target) const;
    int connections() const { return connections_; }

  private:
    void accept_loop();
    void serve(UniqueFd client);
    bool read_request(int fd, HttpRequest& request);
    void send_reply(int fd, const HttpRequest& request, HttpReply reply);
    bool wait(int fd, short events, int timeout_ms = -1) const;
    bool send_all(int fd, std::string_view data) const;

    Handler handler_;
    std::string address_;
    uint16_t port_ = 0;
    UniqueFd listener_;
    UniqueFd stop_read_;
    UniqueFd stop_write_;  // closed to wake and end every thread at once
    std::atomic<int> connections_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, HttpReply> routes_;
    std::vector<HttpRequest> requests_;
    std::vector<std::jthread> workers_;  // touched by the acceptor only, until it is joined
    std::jthread acceptor_;
};

// A loopback port that refuses every connection while this lives.
class ClosedPort {
  public:
    ClosedPort();
    uint16_t port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:<port>"

  private:
    UniqueFd fd_;
    uint16_t port_ = 0;
};

}  // namespace parlow::test
