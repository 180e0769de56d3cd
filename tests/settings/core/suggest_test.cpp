/*
 * Tests how stored transcripts become rule proposals from a local Ollama server. The pure steps
 * come first: space normalization, the prompt text, and the filtering of a reply into proposals,
 * compared as single strings through the describe helpers. The fixture tests then run the whole
 * job against a small HTTP server inside the test: it reads the model list from /api/tags, then
 * the history, and posts one prompt to /api/generate. A failure at an early step has to end the
 * job before the later requests, so several tests look at what the server received as well as at
 * the outcome. The last test also feeds the job's message back through update to check the
 * window's state.
 */
#include "settings/core/suggest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "core/channel.hpp"
#include "core/json.hpp"
#include "core/json_write.hpp"
#include "settings/core/update.hpp"
#include "support/fake_curl.hpp"
#include "support/http_server.hpp"
#include "support/ollama_replies.hpp"
#include "support/support.hpp"

namespace parlow::settings {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpServer;

// One model without any cloud marker, so a job with no configured model settles on it and goes on
// to the history and the generate request.
constexpr std::string_view kTags = R"({"models":[{"name":"llama3.2:latest"}]})";

// The model's text travels as a JSON string inside the reply, so a proposal document is encoded
// twice: json_quote escapes its quotes and newlines here, and the code under test has to decode
// both layers.
std::string generate_reply(std::string_view response) {
    return R"({"response":)" + json_quote(response) + R"(,"done":true,"eval_count":12})";
}

Proposal replacement(std::string say, std::string becomes, std::string reason = "") {
    return {std::move(say), std::move(becomes), std::move(reason), ProposalKind::Replacement};
}

// The outcome as one comparable text: the failure, or the proposals' sayings.
std::string describe(const SuggestionOutcome& outcome) {
    // The "error: " prefix keeps a failure apart from a success without proposals, which gives an
    // empty string.
    if (!outcome) {
        return "error: " + outcome.error();
    }
    std::string out;
    for (const auto& p : *outcome) {
        // The reason appears in parentheses only when there is one, as in "[snippet sig => Best,
        // Anna]" against "[replacement a => b (why)]". Brackets keep neighbouring proposals apart,
        // so order and count are compared too.
        out += (p.kind == ProposalKind::Snippet ? "[snippet " : "[replacement ") + p.say + " => " +
               p.becomes + (p.reason.empty() ? "" : " (" + p.reason + ")") + "]";
    }
    return out;
}

// Keeps only the outermost message of a failed result, which is the form a SuggestionOutcome
// carries. Tests that care about the causes below it read error().chain() or format_line()
// instead.
std::string describe(const Result<std::vector<Proposal>>& result) {
    return describe(result ? SuggestionOutcome(*result)
                           : SuggestionOutcome(std::unexpect, result.error().outermost()));
}

// A user's folders with a history of their own, and the job run against them.
class Suggestions : public ::testing::Test {
  protected:
    // Five seconds bounds the requests of a test whose server misbehaves; tests about the limit
    // itself set their own value.
    Suggestions() { config.ollama_timeout_seconds = 5; }

    fs::path history_file() const { return home.data_dir() / "history.tsv"; }

    // Rows written `age` seconds ago, oldest first.
    void write_history(const std::vector<std::string>& texts, uint64_t age = 0) {
        // The clock is read once, so the rows share one timestamp and their order in the file is
        // what tells older from newer. A row is the time in seconds, a tab, the text and a
        // newline.
        uint64_t now = static_cast<uint64_t>(std::time(nullptr));
        std::string contents;
        for (const auto& text : texts) {
            contents += std::to_string(now - age) + "\t" + text + "\n";
        }
        test::write_text(history_file(), contents);
    }

    // Works synchronously: the sender's callback writes into a local by reference, so suggest_job
    // has to send before it returns. A job that sends nothing is reported as a test failure, and
    // the "nothing" error stands in so that the caller still has an outcome to compare.
    SuggestionOutcome run() {
        std::optional<SuggestionOutcome> got;
        suggest_job(config, OneShotSender<SuggestionOutcome>([&](auto outcome) { got = outcome; }));
        EXPECT_TRUE(got) << "the job sent nothing";
        return got ? std::move(*got) : SuggestionOutcome(std::unexpect, "nothing");
    }

