/*
 * Checks how prompts and queries reach a language-model server through curl, and how the answers
 * and failures come back. The first tests put a fake curl on PATH and compare argument lists,
 * standard input and error wording without a network; the reader and policy tests mostly call the
 * parsers, the URL check and the model choice on plain values; the last group runs the real curl
 * against loopback servers. With the fake, the answer has to be set before the call under test,
 * and the recorded arguments and input are read before the next call.
 */
#include "transcript/ollama.hpp"

#include <gtest/gtest.h>

#include "support/fake_curl.hpp"
#include "support/http_server.hpp"
#include "support/ollama_replies.hpp"

namespace parlow {
namespace {

using test::FakeCurl;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

// Gives the one-line text of an expected failure: the messages of the error chain, outermost
// first, joined by a colon and a space. An unexpected success is recorded as a test failure
// without ending the test, and the empty string returned then avoids asking a successful result
// for its error.
std::string error_of(const auto& result) {
    EXPECT_FALSE(result) << "succeeded";
    return result ? std::string() : result.error().format_line();
}

// Pins the exact argument order, since the lists are compared as whole vectors. An option added to
// the calls, or moved within them, has to be changed here too.
TEST(OllamaCurl, ArgumentVectorsAndStandardInput) {
    FakeCurl curl;
    // The list ends with --max-time on purpose: expect() appends the value that belongs to it. The
    // leading -q matters by position, because curl skips its default configuration file only when
    // that option comes first.
    const std::vector<std::string> head = {
        "-q", "--silent", "--show-error", "--fail", "--connect-timeout", "2", "--max-time"};
    auto expect = [&](std::string timeout, std::vector<std::string> rest) {
        auto args = head;
        args.push_back(timeout);
        // The star is a plain argument with no shell to expand it; it tells curl to bypass proxies
        // for all hosts.
        args.insert(args.end(), {"--noproxy", "*"});
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    };

    curl.answer("{\"version\":\"0.5.7\"}");
    EXPECT_EQ(ollama_version({"http://127.0.0.1:11434", 30}).value(), "0.5.7");
    EXPECT_EQ(curl.arguments(), expect("30", {"http://127.0.0.1:11434/api/version"}));
    // A query without a body gets /dev/null as standard input, so curl can't read from whatever
    // the calling process has there.
    EXPECT_TRUE(curl.input_was_null());

    curl.answer("{\"models\":[]}");
    // A timeout of 0 is passed on as "0" rather than left out, and an empty model list is a
    // success, not an error.
    EXPECT_TRUE(ollama_tags({"http://localhost:8080", 0}).value().empty());
    EXPECT_EQ(curl.arguments(), expect("0", {"http://localhost:8080/api/tags"}));
    EXPECT_TRUE(curl.input_was_null());

    curl.answer("{\"response\":\"hi\"}");
    // The timeout here is the largest unsigned 64-bit value. It has to arrive as the same decimal
    // digits, which a detour through a signed or narrower type would spoil.
    EXPECT_EQ(ollama_generate({"http://[::1]:9", 18446744073709551615u}, "m", "p")->response, "hi");
    EXPECT_EQ(curl.arguments(),
              expect("18446744073709551615", {"-H", "Content-Type: application/json", "-d", "@-",
                                              "http://[::1]:9/api/generate"}));
    EXPECT_FALSE(curl.input_was_null());
    // The body travels on standard input, which "-d @-" makes curl read. The prompt therefore
    // doesn't show up in the argument list and isn't bound by its length limit.
    EXPECT_EQ(curl.input(), R"({"model":"m","prompt":"p","stream":false})");

    // run_curl hands back the body untouched, white space and all.
    curl.answer(" raw \n");
    EXPECT_EQ(run_curl({"http://127.0.0.1:1", 5}, "/x", std::nullopt).value(), " raw \n");
}

TEST(OllamaCurl, RequestBodiesAreEscapedJson) {
    struct Case {
        std::string model, prompt, body;
    };
    const Case cases[] = {
        {"llama3.2:latest", "Say \"hi\"\\now\n\ttab\r\x01\x1f",
         R"({"model":"llama3.2:latest","prompt":"Say \"hi\"\\now\n\ttab\r\u0001\u001f","stream":false})"},
        {"", "", R"({"model":"","prompt":"","stream":false})"},
        {"qwen", "café 😀 </script> \x7f",
         "{\"model\":\"qwen\",\"prompt\":\"café 😀 </script> \x7f\",\"stream\":false}"},
    };
    FakeCurl curl;
    // An empty object is enough for ollama_generate to succeed, because absent members keep their
    // defaults. One answer serves all the cases in the loop.
    curl.answer("{}");
    for (const auto& c : cases) {
        EXPECT_EQ(generate_request_body(c.model, c.prompt).value(), c.body);
        ASSERT_TRUE(ollama_generate({"http://127.0.0.1:1", 3}, c.model, c.prompt));
        // Comparing what curl read with the same expected text shows that the body isn't altered
        // between generate_request_body and the pipe.
        EXPECT_EQ(curl.input(), c.body);
    }
}

// Each call has just one bad argument, so the message must name the right one. 0xff can't occur in
// UTF-8 at all, and a lone 0xc3 is a two-byte character cut short.
TEST(OllamaCurl, TextThatIsNotUtf8IsNeverSent) {
    FakeCurl curl;
    EXPECT_EQ(error_of(ollama_generate({"http://127.0.0.1:1", 3}, "m", "bad \xff")),
              "ollama: encode /api/generate request: the prompt is not valid UTF-8");
    EXPECT_EQ(error_of(ollama_generate({"http://127.0.0.1:1", 3}, "\xc3", "p")),
              "ollama: encode /api/generate request: the model name is not valid UTF-8");
    // The encoding check comes before the process is started, so neither call may leave a trace of
    // curl having run.
    EXPECT_FALSE(curl.ran());
}

TEST(OllamaCurl, FailuresNameThePathAndCurlsReason) {
    struct Case {
        std::string err;
        int status;
        std::string message;
    };
    // The reason is curl's error output with the surrounding white space trimmed. If nothing is
    // left, as with " \n\t" and status 7, the exit code is named instead. A byte that isn't UTF-8
    // is replaced by U+FFFD, so that the message itself stays valid text.
    const Case cases[] = {
        {"\n  curl: (22) The requested URL returned error: 404\n\n", 22,
         "ollama: /api/tags failed: curl: (22) The requested URL returned error: 404"},
        {" \n\t", 7, "ollama: /api/tags failed: curl exited with exit code: 7"},
        {"", 28, "ollama: /api/tags failed: curl exited with exit code: 28"},
        {"bad \xff byte", 6, "ollama: /api/tags failed: bad \xEF\xBF\xBD byte"},
    };
    FakeCurl curl;
    for (const auto& c : cases) {
        // The body is a perfectly good tag list each time, which shows that a non-zero exit status
        // outweighs whatever was printed.
        curl.answer("{\"models\":[]}", c.err, c.status);
        EXPECT_EQ(error_of(ollama_tags({"http://127.0.0.1:1", 3})), c.message);
    }
    // Here curl succeeds but the body is broken: 0xc3 needs a continuation byte and 0x28 isn't
    // one. The offset counts from zero, and the twelve bytes {"version":" come first, hence byte
    // 12.
    curl.answer("{\"version\":\"\xc3\x28\"}");
    auto result = ollama_version({"http://127.0.0.1:1", 3});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), (std::vector<std::string>{"ollama: response was not UTF-8",
                                                                "invalid UTF-8 at byte 12"}));
}

