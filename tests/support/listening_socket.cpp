/*
 * Creates a Unix socket and binds it to a path in its constructor, which throws when any step
 * fails.
 */
#include "support/listening_socket.hpp"

#include <sys/un.h>

#include <cstring>
#include <stdexcept>

namespace parlow::test {

ListeningSocket::ListeningSocket(const fs::path& path, int type)
    : fd_(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the copy below includes the terminating
    // zero.
    if (!fd_ || path.native().size() >= sizeof address.sun_path) {
        throw std::runtime_error("no socket for " + path.string());
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    // Only a stream socket is put into listening state; a datagram socket is ready once bound.
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && ::listen(fd_.get(), 4) != 0)) {
        throw std::runtime_error("cannot bind " + path.string());
    }
}

}  // namespace parlow::test