    // The job against a server with these answers; the generate request it sent, if any.
    SuggestionOutcome run_against(HttpServer& server, std::optional<std::string>* sent = nullptr) {
        config.ollama_url = server.url();
        SuggestionOutcome outcome = run();
        // Reset first, so that a body left by an earlier run is not taken for this one's. An empty
        // value afterwards means no generate request reached the server; with several, the last
        // one is kept.
        if (sent != nullptr) {
            sent->reset();
            for (const auto& request : server.requests()) {
                if (request.target == "/api/generate") {
                    *sent = request.body;
                }
            }
        }
        return outcome;
    }

    test::IsolatedHome home;
    Config config;
};

// Runs of Unicode white space, not just ASCII, shrink to one plain space and vanish at both ends:
// the cases cover the no-break, em and ideographic spaces, the line separator and the next-line
// character. "café" shows that other multi-byte characters pass through unchanged.
TEST(SuggestionText, NormalizeSpaces) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\n ", ""},
        {"  jon   smith ", "jon smith"},
        {"a\u00a0\u2003b\u3000c", "a b c"},
        {"\u2028one\r\ntwo\u0085", "one two"},
        {"café", "café"},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(normalize_spaces(text), want) << text;
    }
}

// Compares the whole prompt byte for byte, so any change of wording or layout has to be made in
// prompt.txt as well. The end-to-end test below uses the same transcripts and rules and expects
// the same file.
TEST(SuggestionPrompt, TheFixtureHistoryGivesTheseExactBytes) {
    Config config;
    config.replacements = {{" jon smith ", " John Smith "}, {"  ", "ignored"}, {"pr", "PR"}};
    config.snippets = {{"my sig", "Best, Anna"}};
    auto texts =
        test::read_text(fs::path(PARLOW_TESTS_DIR) / "settings/core/suggest/transcripts.txt");
    std::vector<std::string> lines;
    for (size_t start = 0; start < texts.size();) {
        // Relies on the last line of the fixture ending in a newline too: start moves to one past
        // the newline found, and npos + 1 would wrap round to 0.
        size_t end = texts.find('\n', start);
        lines.push_back(texts.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(build_suggestion_prompt(lines, config),
              test::read_text(fs::path(PARLOW_TESTS_DIR) / "settings/core/suggest/prompt.txt"));
}

TEST(SuggestionPrompt, ConfiguredRulesAreListedOnlyWhenThereAreAny) {
    // The leading newline is the blank line that sets the transcripts apart from whatever precedes
    // them, be it the reply format or the list of configured rules.
    const std::string heading = "\nTranscripts, oldest first:\n- hello\n";
    Config config;
    std::string bare = build_suggestion_prompt({"hello"}, config);
    EXPECT_TRUE(bare.ends_with("\"reason\":\"...\"}]}\n" + heading)) << bare;
    EXPECT_EQ(bare.find("Already configured"), std::string::npos);
    EXPECT_TRUE(
        bare.starts_with("You tune a dictation cleanup pipeline. The transcripts below "
                         "were produced by a speech model and delivered with the rules "
                         "listed. Propose at most 8 rules that would fix mistakes that "
                         "recur.\n\n"));

    // The padded snippet is listed trimmed, and the one with an empty trigger is left out. With no
    // replacements configured, their line is missing altogether.
    config.snippets = {{" brb ", " be right back "}, {"", "no trigger"}};
    EXPECT_TRUE(
        build_suggestion_prompt({"hello"}, config)
            .ends_with("\nAlready configured:\nsnippets: brb -> be right back\n" + heading));

    // Of 45 replacements the first forty are listed: f39 closes the line, directly followed by the
    // blank line and the transcripts, and f40 appears nowhere.
    config.snippets.clear();
    for (int i = 0; i < 45; ++i) {
        config.replacements.push_back({"f" + std::to_string(i), "t"});
    }
    std::string many = build_suggestion_prompt({"hello"}, config);
    EXPECT_NE(many.find("replacements: f0 -> t; f1 -> t; "), std::string::npos);
    EXPECT_NE(many.find("; f39 -> t\n\nTranscripts"), std::string::npos);
    EXPECT_EQ(many.find("f40"), std::string::npos);
}

// Two limits apply in turn: first the newest sixty texts are picked, then these are added oldest
// first until the character budget is used up.
TEST(SuggestionPrompt, OnlyTheNewestSixtyAndTheBudgetOldestFirst) {
    Config config;
    std::vector<std::string> texts;
    for (int i = 1; i <= 70; ++i) {
        texts.push_back("t" + std::to_string(i));
    }
    std::string prompt = build_suggestion_prompt(texts, config);
    // 14 is the length of "oldest first:\n", so the tail starts at the first transcript.
    std::string tail = prompt.substr(prompt.find("oldest first:\n") + 14);
    std::string want;
    // Seventy texts less the oldest ten leave t11 to t70.
    for (int i = 11; i <= 70; ++i) {
        want += "- t" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(tail, want);

    // 390 characters cost 393: fifteen fit in 6000, and the newest are left out.
    texts.clear();
    // Sixty texts stay within the count limit, so only the budget can drop any. The three extra
    // characters are "- " and the newline: 15 * 393 = 5895 fits, and a sixteenth would make 6288.
    for (int i = 0; i < 60; ++i) {
        texts.push_back(std::string(386, 'x') + fmt::format("{:04}", i));
    }
    prompt = build_suggestion_prompt(texts, config);
    // The newline after the number shows that the fifteenth text is there whole, not cut short to
    // fill the budget.
    EXPECT_NE(prompt.find("x0014\n"), std::string::npos);
    EXPECT_EQ(prompt.find("x0015"), std::string::npos);

    // Characters, not bytes: 400 "é" stay whole; 401 are cut without a space to cut at.
    std::string e400;
    // "é" takes two bytes in UTF-8, so this text is 800 bytes long and a limit counted in bytes
    // would cut it.
    for (int i = 0; i < 400; ++i) {
        e400 += "é";
    }
    EXPECT_TRUE(build_suggestion_prompt({e400}, config).ends_with("- " + e400 + "\n"));
    // The 401st character is replaced by an ellipsis, which comes on top of the 400 kept.
    EXPECT_TRUE(build_suggestion_prompt({e400 + "é"}, config).ends_with("- " + e400 + "…\n"));
}

// Covers both ways a reply can fall short. A row with an unknown kind or a blank side is skipped
// and the rest survive, while a row of the wrong shape, such as one without a kind, fails the
// whole reply.
TEST(SuggestionProposals, TheFilteringTable) {
    // The padded, capitalized keys must still match the proposals "kubectl" and "école". Case
    // folding goes beyond ASCII here, unlike the check for repeats within one reply, which keeps
    // "Émile" and "émile" apart.
    Config configured;
    configured.replacements = {{" Kubectl ", "kubectl"}, {"  ", "x"}};
    configured.snippets = {{"ÉCOLE", "school"}};
    auto rows = [](std::initializer_list<std::string> items) {
        std::string out = R"({"proposals":[)";
        for (const auto& item : items) {
            // The list still ends in '[' only before the first item, so that one gets no comma.
            out += (out.back() == '[' ? "" : ",") + item;
        }
        return out + "]}";
    };
    // Quotes the three values, so tabs and accents in a case arrive as valid JSON. No reason is
    // written, which the reader has to accept.
    auto row = [](std::string kind, std::string say, std::string becomes) {
        return R"({"kind":)" + json_quote(kind) + R"(,"say":)" + json_quote(say) +
               R"(,"becomes":)" + json_quote(becomes) + "}";
    };
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) {
        ten.push_back(row("replacement", "w" + std::to_string(i), "W" + std::to_string(i)));
    }
    std::string ten_rows;
    for (const auto& r : ten) {
        ten_rows += (ten_rows.empty() ? "" : ",") + r;
    }
    // Matching goes by what is said, not by what it becomes: "w2" is configured with another
    // result and still counts, and "W5" matches "w5". The limit of eight is applied before this
    // filter, so w0 to w7 lose two and six remain; w8 and w9 do not move up.
    Config two_known;
    two_known.replacements = {{"w2", "x"}, {"W5", "y"}};

    struct Case {
        std::string name;
        std::string response;
        Config config;
        std::string want;
    };
    // Prose around the JSON is tolerated, but two objects in a row are not split: they fail as one
    // document instead of yielding the first. "No JSON" and "not a proposal document" are separate
    // failures, the first for text without an opening bracket followed by a closing one.
    const Case cases[] = {
        {"prose around an empty document",
         "Sure! Here you go:\n{\"proposals\":[]}\nHope it helps.",
         {},
         ""},
        {"a document without proposals", R"({"note":"nothing"})", {}, ""},
        {"a bare list",
         R"([{"kind":"snippet","say":"sig","becomes":"Best, Anna"}])",
         {},
         "[snippet sig => Best, Anna]"},
        {"padded kind, inner runs, outer spaces",
         R"({"proposals":[{"kind":"  Replacement ","say":"  jon   smith ","becomes":"  John Smith  ","reason":" a\n  name\t"}]})",
         {},
         "[replacement jon smith => John Smith (a name)]"},
        {"unknown kinds and empty sides are skipped",
         rows({row("rule", "a", "b"), row("replacement", " \t", "b"), row("snippet", "a", "  "),
               row("SNIPPET", "ok", "fine")}),
         {},
         "[snippet ok => fine]"},
        {"say equal to becomes is dropped, letter case counts",
         rows({row("replacement", "kubectl", " kubectl "), row("replacement", "github", "GitHub")}),
         {},
         "[replacement github => GitHub]"},
        {"a later say equal but for ASCII case is dropped",
         rows({row("replacement", "jon smith", "John Smith"), row("snippet", "JON Smith", "x"),
               row("replacement", "Émile", "Emile"), row("replacement", "émile", "Emil")}),
         {},
         "[replacement jon smith => John Smith][replacement Émile => Emile][replacement émile => "
         "Emil]"},
        {"ten rows give the first eight",
         "{\"proposals\":[" + ten_rows + "]}",
         {},
         "[replacement w0 => W0][replacement w1 => W1][replacement w2 => W2][replacement w3 => "
         "W3][replacement w4 => W4][replacement w5 => W5][replacement w6 => W6][replacement w7 => "
         "W7]"},
        {"two of the eight configured leave six", "{\"proposals\":[" + ten_rows + "]}", two_known,
         "[replacement w0 => W0][replacement w1 => W1][replacement w3 => W3][replacement w4 => "
         "W4][replacement w6 => W6][replacement w7 => W7]"},
        {"configured keys compare trimmed and lower-cased",
         rows({row("replacement", "kubectl", "kube control"), row("snippet", "école", "School"),
               row("snippet", "ecole", "School")}),
         configured, "[snippet ecole => School]"},
        {"no JSON at all",
         "I could not find anything.",
         {},
         "error: suggest: the reply had no JSON in it"},
        {"a closing bracket before the opening one",
         "} nothing {",
         {},
         "error: suggest: the reply had no JSON in it"},
        {"two JSON objects",
         R"({"proposals":[]} {"proposals":[]})",
         {},
         "error: suggest: the reply was not a proposal document"},
        {"invalid JSON",
         R"({"proposals":[{"kind":"replacement",]})",
         {},
         "error: suggest: the reply was not a proposal document"},
        {"a row without a kind",
         R"({"proposals":[{"say":"a","becomes":"b"}]})",
         {},
         "error: suggest: the reply was not a proposal document"},
        {"a kind that is not text",
         R"({"proposals":[{"kind":1,"say":"a","becomes":"b"}]})",
         {},
         "error: suggest: the reply was not a proposal document"},
        {"a row that is not an object",
         R"({"proposals":["replacement"]})",
         {},
         "error: suggest: the reply was not a proposal document"},
        {"a member given twice",
         R"({"proposals":[{"kind":"snippet","say":"a","say":"b","becomes":"c"}]})",
         {},
         "error: suggest: the reply was not a proposal document"},
        {"proposals that are not a list",
         R"({"proposals":{}})",
         {},
         "error: suggest: the reply was not a proposal document"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(proposals_from_response(c.response, c.config)), c.want) << c.name;
    }

    // The full line adds the cause to the outer message, with the index of the offending row in
    // front, which the table above cannot show because describe drops it.
    auto failed = proposals_from_response(R"([{"say":"a"}])", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().format_line(),
              "suggest: the reply was not a proposal document: [0]: missing member \"kind\"");
}

// A configured rule may list several spoken forms separated by commas. Each is trimmed and
// compared whole without regard to letter case, so "Cube Control" and "signoff" are known while
// "cube", merely the start of a form, stays a new proposal.
TEST(SuggestionProposals, EveryCommaSeparatedFormCountsAsConfigured) {
    Config configured;
    configured.replacements = {{"cube control, cube ctl", "kubectl"}};
    configured.snippets = {{"sign off ,signoff", "Best, Sam"}};
    std::string response = R"({"proposals":[)"
                           R"({"kind":"replacement","say":"cube ctl","becomes":"kubectl"},)"
                           R"({"kind":"replacement","say":"Cube Control","becomes":"kubectl"},)"
                           R"({"kind":"snippet","say":"signoff","becomes":"Best"},)"
                           R"({"kind":"replacement","say":"cube","becomes":"kube"}]})";
    EXPECT_EQ(describe(proposals_from_response(response, configured)),
              "[replacement cube => kube]");
}

TEST(SuggestionProposals, TheGenerateReplyIsReadStrictly) {
    // An empty list is a success with no proposals, not a failure.
    EXPECT_EQ(describe(proposals_from_reply(generate_reply("[]"), {})), "");
    auto failed = proposals_from_reply("<html>busy</html>", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().outermost(),
              "ollama: unexpected /api/generate response: \"<html>busy</html>\"");
    // Two links: the message quoting the reply, and the cause beneath it.
    EXPECT_EQ(failed.error().chain().size(), 2u);
    EXPECT_EQ(describe(proposals_from_reply(R"({"response":7})", {})),
              "error: ollama: unexpected /api/generate response: \"{\\\"response\\\":7}\"");
}

// The home has no history, so the accepted URL at the end gets as far as listing the models and
// then stops at kNoHistory. That also fixes the order: URL, model list, history.
TEST_F(Suggestions, TheBaseUrlIsCleanedAndMustBeLoopback) {
    test::FakeCurl curl;
    struct Case {
        std::string url;
        std::string want;
    };
    // Blanks and trailing slashes go before the check, so the messages quote the cleaned URL and
    // one made of nothing else counts as empty. A host that merely begins with "localhost" is
    // refused like any other remote one.
    const Case cases[] = {
        {" \t/// ", "error: ollama: empty base URL"},
        {"", "error: ollama: empty base URL"},
        {" http://192.168.1.5:11434/ ",
         "error: ollama: http://192.168.1.5:11434 is not loopback; this app only talks to a server "
         "on this machine"},
        {"http://localhost.evil.example//",
         "error: ollama: http://localhost.evil.example is not loopback; this app only talks to a "
         "server on this machine"},
    };
    for (const auto& c : cases) {
        config.ollama_url = c.url;
        EXPECT_EQ(describe(run()), c.want) << c.url;
    }
    // The refused URLs must be turned away before curl is started at all.
    EXPECT_FALSE(curl.ran());

    // Time-out 0 asks curl for 1 second; the URL reaches it without its decoration.
    config.ollama_url = "  http://127.0.0.1:9/// ";
    config.ollama_timeout_seconds = 0;
    curl.answer(std::string(kTags));
    EXPECT_EQ(describe(run()), "error: " + std::string(kNoHistory));
    auto args = curl.arguments();
    auto max_time = std::find(args.begin(), args.end(), "--max-time");
    // Has to stop the test when the option is missing, since the next line reads the argument
    // after it.
    ASSERT_NE(max_time, args.end());
    EXPECT_EQ(*(max_time + 1), "1");
    EXPECT_EQ(args.back(), "http://127.0.0.1:9/api/tags");
}

TEST_F(Suggestions, TheModelIsChosenFromTheServersList) {
    write_history({"hello there"});
    // Close to a megabyte of cloud models with the one local model at the very end, so the list
    // has to be read in full, however long it is.
    std::string many = R"({"models":[)";
    for (int i = 0; i < 30000; ++i) {
        many += R"({"name":"m)" + std::to_string(i) + R"(:cloud","size":1},)";
    }
    many += R"({"name":"far-down"}]})";
    const std::string cloud_only_text =
        "; none is on this machine. Run `ollama pull <model>`, or set `ollama_model` to name a "
        "cloud model deliberately.";
    struct Case {
        std::string name;
        std::string tags;
        std::string configured;
        std::string want;  // the model asked for, or the failure
    };
    // In the first case three models are passed over, each for its own sign of running elsewhere:
    // a ":cloud" tag, a name ending in "-cloud" before its tag, and a remote host. Naming a model
    // in the configuration lifts this restriction, provided it is installed under exactly that
    // name. When only cloud models exist, the message names the host of the first one, or
    // ollama.com if it gives none.
    const Case cases[] = {
        {"the first on this machine",
         R"({"models":[{"name":"a:cloud"},{"name":"b-cloud:7b"},{"name":"c","remote_host":"https://h.example"},{"name":"d"},{"name":"e"}]})",
         "", "d"},
        {"a blank relayed host names no host",
         R"({"models":[{"name":"x:cloud"},{"name":"e","remote_host":"  "}]})", "", "e"},
        {"a configured name is trimmed", R"({"models":[{"name":"d"},{"name":"e:cloud"}]})",
         " e:cloud \n", "e:cloud"},
        {"letter case counts", R"({"models":[{"name":"d"}]})", "D",
         "error: D is not installed on the local server"},
        {"no models", R"({"models":[]})", "",
         "error: no models installed; run `ollama pull <model>`"},
        {"no models member", R"({"other":1})", "llama",
         "error: no models installed; run `ollama pull <model>`"},
        {"only cloud models, the first relayed",
         R"({"models":[{"name":"c","remote_host":"https://h.example"},{"name":"a:cloud"}]})", "",
         "error: every installed model is served from https://h.example" + cloud_only_text},
        {"only cloud models, the first without a host",
         R"({"models":[{"name":"a:cloud"},{"name":"c","remote_host":"https://h.example"}]})", "",
         "error: every installed model is served from ollama.com" + cloud_only_text},
        {"a huge list", many, "", "far-down"},
        {"not JSON", "models: none", "", "error: suggest: list the models the local server has"},
        {"a list of the wrong kind", R"({"models":[{"name":3}]})", "",
         "error: suggest: list the models the local server has"},
    };
    for (const auto& c : cases) {
        // A fresh server for each case, so its request log holds nothing from the case before.
        HttpServer server(test::ollama_replies("{}", c.tags, generate_reply("[]")));
        config.ollama_model = c.configured;
        std::optional<std::string> sent;
        SuggestionOutcome outcome = run_against(server, &sent);
        // A failure must also have kept the prompt from being sent. If a case that should fail
        // succeeds instead, the model name below is compared with its "error: ..." text and does
        // not match.
        if (!outcome) {
            EXPECT_EQ("error: " + outcome.error(), c.want) << c.name;
            EXPECT_FALSE(sent) << c.name;
            continue;
        }
        ASSERT_TRUE(sent) << c.name;
        auto body = json::parse(*sent);
        ASSERT_TRUE(body) << *sent;
        EXPECT_EQ(body->required<std::string>("model").value(), c.want) << c.name;
    }

    // Below the outermost message, the unreadable list is quoted whole.
    HttpServer server(test::ollama_replies("{}", "models: none", "{}"));
    // Calls suggest directly because the job passes on a single message, whereas this check needs
    // the second link of the chain.
    auto result = suggest({server.url(), 5}, "", 30, config);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain().at(1), "ollama: unexpected /api/tags response: models: none");
}

TEST_F(Suggestions, ServersThatAreAbsentOrFailing) {
    write_history({"hello there"});
    test::ClosedPort closed;
    config.ollama_url = closed.url();
    // A failed model list shows the same general message whether the port is closed or the answer
    // is unusable. Failures of the generate request, further down, show their own text.
    EXPECT_EQ(describe(run()), "error: suggest: list the models the local server has");

    // Answers the list properly so that the failure falls on the generate request. The message
    // carries curl's words with the status, not the body of the error reply.
    HttpServer broken([](const test::HttpRequest& request) {
        if (request.target == "/api/tags") {
            return HttpReply{200, std::string(kTags)};
        }
        return HttpReply{500, "{\"error\":\"model crashed\"}"};
    });
    EXPECT_EQ(describe(run_against(broken)),
              "error: ollama: /api/generate failed: curl: (22) The requested URL returned error: "
              "500");

    HttpServer missing(nullptr);
    EXPECT_EQ(describe(run_against(missing)),
              "error: suggest: list the models the local server has");

    // The byte 0xFF never occurs in UTF-8. The reply is refused for its encoding, with a message
    // of its own, rather than quoted as an unexpected response.
    HttpServer garbled(test::ollama_replies("{}", std::string(kTags), "{\"response\":\"\xff\"}"));
    EXPECT_EQ(describe(run_against(garbled)), "error: ollama: response was not UTF-8");

    HttpServer prose(test::ollama_replies("{}", std::string(kTags), "Sorry, I am busy."));
    EXPECT_EQ(describe(run_against(prose)),
              "error: ollama: unexpected /api/generate response: \"Sorry, I am busy.\"");
}

// A server that sends far more than proposals is cut off at 4 MiB, and a
// failure quotes only the start of what it sent, on one line.
TEST_F(Suggestions, AHostileAnswerIsCappedAndQuotedInShort) {
    write_history({"hello there"});
    auto answering = [](HttpReply generate) {
        // Captures the reply by value, since the handler is called after answering has returned
        // and its parameter is gone.
        return [generate](const test::HttpRequest& request) {
            return request.target == "/api/tags" ? HttpReply{200, std::string(kTags)} : generate;
        };
    };
    std::string rows = R"({"proposals":[)";
    // Five MiB is past the limit even before generate_reply adds its escapes.
    while (rows.size() < (5u << 20)) {
        rows += R"({"kind":"replacement","say":"cube ctl","becomes":"kubectl"},)";
    }
    // Turns the trailing comma into the closing bracket. The document is then well formed, which
    // leaves its size as the reason for the refusal.
    rows.back() = ']';
    rows += '}';
    // The second reply announces no length and never ends, so the limit has to work on the bytes
    // as they arrive, not on a declared size.
    const HttpReply too_large[] = {
        {200, generate_reply(rows)},
        {.body = std::string(65536, 'a'), .send_length = false, .endless = true},
    };
    for (const auto& reply : too_large) {
        HttpServer server(answering(reply));
        EXPECT_EQ(describe(run_against(server)),
                  "error: ollama: /api/generate failed: the answer is larger than 4 MiB")
            << reply.body.substr(0, 20);
    }

    std::string html = "<!DOCTYPE html>\n<html><body>";
    while (html.size() < 92000) {
        html += "<p>The server is busy.</p>\n";
    }
    HttpServer busy(answering({200, html}));
    std::string got = describe(run_against(busy));
    EXPECT_TRUE(
        got.starts_with("error: ollama: unexpected /api/generate response: "
                        "\"<!DOCTYPE html>\\n<html><body><p>The server is busy.</p>\\n"))
        << got;
    // The quote stops in the middle of a word, and the ellipsis stands outside the closing
    // quotation mark to show that more followed. A quote of 200 characters ends just here: 28 for
    // the first tags, six lines of 27, and 10 more.
    EXPECT_TRUE(got.ends_with("busy.</p>\\n<p>The ser\"\u2026")) << got;
    EXPECT_EQ(got.find('\n'), std::string::npos) << got;
    EXPECT_LT(got.size(), 300u);
}

TEST_F(Suggestions, TheHistoryMustHoldSomething) {
    HttpServer server(test::ollama_replies("{}", std::string(kTags), generate_reply("[]")));
    const std::string none = "error: " + std::string(kNoHistory);
    EXPECT_EQ(describe(run_against(server)), none) << "no file";

    // Rows that are blank once normalized, the ideographic space included, count as no history.
    write_history({"  ", "\t", "\u3000"});
    EXPECT_EQ(describe(run_against(server)), none) << "blank rows";

    // The rows are four days old and the window is three, so nothing is left to send.
    config.history_days = 3;
    write_history({"long ago"}, 4 * 86400);
    EXPECT_EQ(describe(run_against(server)), none) << "older than the window";

    // history_days 0 reads one day.
    config.history_days = 0;
    // Written by hand because write_history gives its rows a single age, and this case needs one
    // on either side of the one-day window.
    uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    test::write_text(history_file(), std::to_string(now - 2 * 86400) + "\ttwo days ago\n" +
                                         std::to_string(now - 3600) + "\tan hour ago\n");
    std::optional<std::string> sent;
    EXPECT_EQ(describe(run_against(server, &sent)), "");
    ASSERT_TRUE(sent);
    std::string prompt = json::parse(*sent)->required<std::string>("prompt").value();
    EXPECT_TRUE(prompt.ends_with("oldest first:\n- an hour ago\n")) << prompt;

    // A history that cannot be read passes its own failure on.
    fs::remove(history_file());
    // Creating a folder below it turns the history path itself into a directory: it exists, so
    // this is not the "no history" case, but it cannot be read as a file.
    fs::create_directories(history_file() / "inside");
    SuggestionOutcome unreadable = run_against(server);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "read " + history_file().string());
}

