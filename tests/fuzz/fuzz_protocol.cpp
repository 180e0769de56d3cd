#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utf8.hpp"
#include "protocol/wire.hpp"

// Any bytes as a request line and as a reply line: no crash, messages stay
// UTF-8, and a reply that reads back is written and read again unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto request = parlow::parse_request(input);
    if (!request && !parlow::is_valid_utf8(request.error().format_line())) {
        __builtin_trap();
    }
    auto reply = parlow::parse_reply(input);
    if (!reply) {
        if (!parlow::is_valid_utf8(reply.error().format_line())) {
            __builtin_trap();
        }
        return 0;
    }
    auto again = parlow::parse_reply(parlow::reply_json(*reply));
    if (!again || *again != *reply) {
        __builtin_trap();
    }
    return 0;
}
