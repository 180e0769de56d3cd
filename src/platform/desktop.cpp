#include "platform/desktop.hpp"

#include "platform/headless/headless.hpp"

namespace parlow::platform {

// No desktop backend is built in, so every session is served headless.
std::shared_ptr<Desktop> open_desktop() {
    return headless_desktop();
}

}  // namespace parlow::platform
