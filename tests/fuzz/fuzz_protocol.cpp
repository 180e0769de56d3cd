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
    // Numbers beyond a float's range are written as null, which a required
    // member refuses; a reply that reads back once reads back the same ever after.
    auto once = parlow::parse_reply(parlow::reply_json(*reply));
    if (!once) {
        return 0;
    }
    auto twice = parlow::parse_reply(parlow::reply_json(*once));
    if (!twice || *twice != *once) {
        __builtin_trap();
    }
    return 0;
}
