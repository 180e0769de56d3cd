/*
 * Builds and prints failures kept as a list of messages, with the newest context in front and the
 * root cause last. Wrapping inserts at the front; format_line joins the whole list, while
 * format_full sets the first message apart and lists the others as causes.
 */
#include "core/error.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace parlow {

Error::Error(std::string message, ErrorKind kind) : kind_(kind) {
    chain_.push_back(std::move(message));
}

Error Error::from_errno(int err) {
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return Error(text);
}

Error& Error::context(std::string outer) & {
    chain_.insert(chain_.begin(), std::move(outer));
    return *this;
}

Error&& Error::context(std::string outer) && {
    // Inside the method the object is an lvalue, so this calls the & overload and does not
    // recurse. The result refers to the same object, not a new one.
    return std::move(context(std::move(outer)));
}

Error& Error::set_kind(ErrorKind kind) & {
    kind_ = kind;
    return *this;
}

Error&& Error::set_kind(ErrorKind kind) && {
    return std::move(set_kind(kind));
}

std::string Error::format_line() const {
    std::string out;
    for (const auto& part : chain_) {
        if (!out.empty()) {
            out += ": ";
        }
        out += part;
    }
    return out;
}

namespace {

// Every line of a cause is indented, so a multi-line message (a TOML excerpt
// with its carets) stays under its number.
void append_cause(std::string& out, std::string_view cause, std::optional<size_t> number) {
    std::string first = "    ";
    std::string rest = "    ";
    if (number) {
        std::string digits = std::to_string(*number);
        // Right-aligns the number in five columns: 0 becomes four spaces and "0: ", seven
        // characters, which the seven spaces of `rest` match.
        first = std::string(digits.size() < 5 ? 5 - digits.size() : 0, ' ') + digits + ": ";
        rest = "       ";
    }
    out += '\n';
    out += first;
    for (char ch : cause) {
        out += ch;
        if (ch == '\n') {
            out += rest;
        }
    }
}

}  // namespace

std::string Error::format_full() const {
    std::string out = chain_.front();
    if (chain_.size() == 1) {
        return out;
    }
    out += "\n\nCaused by:";
    // Two messages mean a single cause, shown without a number. With three, the causes are
    // numbered 0 and 1.
    bool numbered = chain_.size() > 2;
    for (size_t i = 1; i < chain_.size(); ++i) {
        append_cause(out, chain_[i], numbered ? std::optional<size_t>(i - 1) : std::nullopt);
    }
    return out;
}

std::unexpected<Error> fail_errno(std::string context) {
    return std::unexpected(Error::from_errno(errno).context(std::move(context)));
}

}  // namespace parlow