TEST_F(Suggestions, OneRequestCarriesThePromptAndTheProposalsComeBack) {
    auto transcripts =
        test::read_text(fs::path(PARLOW_TESTS_DIR) / "settings/core/suggest/transcripts.txt");
    std::vector<std::string> lines;
    for (size_t start = 0; start < transcripts.size();) {
        size_t end = transcripts.find('\n', start);
        lines.push_back(transcripts.substr(start, end - start));
        start = end + 1;
    }
    write_history(lines);
    config.replacements = {{" jon smith ", " John Smith "}, {"  ", "ignored"}, {"pr", "PR"}};
    config.snippets = {{"my sig", "Best, Anna"}};
    // The reply wraps its JSON in prose and a code fence, and proposes "jon smith", which is
    // already configured, so one of the two proposals comes back.
    HttpServer server(test::ollama_replies(
        "{}", std::string(kTags),
        generate_reply(
            "Here are my proposals:\n```json\n"
            R"({"proposals":[{"kind":"replacement","say":"cube cuttle","becomes":"kubectl","reason":"a tool name heard as two words"},)"
            R"({"kind":"replacement","say":"jon smith","becomes":"John Smith"}]})"
            "\n```")));
    std::optional<std::string> sent;
    SuggestionOutcome outcome = run_against(server, &sent);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, (std::vector<Proposal>{replacement("cube cuttle", "kubectl",
                                                           "a tool name heard as two words")}));

    std::string prompt =
        test::read_text(fs::path(PARLOW_TESTS_DIR) / "settings/core/suggest/prompt.txt");
    ASSERT_TRUE(sent);
    // Fixes the request body to the byte, including the order of its members. Streaming is off
    // because the answer is read as one JSON document.
    EXPECT_EQ(*sent, R"({"model":"llama3.2:latest","prompt":)" + json_quote(prompt) +
                         R"(,"stream":false,"format":"json"})");
    auto requests = server.requests();
    // Two requests and no more: the model list, then the prompt.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "GET /api/tags");
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /api/generate");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
}

