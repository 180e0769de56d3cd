#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/fd.hpp"

namespace parlow::test {

// What came back on one connection.
struct Exchange {
    std::string bytes;
    bool closed = false;  // the peer closed before the time limit
    std::chrono::milliseconds elapsed{0};
};

// Connects to 127.0.0.1:port, sends `request` (then closes the sending side
// when asked), and reads until the peer closes or the limit passes.
Exchange talk(uint16_t port, std::string_view request, bool close_sending = false,
              std::chrono::milliseconds limit = std::chrono::seconds(5));

// One-connection fake daemon: accepts a single client, records its request
// line and answers with whatever `respond` gives (nothing keeps it silent
// until the client gives up).
class FakePeer {
  public:
    using Respond = std::function<std::optional<std::string>(const std::string& request)>;

    explicit FakePeer(Respond respond);
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    uint16_t port() const { return port_; }
    // The request line the client sent; waits for the connection to end.
    std::string request();

  private:
    UniqueFd listening_;
    uint16_t port_ = 0;
    std::string request_;
    std::thread thread_;
};

}  // namespace parlow::test
