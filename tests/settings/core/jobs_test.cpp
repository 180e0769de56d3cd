/*
 * Runs settings jobs on threads of their own and checks that each answers with one message,
 * whatever its body does. A test hands run_job_on_thread a job and a sink taken from the fixture's
 * inbox, waits on the inbox for the message and unwraps the outcome in it. The bodies send a
 * result, send an error, throw, return without a word, hang for a while or are empty. The inbox's
 * channel carries the message from the job's thread back to the test.
 */
#include "settings/core/jobs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <stdexcept>

#include "core/channel.hpp"
#include "support/support.hpp"

namespace parlow::settings {
namespace {

using namespace std::chrono_literals;

// Collects the messages a job delivers, from whichever thread delivers them.
class Inbox {
  public:
    Inbox() {
        auto [sender, receiver] = make_channel<Message>();
        sender_ = std::move(sender);
        receiver_ = std::move(receiver);
    }
    MessageSink sink() {
        // The lambda holds its own copy of the sender, so a test can take a new sink for each job
        // it starts and still read them all from one inbox.
        return [sender = sender_](Message message) { sender.send(std::move(message)); };
    }
    // The one message of a job; a second one within a short wait is a fault.
    Message only_message() {
        // The first wait ends as soon as a message arrives, so its 10 s are used up only when none
        // comes. The second has to run out for the test to pass, which costs 100 ms a call.
        std::optional<Message> first;
        EXPECT_EQ(receiver_.recv_for(10s, first), RecvStatus::Value);
        std::optional<Message> second;
        EXPECT_NE(receiver_.recv_for(100ms, second), RecvStatus::Value);
        // After a timeout a Tick is returned, so the caller still has a message to inspect;
        // suggestion_of and release_of then report the wrong type.
        return first ? std::move(*first) : Message(msg::Tick{});
    }

    // This takes a waiting message off the channel, so a call that returns false has also used
    // that message up.
    bool empty() { return !receiver_.try_recv().has_value(); }

  private:
    Sender<Message> sender_;
    Receiver<Message> receiver_;
};

SuggestionOutcome suggestion_of(const Message& message) {
    // EXPECT only records a mismatch. The std::get after it then throws std::bad_variant_access,
    // which ends the test.
    EXPECT_TRUE(std::holds_alternative<msg::SuggestionsArrived>(message));
    return std::get<msg::SuggestionsArrived>(message).outcome;
}

ReleaseOutcome release_of(const Message& message) {
    EXPECT_TRUE(std::holds_alternative<msg::UpdateChecked>(message));
    return std::get<msg::UpdateChecked>(message).outcome;
}

class Jobs : public ::testing::Test {
  protected:
    test::IsolatedHome home;  // a thrown body is logged as a panic; keep it out of real folders
    Inbox inbox;
};

TEST_F(Jobs, ASuggestionBodySeesItsCopyAndItsResultArrives) {
    Config config;
    config.ollama_model = "llama";
    run_job_on_thread(SuggestionJob{[](Config copy, OneShotSender<SuggestionOutcome> sender) {
                                        // Of the two sends the first, with one proposal, is the
                                        // answer; the empty list after it must neither replace it
                                        // nor arrive as a second message.
                                        sender.send(std::vector<Proposal>{
                                            {copy.ollama_model, "b", "", ProposalKind::Snippet}});
                                        sender.send(std::vector<Proposal>{});
                                    },
                                    config},
                      inbox.sink());
    auto outcome = suggestion_of(inbox.only_message());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (std::vector<Proposal>{{"llama", "b", "", ProposalKind::Snippet}}));
}

TEST_F(Jobs, ABodyThatFailsOrNeverSendsStillAnswersOnce) {
    struct Case {
        const char* name;
        SuggestBody body;
        std::string expected;
    };
    // Only a body that sends gets its own words through. A throw, a silent return and a missing
    // body all end in kSuggestStopped, so "boom" must not show up in the error.
    const Case cases[] = {
        {"sends its error",
         [](Config, OneShotSender<SuggestionOutcome> sender) {
             sender.send(std::unexpected(std::string("suggest: no server")));
         },
         "suggest: no server"},
        {"throws",
         [](Config, OneShotSender<SuggestionOutcome>) { throw std::runtime_error("boom"); },
         std::string(kSuggestStopped)},
        {"returns without sending", [](Config, OneShotSender<SuggestionOutcome>) {},
         std::string(kSuggestStopped)},
        {"has no body", SuggestBody{}, std::string(kSuggestStopped)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_job_on_thread(SuggestionJob{c.body, Config{}}, inbox.sink());
        auto outcome = suggestion_of(inbox.only_message());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.expected);
    }
}

TEST_F(Jobs, AReleaseCheckAnswersWithItsResultOrTheStoppedText) {
    run_job_on_thread(ReleaseCheckJob{[](OneShotSender<ReleaseOutcome> sender) {
                          sender.send(std::optional<std::string>("0.3.0"));
                      }},
                      inbox.sink());
    EXPECT_EQ(release_of(inbox.only_message()),
              ReleaseOutcome(std::optional<std::string>("0.3.0")));

    run_job_on_thread(ReleaseCheckJob{[](OneShotSender<ReleaseOutcome>) {}}, inbox.sink());
    auto stopped = release_of(inbox.only_message());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), kUpdateStopped);

    // An int is no std::exception, so a handler for that type alone would let this one escape from
    // the job's thread.
    run_job_on_thread(ReleaseCheckJob{[](OneShotSender<ReleaseOutcome>) { throw 7; }},
                      inbox.sink());
    EXPECT_EQ(release_of(inbox.only_message()).error(), kUpdateStopped);
}

// The window never waits for a job: one that hangs leaves the caller free.
TEST_F(Jobs, StartingAJobThatNeverReturnsDoesNotWaitForIt) {
    // The test and the job's body share ownership of the latch, so it lasts until the later of the
    // two lets go of it.
    auto release = std::make_shared<std::latch>(1);
    run_job_on_thread(ReleaseCheckJob{[release](OneShotSender<ReleaseOutcome> sender) {
                          release->wait();
                          sender.send(std::optional<std::string>());
                      }},
                      inbox.sink());
    // The body cannot have sent yet, as it waits for the count_down below. If run_job_on_thread
    // waited for the body, this line would never be reached.
    EXPECT_TRUE(inbox.empty());
    release->count_down();
    EXPECT_EQ(release_of(inbox.only_message()), ReleaseOutcome(std::optional<std::string>()));
}

}  // namespace
}  // namespace parlow::settings