TEST_F(Suggestions, ProxiesAndCurlConfigurationNeverSeeThePrompt) {
    write_history({"a private sentence"});
    // Answers with a valid model list, so a job that went through the proxy would not stop there
    // but carry on and send it the prompt.
    HttpServer proxy([](const test::HttpRequest&) { return HttpReply{200, std::string(kTags)}; });
    HttpServer server(test::ollama_replies(
        "{}", std::string(kTags),
        generate_reply(R"([{"kind":"snippet","say":"brb","becomes":"be right back"}])")));
    fs::path stolen = home.root() / "stolen";
    // Each setting would show if curl read the file: the proxy and the extra URL as connections to
    // the proxy, the output as a file named stolen.
    std::string curlrc = "proxy = \"" + proxy.url() + "\"\noutput = \"" + stolen.string() +
                         "\"\nurl = \"" + proxy.url() + "\"\n";
    test::write_text(home.root() / "curl-home" / ".curlrc", curlrc);
    test::write_text(home.root() / "config" / ".curlrc", curlrc);
    test::ScopedEnv env;
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        env.set(name, proxy.url());
    }
    // An inherited no_proxy could exempt the loopback address by itself, and the test would then
    // pass without proving anything.
    env.set("CURL_HOME", (home.root() / "curl-home").string()).unset("no_proxy").unset("NO_PROXY");

    EXPECT_EQ(describe(run_against(server)), "[snippet brb => be right back]");
    EXPECT_EQ(server.requests().size(), 2u);
    // Counts connections rather than requests, so even one opened and left unused would be
    // noticed.
    EXPECT_EQ(proxy.connections(), 0);
    EXPECT_FALSE(fs::exists(stolen));
}

