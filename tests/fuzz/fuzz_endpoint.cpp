#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/endpoint.hpp"

// Any bytes as the endpoint file: no crash, and what it reads is written and
// read again unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto endpoint = parlow::parse_endpoint(input);
    if (!endpoint || endpoint->token.find_first_of("\r\n") != std::string::npos) {
        return 0;
    }
    std::string text = std::to_string(endpoint->port) + "\n" + endpoint->token + "\n";
    auto again = parlow::parse_endpoint(text);
    if (!again || again->port != endpoint->port || again->token != endpoint->token) {
        __builtin_trap();
    }
    return 0;
}
