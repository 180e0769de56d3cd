/*
 * Appends JSON tokens to one string, with need_comma_ as the only state between calls. Values,
 * keys and opening brackets call separate first; opening brackets and keys then clear the flag, so
 * what follows them gets no comma. Nesting and key order are not checked, so the caller must make
 * balanced calls.
 */
#include "core/json_write.hpp"

#include <charconv>
#include <cmath>

namespace parlow {
namespace {

// The type matters: 0.1f gives "0.1", but widened to double it would give "0.10000000149011612". A
// whole number such as 20 gets ".0", while 100000 comes out as "1e+05" and is left alone because
// of its exponent.
template <class F>
std::string shortest(F value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    if (std::isfinite(value) && text.find_first_of(".en") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace

std::string format_f32(float value) {
    return shortest(value);
}
std::string format_f64(double value) {
    return shortest(value);
}

std::string json_quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : text) {
        // Where char is signed, UTF-8 bytes above 0x7F would be negative and be taken for control
        // characters below.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

void JsonWriter::separate() {
    if (need_comma_) {
        out_ += ',';
    }
    need_comma_ = true;
}

JsonWriter& JsonWriter::begin_object() {
    separate();
    out_ += '{';
    need_comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    out_ += '}';
    // The closed container is itself an element of its parent, so a sibling needs a comma.
    need_comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    separate();
    out_ += '[';
    need_comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    out_ += ']';
    need_comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    out_ += json_quote(name);
    out_ += ':';
    need_comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    separate();
    out_ += json_quote(text);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::unsigned_number(uint64_t value) {
    separate();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::signed_number(int64_t value) {
    separate();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::f32(float value) {
    // Tested before separate, because null writes its own comma.
    if (!std::isfinite(value)) {
        return null();
    }
    separate();
    out_ += format_f32(value);
    return *this;
}

JsonWriter& JsonWriter::f64(double value) {
    if (!std::isfinite(value)) {
        return null();
    }
    separate();
    out_ += format_f64(value);
    return *this;
}

}  // namespace parlow
