#include "core/unicode.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/icu_calls.hpp"

namespace parlow {
namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

using Utf8CaseMap = decltype(&ucasemap_utf8ToLower);

// `pick` chooses ICU's lower- or upper-casing.
template <Utf8CaseMap IcuCalls::*pick>
std::string icu_case_map(std::string_view text) {
    const IcuCalls* icu = icu_calls();
    // ICU counts in 32 bits; such a text is left as it is.
    if (icu == nullptr || text.size() > static_cast<size_t>(INT32_MAX / 3)) {
        return std::string(text);
    }
    // A code point's case grows it by at most three times in UTF-8; the
    // first pass is almost always enough.
    std::string out(text.size() + 16, '\0');
    for (int pass = 0; pass < 2; ++pass) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length =
            (icu->*pick)(icu->root_case_map, out.data(), static_cast<int32_t>(out.size()),
                         text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<size_t>(length));
            continue;
        }
        // ICU fails only when memory runs out; the text is then left as it is.
        if (U_FAILURE(status)) {
            return std::string(text);
        }
        out.resize(static_cast<size_t>(length));
        return out;
    }
    return std::string(text);
}

std::string icu_lowercase(std::string_view text) {
    return icu_case_map<&IcuCalls::utf8_to_lower>(text);
}

// The code point of the well-formed sequence that is exactly `bytes`, or -1.
UChar32 whole_code_point(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t i = 0;
    UChar32 c;
    U8_NEXT(s, i, bytes.size(), c);
    return i == bytes.size() ? c : -1;
}

constexpr uint64_t kEachByte = 0x0101010101010101;
constexpr uint64_t kHighBits = kEachByte * 0x80;

uint64_t load_word(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Eight bytes at a time, as the compiler does not widen this loop by itself.
bool is_ascii(std::string_view text) {
    uint64_t seen = 0;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        seen |= load_word(text.data() + i);
    }
    for (; i < text.size(); ++i) {
        seen |= static_cast<unsigned char>(text[i]);
    }
    return (seen & kHighBits) == 0;
}

// The 0x20 bit of each byte of eight ASCII ones that lies in first..last, set
// or cleared; no byte carries into the next as all are below 0x80.
template <char first, char last, bool set>
uint64_t flip_case(uint64_t word) {
    uint64_t from_first = word + kEachByte * (0x80 - first);
    uint64_t past_last = word + kEachByte * (0x80 - last - 1);
    uint64_t bits = ((from_first & ~past_last) & kHighBits) >> 2;
    return set ? word | bits : word & ~bits;
}

// ASCII text is mapped here, eight bytes a step; any other text by ICU.
template <char (*ascii)(char), uint64_t (*ascii_word)(uint64_t), Utf8CaseMap IcuCalls::*full>
std::string case_map(std::string_view text) {
    if (!is_ascii(text)) {
        return icu_case_map<full>(text);
    }
    std::string out(text.size(), '\0');
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word = ascii_word(load_word(text.data() + i));
        std::memcpy(out.data() + i, &word, sizeof word);
    }
    for (; i < text.size(); ++i) {
        out[i] = ascii(text[i]);
    }
    return out;
}

}  // namespace

std::string lowercase(std::string_view text) {
    return case_map<ascii_lower, flip_case<'A', 'Z', true>, &IcuCalls::utf8_to_lower>(text);
}

std::string uppercase(std::string_view text) {
    return case_map<ascii_upper, flip_case<'a', 'z', false>, &IcuCalls::utf8_to_upper>(text);
}

bool lowercase_keeps_lengths(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (is_ascii(text)) {
        return true;
    }
    for (size_t i = 0; i < text.size();) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        size_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, text.size(), c);
        // Ill-formed bytes are copied unchanged by the mapping.
        if (c >= 0 && icu_lowercase(text.substr(start, i - start)).size() != i - start) {
            return false;
        }
    }
    return true;
}

namespace detail {

bool is_alphabetic_slow(char32_t c) {
    const IcuCalls* icu = icu_calls();
    return icu != nullptr && icu->has_binary_property(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric_slow(char32_t c) {
    const IcuCalls* icu = icu_calls();
    return icu != nullptr && (U_MASK(icu->char_type(static_cast<UChar32>(c))) &
                              (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_white_space_slow(char32_t c) {
    const IcuCalls* icu = icu_calls();
    return icu != nullptr && icu->has_binary_property(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

}  // namespace detail

std::string_view trim_start(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, text.size(), c);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) {
            return text.substr(start);
        }
    }
    return text.substr(text.size());
}

std::string_view trim_end(std::string_view text) {
    // White space needs at most three bytes, so only short tails are tried.
    size_t end = text.size();
    while (end > 0) {
        size_t width = 0;
        for (size_t k = 1; k <= 3 && k <= end; ++k) {
            UChar32 c = whole_code_point(text.substr(end - k, k));
            if (c >= 0) {
                width = is_white_space(static_cast<char32_t>(c)) ? k : 0;
                break;
            }
        }
        if (width == 0) {
            break;
        }
        end -= width;
    }
    return text.substr(0, end);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

}  // namespace parlow
