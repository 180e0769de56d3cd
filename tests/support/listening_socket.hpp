#pragma once

#include <sys/socket.h>

#include "core/fd.hpp"
#include "core/fs.hpp"

namespace parlow::test {

// A unix socket bound at `path` (and listening, for a stream socket) that
// accepts nothing itself: a stand-in for a daemon's socket. close() leaves
// the file behind, as a daemon that died does.
class ListeningSocket {
  public:
    explicit ListeningSocket(const fs::path& path, int type = SOCK_STREAM);
    void close() { fd_.reset(); }

  private:
    UniqueFd fd_;
};

}  // namespace parlow::test
