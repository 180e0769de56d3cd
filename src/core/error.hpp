#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlow {

// Tags a failure whose callers react to its kind, not only its words.
enum class ErrorKind {
    Other,
    Unreachable,  // nothing answers at the daemon's endpoint
    Missing,      // nothing is at the path
    Told,         // the user has had a notice about it already
    NotOurs,      // another user's program holds the daemon's port
};

// A failure as a chain of messages, outermost context first.
class Error {
  public:
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Other);

    // The system's description of an errno value, without decoration.
    static Error from_errno(int err);

    // Wraps this failure in an outer context.
    Error& context(std::string outer) &;
    Error&& context(std::string outer) &&;

    Error& set_kind(ErrorKind kind) &;
    Error&& set_kind(ErrorKind kind) &&;

    ErrorKind kind() const { return kind_; }
    const std::vector<std::string>& chain() const { return chain_; }
    const std::string& outermost() const { return chain_.front(); }

    // One line: every message joined by ": ".
    std::string format_line() const;

    // The multi-line form that ends a command: the outermost message, then
    // "Caused by:" and the causes, indented and numbered when there are several.
    std::string format_full() const;

  private:
    std::vector<std::string> chain_;
    ErrorKind kind_ = ErrorKind::Other;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

// The current errno under a context, ready to return.
std::unexpected<Error> fail_errno(std::string context);

// Adds a context to a failed result; a success passes through unchanged.
template <class T>
Result<T> with_context(Result<T>&& result, std::string_view outer) {
    if (!result) {
        result.error().context(std::string(outer));
    }
    return std::move(result);
}

}  // namespace parlow

// Unwraps a Result or returns its failure from the enclosing function.
#define PV_TRY(...)                                                    \
    ({                                                                 \
        auto&& pv_try_result_ = (__VA_ARGS__);                         \
        if (!pv_try_result_) {                                         \
            return std::unexpected(std::move(pv_try_result_).error()); \
        }                                                              \
        std::move(pv_try_result_).value();                             \
    })
