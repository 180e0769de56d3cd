#include "core/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace parlow {
namespace {

constexpr const char* kRootLocale = "";

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string icu_lowercase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower(kRootLocale, 0,
                              icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                              sink, nullptr, status);
    // ICU only fails on allocation or a length past 2 GiB; keep the text as it was then.
    return U_SUCCESS(status) ? out : std::string(text);
}

// The code point of the well-formed sequence that is exactly `bytes`, or -1.
UChar32 whole_code_point(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t i = 0;
    UChar32 c;
    U8_NEXT(s, i, bytes.size(), c);
    return i == bytes.size() ? c : -1;
}

}  // namespace

std::string lowercase(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            c = ascii_lower(c);
        }
        return out;
    }
    return icu_lowercase(text);
}

bool lowercase_keeps_lengths(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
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

bool is_alphabetic(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
    if (c < 0x80) {
        return c >= '0' && c <= '9';
    }
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) &
            (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_white_space(char32_t c) {
    if (c < 0x80) {
        return c == ' ' || (c >= '\t' && c <= '\r');
    }
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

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

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

}  // namespace parlow
