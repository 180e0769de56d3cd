#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace parlow {

// One or more decimal digits and nothing else, within the 64-bit unsigned
// range. No sign, no white space, no other base: "010" is ten.
std::optional<uint64_t> parse_decimal(std::string_view digits);

}  // namespace parlow
