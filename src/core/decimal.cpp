/*
 * Turns digits into a 64-bit number, refusing overflow before it happens.
 */
#include "core/decimal.hpp"

#include <limits>

namespace parlow {

std::optional<uint64_t> parse_decimal(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // After 1844674407370955161 a 5 still fits, but a 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace parlow
