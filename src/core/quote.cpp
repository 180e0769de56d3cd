/*
 * Makes text fit to show in messages. quote_text decodes one code point at a time and writes it as
 * a short escape, as a code or as itself; the two excerpt functions first find their cut with
 * prefix_end, so a character is never split.
 */
#include "core/quote.hpp"

#include <fmt/format.h>

#include "core/icu_calls.hpp"
#include "core/utf8.hpp"

namespace parlow {
namespace {

bool needs_code_escape(char32_t cp) {
    // ASCII's control characters, as ICU has them; the rest prints.
    if (cp < 0x80) {
        return cp < 0x20 || cp == 0x7f;
    }
    auto c = static_cast<UChar32>(cp);
    const IcuCalls* icu = icu_calls();
    // Without ICU every code point outside ASCII is written as its code.
    if (icu == nullptr || icu->has_binary_property(c, UCHAR_GRAPHEME_EXTEND)) {
        return true;
    }
    switch (icu->char_type(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_UNASSIGNED:
            return true;
        // Spaces such as U+00A0 look like a plain one, so they are written as codes.
        case U_SPACE_SEPARATOR:
            return cp != U' ';
        default:
            return false;
    }
}

// The byte length of the first `limit` code points.
size_t prefix_end(std::string_view text, size_t limit) {
    // `end` moves by whole code points: for "aéb" and a limit of 2 it stops at byte 3.
    size_t end = 0;
    for (size_t i = 0; i < limit && end < text.size(); ++i) {
        next_code_point(text, end);
    }
    return end;
}

}  // namespace

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = next_code_point(text, pos);
        switch (cp) {
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (needs_code_escape(cp)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
        } else {
            append_utf8(out, cp);
        }
    }
    out += '"';
    return out;
}

std::string excerpt(std::string_view text, size_t limit) {
    size_t end = prefix_end(text, limit);
    std::string out(text.substr(0, end));
    if (end < text.size()) {
        out += "\u2026";
    }
    return out;
}

std::string quote_excerpt(std::string_view text, size_t limit) {
    size_t end = prefix_end(text, limit);
    // Cut before quoting, so the limit counts characters of the source: 200 line feeds fit a limit
    // of 200, though they print as 400 characters.
    std::string out = quote_text(text.substr(0, end));
    if (end < text.size()) {
        out += "\u2026";
    }
    return out;
}

}  // namespace parlow