TEST_F(Suggestions, AStalledServerEndsTheJobWithinItsLimitAndTheWindowHearsWhy) {
    write_history({"hello there"});
    // The model list is answered at once, so the time limit runs out on the generate request.
    HttpServer stalled([](const test::HttpRequest& request) {
        if (request.target == "/api/tags") {
            return HttpReply{200, std::string(kTags)};
        }
        return HttpReply{.hang = true};
    });
    config.ollama_url = stalled.url();
    config.ollama_timeout_seconds = 1;

    State state;
    Services services;
    // Puts the state into its waiting phase, which the result must end; the job itself is started
    // below.
    update(state, msg::SuggestRules{}, services);
    ASSERT_TRUE(state.suggesting);
    auto [sender, receiver] = make_channel<Message>();
    auto started = std::chrono::steady_clock::now();
    run_job_on_thread(SuggestionJob{suggest_job, config},
                      [sender = sender](Message message) { sender.send(std::move(message)); });
    std::optional<Message> message;
    // Waits far longer than the five seconds allowed below, so a job that is merely slow fails
    // there with its explanation. It must stop the test if no message came, because the message is
    // dereferenced afterwards.
    ASSERT_EQ(receiver.recv_for(20s, message), RecvStatus::Value);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_LT(waited, 5s) << "the 1-second limit held the job far longer";

    // The outcome goes through the same update as the request did. A failure ends the waiting and
    // counts as done, with no proposals and the reason kept for display.
    update(state, std::move(*message), services);
    EXPECT_FALSE(state.suggesting);
    EXPECT_TRUE(state.suggestions_done);
    EXPECT_TRUE(state.proposals.empty());
    ASSERT_TRUE(state.suggestion_error);
    // Compares just the beginning, since curl goes on with the elapsed time, which differs from
    // run to run.
    EXPECT_TRUE(state.suggestion_error->starts_with(
        "ollama: /api/generate failed: curl: (28) Operation timed out after "))
        << *state.suggestion_error;
}

}  // namespace
}  // namespace parlow::settings
