/*
 * Splits TOML text into statements, one per blank line, comment line, table header or key-value
 * pair, and records where each lies as byte offsets, along with its decoded key path. A Scanner
 * walks the text once with a single position that its methods share: each starts where the last
 * one stopped and leaves the position past what it took. A statement begins where the one before
 * it ended, so together they cover the text without gaps. Values are delimited but not decoded.
 * The first text that cannot be read ends the scan with an error naming a byte offset.
 */
#include "settings/core/toml_layout.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/utf8.hpp"

namespace parlow::settings {
namespace {

using Kind = TomlStatement::Kind;

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Accumulates from the left: "00e9" gives 14 * 16 + 9 = 233. Callers pass at most 8 digits, which
// just fit in 32 bits.
std::optional<char32_t> hex_value(std::string_view digits) {
    char32_t value = 0;
    for (char c : digits) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

// Holds a view, so the text must outlive the scanner. Work that needs lookahead tests at() without
// moving pos_.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // Each statement takes at least one byte, so the loop ends. Empty text gives no statements,
    // and a final line feed does not add a blank one.
    Result<std::vector<TomlStatement>> statements() {
        std::vector<TomlStatement> out;
        while (pos_ < text_.size()) {
            out.push_back(PV_TRY(statement()));
        }
        return out;
    }

  private:
    // False at the end of the text, so callers can test a character without a bounds check of
    // their own.
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    // substr throws when pos_ is beyond the end, so this form needs pos_ to be at most the text's
    // size; the character form has no such need.
    bool at(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

    // Reports the current position, so call it before moving on. For "a b = 1" the key ends at
    // "a", the blank is skipped, and the error names byte 2.
    std::unexpected<Error> lost(std::string_view what) const {
        return fail(fmt::format("unexpected text at byte {} ({})", pos_, what));
    }

    void skip_blanks() {
        while (at(' ') || at('\t')) {
            ++pos_;
        }
    }

    // A carriage return counts only when a line feed follows. The size test comes first and keeps
    // the two-character test within bounds.
    bool at_line_end() const { return pos_ >= text_.size() || at('\n') || at("\r\n"); }

    void skip_comment() {
        if (at('#')) {
            while (pos_ < text_.size() && !at('\n') && !at("\r\n")) {
                ++pos_;
            }
        }
    }

    // Blanks, an optional comment and the line end that close a statement.
    Result<void> finish(TomlStatement& statement) {
        skip_blanks();
        skip_comment();
        if (!at_line_end()) {
            return lost("expected the end of the line");
        }
        // content_end stops before the line break and end lies after it. For "a = 1 # x" closed by
        // CR LF, the value spans 4 to 5, content_end is 9 and end is 11. On a last line without a
        // break the two are equal.
        statement.content_end = pos_;
        pos_ += at("\r\n") ? 2 : at('\n') ? 1 : 0;
        statement.end = pos_;
        return {};
    }

    Result<TomlStatement> statement() {
        TomlStatement statement;
        statement.begin = pos_;
        skip_blanks();
        if (at_line_end()) {
            // Blank and comment lines consume nothing more here; finish takes the comment and the
            // line end.
            statement.kind = Kind::Blank;
        } else if (at('#')) {
            statement.kind = Kind::Comment;
        } else if (at('[')) {
            // The double bracket has to be tested for first, since an array table also starts with
            // a single one. The header must then close with the same number.
            bool array = at("[[");
            statement.kind = array ? Kind::ArrayTable : Kind::Table;
            pos_ += array ? 2 : 1;
            statement.path = PV_TRY(key_path());
            if (!at(array ? "]]" : "]")) {
                return lost("expected the end of a table header");
            }
            pos_ += array ? 2 : 1;
        } else {
            statement.kind = Kind::KeyValue;
            statement.key_begin = pos_;
            statement.path = PV_TRY(key_path());
            if (!at('=')) {
                return lost("expected '='");
            }
            ++pos_;
            skip_blanks();
            statement.value_begin = pos_;
            PV_TRY(value());
            statement.value_end = pos_;
        }
        PV_TRY(finish(statement));
        return statement;
    }

    // Dotted names with blanks around the dots; leaves the blanks after the last.
    Result<std::vector<std::string>> key_path() {
        // A dot must be followed by another name, so "a." fails in key_part. The key a . "b.c"
        // gives two names, "a" and "b.c", because a dot inside quotes does not separate.
        std::vector<std::string> path;
        while (true) {
            skip_blanks();
            path.push_back(PV_TRY(key_part()));
            skip_blanks();
            if (!at('.')) {
                return path;
            }
            ++pos_;
        }
    }

    Result<std::string> key_part() {
        if (at('"')) {
            return basic_string_value();
        }
        if (at('\'')) {
            // Literal keys have no escapes, so the next single quote closes the name whatever
            // stands before it.
            size_t close = text_.find('\'', pos_ + 1);
            if (close == std::string_view::npos) {
                return lost("unclosed literal key");
            }
            std::string name(text_.substr(pos_ + 1, close - pos_ - 1));
            pos_ = close + 1;
            return name;
        }
        size_t start = pos_;
        while (pos_ < text_.size() && is_bare_key_char(text_[pos_])) {
            ++pos_;
        }
        // A bare key needs at least one character, whereas a quoted key may be empty.
        if (pos_ == start) {
            return lost("expected a key");
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    // A one-line basic string with its escapes decoded, as keys need it.
    Result<std::string> basic_string_value() {
        ++pos_;
        std::string out;
        while (pos_ < text_.size() && !at('"')) {
            if (at('\n')) {
                return lost("line end in a quoted key");
            }
            if (!at('\\')) {
                out += text_[pos_++];
                continue;
            }
            ++pos_;
            // A backslash at the very end of the text yields a null character, which falls to the
            // default case below as an unknown escape.
            char escape = pos_ < text_.size() ? text_[pos_++] : '\0';
            size_t digits = escape == 'u' ? 4 : escape == 'U' ? 8 : 0;
            if (digits > 0) {
                auto code = hex_value(text_.substr(pos_, digits));
                // substr shortens its result at the end of the text, so hex_value can succeed on
                // too few digits; the length test rejects that case.
                if (!code || pos_ + digits > text_.size()) {
                    return lost("bad unicode escape in a quoted key");
                }
                append_utf8(out, *code);
                pos_ += digits;
                continue;
            }
            switch (escape) {
                case 'b':
                    out += '\b';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case '"':
                case '\\':
                    out += escape;
                    break;
                default:
                    return lost("unknown escape in a quoted key");
            }
        }
        if (!at('"')) {
            return lost("unclosed quoted key");
        }
        ++pos_;
        return out;
    }

    // Any string form; the position ends past its closing quotes.
    Result<void> skip_string() {
        const char quote = text_[pos_];
        const bool escapes = quote == '"';
        const std::string triple(3, quote);
        // Tested before the one-line form, which would otherwise take the first two quotes for an
        // empty string.
        if (at(triple)) {
            pos_ += 3;
            while (pos_ < text_.size()) {
                if (escapes && at('\\')) {
                    // Steps over the escaped character as well, so an escaped quote does not count
                    // towards the closing three.
                    pos_ += 2;
                } else if (at(triple)) {
                    // In """a""""" the first three closing quotes end at byte 7 and the loop below
                    // takes two more, so the string ends at 9 and its text is a"".
                    pos_ += 3;
                    // Up to two quotes just before the closing three belong to the text.
                    for (int extra = 0; extra < 2 && at(quote); ++extra) {
                        ++pos_;
                    }
                    return {};
                } else {
                    ++pos_;
                }
            }
            return lost("unclosed multi-line string");
        }
        ++pos_;
        while (pos_ < text_.size() && !at(quote) && !at('\n')) {
            pos_ += escapes && at('\\') ? 2 : 1;
        }
        if (!at(quote)) {
            return lost("unclosed string");
        }
        ++pos_;
        return {};
    }

    // Arrays and inline tables, to their matching close; strings and
    // comments inside may hold brackets of their own.
    Result<void> skip_nested() {
        // value() calls this at an opening bracket, so depth is 1 after the first pass and the
        // decrement below cannot wrap. In [1, "]"] the quoted bracket is skipped with its string,
        // and the last one brings depth to 0.
        size_t depth = 0;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '"' || c == '\'') {
                PV_TRY(skip_string());
                continue;
            }
            if (c == '#') {
                skip_comment();
                continue;
            }
            // Moving on before the bracket test leaves the position past the closing bracket on
            // return.
            ++pos_;
            if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                if (--depth == 0) {
                    return {};
                }
            }
        }
        return lost("unclosed array or inline table");
    }

    // A value of a key-value pair; a bare value (number, boolean, date) runs
    // to the comment or the line end, less the blanks before them.
    Result<void> value() {
        if (at('"') || at('\'')) {
            return skip_string();
        }
        if (at('[') || at('{')) {
            return skip_nested();
        }
        size_t start = pos_;
        while (pos_ < text_.size() && !at('#') && !at_line_end()) {
            ++pos_;
        }
        // Takes back the blanks before a comment or line end, so value_end sits right after the
        // value. Blanks inside it stay, as in a date and time separated by a space.
        while (pos_ > start && (text_[pos_ - 1] == ' ' || text_[pos_ - 1] == '\t')) {
            --pos_;
        }
        // Reached for "a =" and for "a = # x", where the comment starts before a value does.
        if (pos_ == start) {
            return lost("expected a value");
        }
        return {};
    }

    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

// The offsets in the result index into this text and hold only while it is unchanged. An error
// discards the statements already read.
Result<std::vector<TomlStatement>> scan_toml_layout(std::string_view text) {
    return Scanner(text).statements();
}

}  // namespace parlow::settings
