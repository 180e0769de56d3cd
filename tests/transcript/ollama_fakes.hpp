#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.hpp"
#include "support/support.hpp"

// Stand-ins for the language-model server and for curl itself.
namespace parlow::test {

struct HttpRequest {
    std::string method;
    std::string target;  // "/api/tags", or a whole URL when asked as a proxy
    std::string headers;
    std::string body;
};

struct HttpReply {
    int status = 200;
    std::string body;
    bool hang = false;  // keep the connection open and never answer
};

// A small HTTP/1.1 server on a loopback address, one thread per connection,
// that records every request and connection it sees.
class FakeHttpServer {
  public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit FakeHttpServer(Handler handler, const std::string& address = "127.0.0.1");
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return port_; }
    std::string url() const;  // "http://<address>:<port>"
    std::vector<HttpRequest> requests() const;
    int connections() const { return connections_; }

  private:
    void accept_loop();
    void serve(UniqueFd client);

    Handler handler_;
    std::string address_;
    int port_ = 0;
    UniqueFd listener_;
    UniqueFd stop_read_;
    UniqueFd stop_write_;
    std::atomic<int> connections_ = 0;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// The replies of a server with these answers for the three paths (404 elsewhere).
FakeHttpServer::Handler ollama_replies(std::string version_body, std::string tags_body,
                                       std::string generate_body);

// A `curl` script first on PATH for this process and its children, recording
// its arguments and standard input and answering as told.
class FakeCurl {
  public:
    FakeCurl();
    void answer(std::string_view out, std::string_view err = "", int status = 0);
    std::vector<std::string> arguments() const;  // argv[1..]
    std::string input() const;                   // what it read on standard input
    bool input_was_null() const;                 // standard input was /dev/null
    bool ran() const;
    const fs::path& dir() const { return dir_.path(); }

  private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace parlow::test