TEST(OllamaCurl, MissingCurlIsReportedWithTheUrl) {
    test::TempDir empty;
    test::ScopedEnv env;
    // With an empty directory as the whole PATH, starting curl fails before there is any exit
    // status. The chain then keeps the system's reason apart from the outer message, which carries
    // the full URL instead of just the path.
    env.set("PATH", empty.path().string());
    auto result = ollama_version({"http://127.0.0.1:11434", 3});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(),
              (std::vector<std::string>{"ollama: start curl for http://127.0.0.1:11434/api/version",
                                        "No such file or directory"}));
}

TEST(OllamaReaders, Generation) {
    struct Case {
        std::string text;
        Generation want;
    };
    // The wanted values are listed as response, eval_count, eval_duration, load_duration and
    // total_duration. Absent members stay empty or zero, unknown ones such as "context" are
    // skipped, and white space around the object is allowed. The total of 18446744073709551615
    // checks that the full unsigned 64-bit range survives.
    const Case cases[] = {
        {R"({"response":"ok","eval_count":5,"eval_duration":250000000,"load_duration":7,)"
         R"("total_duration":18446744073709551615,"done":true,"context":[1,2,3]})",
         {"ok", 5, 250000000, 7, 18446744073709551615u}},
        {"{}", {}},
        {" {\"done\":true} \r\n\t", {}},
        {R"({"response":"line\n"})", {"line\n", 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto got = parse_generation(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().format_line();
        EXPECT_EQ(*got, c.want) << c.text;
    }
    // Numbers must be unsigned integers that fit in 64 bits. 18446744073709551616 is one too
    // large, so it's read as a float and refused instead of wrapping to 0. A repeated member is an
    // error as well, rather than the last one winning.
    const std::pair<std::string, std::string> bad[] = {
        {R"({"response":"a","response":"b"})", R"(duplicate member "response")"},
        {R"({"eval_count":1.5})",
         R"(member "eval_count": expected an unsigned integer, found a float)"},
        {R"({"eval_count":-1})",
         R"(member "eval_count": expected an unsigned integer, found a negative integer)"},
        {R"({"eval_count":18446744073709551616})",
         R"(member "eval_count": expected an unsigned integer, found a float)"},
        {R"({"response":null})", R"(member "response": expected a string, found null)"},
        {R"(["response"])", "expected an object, found an array"},
        {R"({"response":"ok"} x)", "expected end of input"},
    };
    for (const auto& [text, message] : bad) {
        // Only a part of the message is looked for, which leaves room for other text around it,
        // such as a position.
        EXPECT_NE(error_of(parse_generation(text)).find(message), std::string::npos)
            << text << ": " << error_of(parse_generation(text));
    }
}

TEST(OllamaReaders, TagsAndVersion) {
    // A remote_host that is null counts the same as one that is absent. That matters further on,
    // since is_cloud_model goes by whether a host is present.
    auto tags = parse_tags(
        R"({"models":[{"name":"a:latest","size":3},{"name":"b","remote_host":"https://h.example"},)"
        R"({"name":"c","remote_host":null}]})");
    ASSERT_TRUE(tags) << tags.error().format_line();
    EXPECT_EQ(*tags,
              (std::vector<Entry>{
                  {"a:latest", std::nullopt}, {"b", "https://h.example"}, {"c", std::nullopt}}));
    EXPECT_TRUE(parse_tags("{}").value().empty());
    EXPECT_EQ(parse_version(R"({"version":"0.6.2","extra":1})").value(), "0.6.2");

    // Faults inside an entry are reported with its index from zero, so the second entry without a
    // name is models[1]. A duplicate member is the exception: it's reported without an index, even
    // inside an entry.
    const std::pair<std::string, std::string> bad[] = {
        {R"({"models":[{"name":"a"},{"size":1}]})", R"(models[1]: missing member "name")"},
        {R"({"models":[{"name":"a","name":"b"}]})", R"(duplicate member "name")"},
        {R"({"models":[],"models":[]})", R"(duplicate member "models")"},
        {R"({"models":{}})", R"(member "models": expected an array, found an object)"},
        {R"({"models":[{"name":"a","remote_host":5}]})",
         R"(models[0]: member "remote_host": expected a string, found an unsigned integer)"},
        {R"({"models":["a"]})", "models[0]: expected an object, found a string"},
    };
    for (const auto& [text, message] : bad) {
        // Unlike the generation cases, these messages are compared whole.
        EXPECT_EQ(error_of(parse_tags(text)), message) << text;
    }
    EXPECT_EQ(error_of(parse_version("{}")), R"(missing member "version")");
    EXPECT_EQ(error_of(parse_version(R"({"version":7})")),
              R"(member "version": expected a string, found an unsigned integer)");
}

TEST(OllamaReaders, UnexpectedAnswersQuoteTheWholeText) {
    FakeCurl curl;
    // Text that isn't JSON gives two messages: the outer one quotes the answer in full, and the
    // inner one holds the parser's reason.
    curl.answer("hello, I am not JSON");
    auto result = ollama_generate({"http://127.0.0.1:1", 3}, "m", "p");
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().chain().size(), 2u);
    EXPECT_EQ(result.error().outermost(),
              "ollama: unexpected /api/generate response: hello, I am not JSON");
    EXPECT_NE(result.error().chain()[1].find("invalid literal"), std::string::npos);

    // The answer is quoted with its final newline, which is why a line break stands before the
    // reason in the expected text.
    curl.answer("{\"models\":[{}]}\n");
    EXPECT_EQ(error_of(ollama_tags({"http://127.0.0.1:1", 3})),
              "ollama: unexpected /api/tags response: {\"models\":[{}]}\n: models[0]: missing "
              "member \"name\"");
    // The first object alone would be a valid answer; the second one after it makes the whole text
    // unacceptable.
    curl.answer("{\"version\":\"1\"}{}");
    EXPECT_EQ(error_of(ollama_version({"http://127.0.0.1:1", 3}))
                  .find("ollama: unexpected /api/version response: {\"version\":\"1\"}{}: "),
              0u);
}

TEST(OllamaPolicy, LoopbackUrls) {
    // The scheme must be lower-case http or https, and the host must be exactly one of three
    // spellings, including the brackets for IPv6. After it may come a colon with digits or
    // nothing, then a slash, question mark, hash or the end. User names, stray spaces and longer
    // host names that merely begin like a local one are refused, and so are other addresses of the
    // loopback range.
    const std::pair<const char*, bool> cases[] = {
        {"http://localhost:11434", true},
        {"https://localhost:11434", true},
        {"http://127.0.0.1", true},
        {"https://127.0.0.1", true},
        {"http://localhost:", true},
        {"https://localhost:", true},
        {"http://[::1]:8080/api", true},
        {"https://[::1]:8080/api", true},
        {"http://[::1]", true},
        {"http://localhost/x?y#z", true},
        {"http://127.0.0.1?q", true},
        {"http://localhost#f", true},
        {"http://LOCALHOST:11434", false},
        {"https://LOCALHOST", false},
        {"http://user@localhost:11434", false},
        {"http://user:pw@127.0.0.1", false},
        {"http://localhost:abc", false},
        {"http://localhost:1a", false},
        {"http://127.0.0.2", false},
        {"http://127.0.0.2:11434", false},
        {"http://[::1]a", false},
        {"http://[::1]:8a", false},
        {"http://[::1", false},
        {"http://[]:80", false},
        {"http://[::2]", false},
        {"http://localhost.evil.example", false},
        {"http://127.0.0.1.nip.io", false},
        {"http://0.0.0.0:11434", false},
        {"http://192.168.1.5:11434", false},
        {"ftp://localhost", false},
        {"file://localhost/etc", false},
        {"HTTP://localhost", false},
        {"ws://localhost:11434", false},
        {"http://", false},
        {"https://", false},
        {"http:/", false},
        {"", false},
        {"http:///api", false},
        {"http://:11434", false},
        {" http://localhost", false},
        {"http://localhost:11434 ", false},
    };
    for (const auto& [url, local] : cases) {
        EXPECT_EQ(ollama_url_is_local(url), local) << url;
    }
}

TEST(OllamaPolicy, CloudModelsAndTheModelChoice) {
    // The four entries cover the ways to be told apart: by a remote host, by "-cloud" in the name,
    // by the tag ":cloud", and by none of these.
    const Entry relayed{"gpt-oss:120b", "https://ollama.com:443"};
    const Entry dashed{"deepseek-v3.1:671b-cloud", std::nullopt};
    const Entry tagged{"qwen3-coder:cloud", std::nullopt};
    const Entry plain{"llama3.2:latest", std::nullopt};
    EXPECT_TRUE(is_cloud_model(relayed));
    EXPECT_TRUE(is_cloud_model(dashed));
    EXPECT_TRUE(is_cloud_model(tagged));
    EXPECT_FALSE(is_cloud_model(plain));
    EXPECT_FALSE(is_cloud_model({"x:Cloud", std::nullopt}));
    EXPECT_FALSE(is_cloud_model({"x:cloudy", std::nullopt}));
    // The two name marks differ: "-cloud" counts even with more letters after it, while ":cloud"
    // has to be the exact, lower-case end, as "x:cloudy" and "x:Cloud" above show.
    EXPECT_TRUE(is_cloud_model({"my-cloudy", std::nullopt}));
    // Presence of the host decides, not its content, so an empty one still marks a cloud model.
    EXPECT_TRUE(is_cloud_model({"local", ""}));

    // The local model stands last on purpose: a choice that just took the first entry would be
    // caught.
    const std::vector<Entry> mixed = {relayed, dashed, tagged, plain};
    struct Case {
        std::vector<Entry> entries;
        std::string wanted;
        std::string result;  // the chosen name, or the failure
    };
    // A blank wish picks the first entry that isn't a cloud model. Otherwise the trimmed wish must
    // equal an installed name exactly, with tag and case, and may then be a cloud model. An empty
    // list is reported before the wish is looked at. When all entries are cloud models, the
    // message names the host of the first one, or ollama.com if that one has none, as the two
    // orders of the same pair show.
    const Case cases[] = {
        {mixed, "", "llama3.2:latest"},
        {mixed, " \t\n", "llama3.2:latest"},
        {mixed, "  llama3.2:latest \n", "llama3.2:latest"},
        {mixed, "gpt-oss:120b", "gpt-oss:120b"},
        {mixed, "qwen3-coder:cloud", "qwen3-coder:cloud"},
        {mixed, "llama3.2", "llama3.2 is not installed on the local server"},
        {mixed, "LLAMA3.2:latest", "LLAMA3.2:latest is not installed on the local server"},
        {{}, "", "no models installed; run `ollama pull <model>`"},
        {{}, "llama3.2", "no models installed; run `ollama pull <model>`"},
        {{relayed, tagged},
         "",
         "every installed model is served from https://ollama.com:443; none is on this machine. "
         "Run `ollama pull <model>`, or set `ollama_model` to name a cloud model deliberately."},
        {{tagged, relayed},
         "",
         "every installed model is served from ollama.com; none is on this machine. Run `ollama "
         "pull <model>`, or set `ollama_model` to name a cloud model deliberately."},
        {{plain, {"llama3.2:latest", "elsewhere"}}, "", "llama3.2:latest"},
    };
    for (const auto& c : cases) {
        auto chosen = choose_ollama_model(c.entries, c.wanted);
        EXPECT_EQ(chosen ? *chosen : chosen.error().format_line(), c.result) << c.wanted;
    }
}

TEST(OllamaServer, RealCurlCarriesEachRequest) {
    // From here on the real curl runs, so these tests need it installed.
    HttpServer server(test::ollama_replies(
        R"({"version":"0.6.2"})", R"({"models":[{"name":"llama3.2:latest"},{"name":"x:cloud"}]})",
        R"({"response":"ok","eval_count":2,"eval_duration":1000})"));
    OllamaClient client{server.url(), 5};
    EXPECT_EQ(ollama_version(client).value(), "0.6.2");
    // The listing keeps cloud models; leaving them out is the business of choose_ollama_model
    // alone.
    EXPECT_EQ(list_ollama_models(client).value(),
              (std::vector<std::string>{"llama3.2:latest", "x:cloud"}));
    Generation g = ollama_generate(client, "llama3.2:latest", "Say \"ok\".\n").value();
    EXPECT_EQ(g, (Generation{"ok", 2, 1000, 0, 0}));

    auto requests = server.requests();
    // The count is asserted before indexing, because a missing request would otherwise be read
    // past the end of the vector.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/version");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].target, "/api/tags");
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].target, "/api/generate");
    EXPECT_NE(requests[2].headers.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(requests[2].body,
              R"({"model":"llama3.2:latest","prompt":"Say \"ok\".\n","stream":false})");
}

