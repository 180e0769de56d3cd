/*
 * Checks, repairs, decodes and encodes UTF-8. sequence_length alone decides what is well formed,
 * and the validator, the lossy copy and the decoder step through text by its answer. append_utf8
 * goes the other way, from a code point to bytes. Nothing is kept between calls.
 */
#include "core/utf8.hpp"

namespace parlow {
namespace {

// Length of the valid sequence that starts at `pos`, or 0 when it is invalid;
// `bad` is then the number of bytes that form the maximal invalid subpart.
size_t sequence_length(std::string_view text, size_t pos, size_t& bad) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    bad = 1;
    if (lead < 0x80) {
        return 1;
    }
    size_t need;
    // Range of the second byte. E0 and F0 raise its low end to shut out overlong forms, ED lowers
    // its high end to shut out surrogates, and F4 does so to stop at U+10FFFF. ED A0 80 would be
    // U+D800 and fails at A0, which is above 9F.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only start overlong forms of ASCII, so they are invalid leads.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    for (size_t i = 1; i < need; ++i) {
        // A text cut off inside a sequence: E2 82 at the end gives `bad` = 2, and lossy_utf8
        // writes one U+FFFD for both bytes.
        if (pos + i >= text.size()) {
            bad = i;
            return 0;
        }
        unsigned char c = byte(pos + i);
        unsigned char lo = i == 1 ? low : 0x80;
        unsigned char hi = i == 1 ? high : 0xBF;
        if (c < lo || c > hi) {
            bad = i;
            return 0;
        }
    }
    return need;
}

}  // namespace

size_t utf8_valid_up_to(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t bad;
        size_t len = sequence_length(text, pos, bad);
        if (len == 0) {
            return pos;
        }
        pos += len;
    }
    return pos;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t bad;
        size_t len = sequence_length(text, pos, bad);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            pos += bad;
        } else {
            out.append(text.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = 0xFFFD;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// `pos` must be below text.size(), as the lead byte is read without a check.
char32_t next_code_point(std::string_view text, size_t& pos) {
    size_t bad;
    size_t len = sequence_length(text, pos, bad);
    if (len == 0) {
        // Moves one byte, not `bad` bytes, so a trailing E2 82 counts as two code points here.
        ++pos;
        return 0xFFFD;
    }
    auto byte = [&](size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i]));
    };
    char32_t cp;
    switch (len) {
        case 1:
            cp = byte(0);
            break;
        case 2:
            cp = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
            break;
        case 3:
            cp = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
            break;
        default:
            cp = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                 (byte(3) & 0x3F);
            break;
    }
    pos += len;
    return cp;
}

size_t count_code_points(std::string_view text) {
    size_t count = 0;
    for (size_t pos = 0; pos < text.size();) {
        next_code_point(text, pos);
        ++count;
    }
    return count;
}

}  // namespace parlow
