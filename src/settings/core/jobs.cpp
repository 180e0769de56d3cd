#include "settings/core/jobs.hpp"

#include <memory>
#include <string>

#include "core/thread.hpp"

namespace parlow::settings {
namespace {

// The sender lives in a shared cell only until the body takes it: the thread
// routine must be copyable, the sender must not be.
template <class T, class Input>
void start(std::string name, std::function<void(Input, OneShotSender<T>)> body, Input input,
           typename OneShotSender<T>::Receive receive) {
    auto sender = std::make_shared<OneShotSender<T>>(std::move(receive));
    auto input_cell = std::make_shared<Input>(std::move(input));
    auto thread = spawn_thread(std::move(name), [body = std::move(body), sender, input_cell] {
        body(std::move(*input_cell), std::move(*sender));
    });
    if (thread) {
        thread->detach();
    }
}

struct NoInput {};

}  // namespace

void run_job_on_thread(Job job, MessageSink deliver) {
    if (auto* suggestion = std::get_if<SuggestionJob>(&job)) {
        start<SuggestionOutcome, Config>(
            "suggest", std::move(suggestion->body), std::move(suggestion->config),
            [deliver](std::optional<SuggestionOutcome> outcome) {
                deliver(msg::SuggestionsArrived{
                    outcome ? std::move(*outcome)
                            : SuggestionOutcome(std::unexpect, std::string(kSuggestStopped))});
            });
        return;
    }
    ReleaseCheckBody body = std::move(std::get<ReleaseCheckJob>(job).body);
    start<ReleaseOutcome, NoInput>(
        "release-check",
        [body](NoInput, OneShotSender<ReleaseOutcome> sender) { body(std::move(sender)); },
        NoInput{},
        [deliver](std::optional<ReleaseOutcome> outcome) {
            deliver(msg::UpdateChecked{
                outcome ? std::move(*outcome)
                        : ReleaseOutcome(std::unexpect, std::string(kUpdateStopped))});
        });
}

}  // namespace parlow::settings