TEST(OllamaServer, HttpErrorsRefusalAndTimeOut) {
    // The target picks the kind of failure: an error status with a body, no answer at all, or a
    // 404 for everything else, which here means the generate call. The error bodies don't appear
    // in the expected messages, since --fail makes curl report only the status.
    HttpServer server([](const HttpRequest& request) {
        if (request.target == "/api/version") {
            return HttpReply{500, "{\"error\":\"boom\"}"};
        }
        if (request.target == "/api/tags") {
            return HttpReply{.hang = true};
        }
        return HttpReply{404, "404 page not found"};
    });
    // One second keeps the test short, as the hanging request lasts until curl gives up.
    OllamaClient client{server.url(), 1};
    EXPECT_EQ(error_of(ollama_version(client)),
              "ollama: /api/version failed: curl: (22) The requested URL returned error: 500");
    EXPECT_EQ(error_of(ollama_generate(client, "m", "p")),
              "ollama: /api/generate failed: curl: (22) The requested URL returned error: 404");
    std::string timed_out = error_of(ollama_tags(client));
    // Only the start is compared, because curl goes on with the elapsed time, which varies from
    // run to run.
    EXPECT_EQ(timed_out.find("ollama: /api/tags failed: curl: (28) Operation timed out after "), 0u)
        << timed_out;

    test::ClosedPort closed;
    std::string refused = error_of(ollama_version({closed.url(), 5}));
    EXPECT_EQ(refused.find("ollama: /api/version failed: curl: (7) Failed to connect to 127.0.0.1 "
                           "port " +
                           std::to_string(closed.port())),
              0u)
        << refused;
}

