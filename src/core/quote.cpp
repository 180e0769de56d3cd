#include "core/quote.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/utf8.hpp"

namespace parlow {
namespace {

bool needs_code_escape(char32_t cp) {
    auto c = static_cast<UChar32>(cp);
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
        return true;
    }
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_UNASSIGNED:
            return true;
        case U_SPACE_SEPARATOR:
            return cp != U' ';
        default:
            return false;
    }
}

// The byte length of the first `limit` code points.
size_t prefix_end(std::string_view text, size_t limit) {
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
    std::string out = quote_text(text.substr(0, end));
    if (end < text.size()) {
        out += "\u2026";
    }
    return out;
}

}  // namespace parlow
