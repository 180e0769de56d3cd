#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "config/config.hpp"
#include "settings/core/messages.hpp"

// The window's slow work, run on worker threads of their own: each job
// answers with exactly one Message, whatever its body does.
namespace parlow::settings {

inline constexpr std::string_view kSuggestStopped = "suggest: the worker stopped without a result";
inline constexpr std::string_view kUpdateStopped = "update: the worker stopped without a result";

// The sending side of a one-shot channel. The first send hands the value on;
// a sender dropped without sending hands on nothing, so the receiver always
// hears exactly once.
template <class T>
class OneShotSender {
  public:
    using Receive = std::function<void(std::optional<T>)>;

    explicit OneShotSender(Receive receive) : receive_(std::move(receive)) {}
    OneShotSender(OneShotSender&& other) noexcept : receive_(std::exchange(other.receive_, {})) {}
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            finish(std::nullopt);
            receive_ = std::exchange(other.receive_, {});
        }
        return *this;
    }
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;
    ~OneShotSender() { finish(std::nullopt); }

    // Later sends are dropped.
    void send(T value) { finish(std::move(value)); }

  private:
    void finish(std::optional<T> value) {
        if (receive_) {
            std::exchange(receive_, {})(std::move(value));
        }
    }

    Receive receive_;
};

// The bodies of the two jobs. Each sends at most one result; one that throws
// or returns without sending still gets its job's message answered.
using SuggestBody = std::function<void(Config, OneShotSender<SuggestionOutcome>)>;
using ReleaseCheckBody = std::function<void(OneShotSender<ReleaseOutcome>)>;

// Rule suggestions on a copy of the settings taken when the job was asked for.
struct SuggestionJob {
    SuggestBody body;
    Config config;
};

struct ReleaseCheckJob {
    ReleaseCheckBody body;
};

using Job = std::variant<SuggestionJob, ReleaseCheckJob>;

// Where a job's one Message goes; called from the worker thread (or from the
// caller's, when no worker could be started), so it must be safe to call there.
using MessageSink = std::function<void(Message)>;

// Starts the job on a detached thread; `deliver` gets exactly one Message:
// SuggestionsArrived or UpdateChecked, carrying the body's result or, when
// none came, the job's "stopped without a result" text.
void run_job_on_thread(Job job, MessageSink deliver);

}  // namespace parlow::settings