TEST(OllamaServer, ProxiesAndCurlConfigurationNeverSeeTheRequest) {
    test::IsolatedHome home;
    // The proxy would answer with a valid version of its own, so a request that strayed there
    // would show up in the result as well as in the connection count.
    HttpServer proxy([](const HttpRequest&) { return HttpReply{200, R"({"version":"proxy"})"}; });
    HttpServer server(test::ollama_replies(R"({"version":"0.6.2"})", "{}", "{}"));
    // If the configuration file were read, its output option would send the body to this path and
    // leave nothing to parse.
    fs::path stolen = home.root() / "stolen";
    test::write_text(home.root() / "home" / ".curlrc",
                     "proxy = \"" + proxy.url() + "\"\noutput = \"" + stolen.string() + "\"\n");
    test::write_text(home.root() / "config" / ".curlrc", "proxy = \"" + proxy.url() + "\"\n");
    test::ScopedEnv env;
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        env.set(name, proxy.url());
    }
    // CURL_HOME points curl at the planted file, which the leading -q must make it ignore. The
    // no_proxy variables are removed so that a setting on the test machine can't keep the proxy
    // out; only the command line's own --noproxy may do that.
    env.set("CURL_HOME", (home.root() / "home").string()).unset("no_proxy").unset("NO_PROXY");

    auto version = ollama_version({server.url(), 5});
    ASSERT_TRUE(version) << version.error().format_line();
    EXPECT_EQ(*version, "0.6.2");
    EXPECT_EQ(server.requests().size(), 1u);
    // Counting connections is stricter than counting requests: even one opened and dropped without
    // a request would be noticed.
    EXPECT_EQ(proxy.connections(), 0);
    EXPECT_FALSE(fs::exists(stolen));
}

}  // namespace
}  // namespace parlow
