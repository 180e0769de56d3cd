/*
 * Runs the built program's ollama subcommands as a child process and compares exit code, standard
 * output and standard error with expected text. The fixture writes a config.toml naming a test
 * server, then starts the program. That server hands out canned JSON and records its requests, so
 * a test can check both what is printed and what is sent. Some tests change a reply through a
 * captured variable between runs, so their statements depend on order. Failure texts come from
 * curl, which one test replaces with a fake.
 */
#include <gtest/gtest.h>

#include <regex>

#include "support/fake_curl.hpp"
#include "support/http_server.hpp"
#include "support/ollama_replies.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using test::FakeCurl;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

constexpr const char* kVersion = R"({"version":"0.6.2"})";
// Four models, each local or cloud for a different reason: a plain name is local, a remote_host
// makes a cloud model, a name ending in -cloud does so without a host, and a null remote_host
// counts as none. The doctor must therefore report 4 installed and 2 on this machine.
constexpr const char* kTags =
    R"({"models":[{"name":"llama3.2:latest","size":2019393189},)"
    R"({"name":"gpt-oss:120b-cloud","remote_host":"https://ollama.com:443"},)"
    R"({"name":"qwen3-coder:480b-cloud"},{"name":"modèle:7b","remote_host":null}]})";
// No local model here. The first is cloud by its remote_host alone and the second by its name
// alone, so each rule is tested without the other.
constexpr const char* kCloudTags =
    R"({"models":[{"name":"gpt-oss:120b","remote_host":"https://relay.example:443"},)"
    R"({"name":"kimi-k2:1t-cloud"}]})";
// Durations are in nanoseconds: 12 tokens in 400000000 ns is 12 / 0.4 s = 30.0 tok/s, with a load
// of 1.23 s and a total of 2.50 s.
constexpr const char* kGenerate =
    R"({"model":"llama3.2:latest","response":"ok","done":true,"eval_count":12,)"
    R"("eval_duration":400000000,"load_duration":1234567890,"total_duration":2500000000})";

// The exact body the doctor must send to measure speed, compared as a string, so key order and
// spacing count. The model name is pasted in without JSON escaping and must not hold quotes or
// backslashes.
std::string probe_body(std::string_view model) {
    return "{\"model\":\"" + std::string(model) +
           R"(","prompt":"Reply with the single word ok.","stream":false})";
}

// Runs the built parlow-voice with its per-user folders in a temporary folder
// and the configuration given.
class OllamaCommand : public ::testing::Test {
  protected:
    // The URL is pasted between TOML quotes as it stands, so a caller must pass text that is valid
    // there. The extra configuration follows on its own line and has to consist of whole TOML
    // lines.
    ProcessResult ollama(const std::vector<std::string>& args, const std::string& url,
                         const std::string& extra_config = "",
                         std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
        // Written before each run, so one test can go through several URLs and settings with the
        // same folder.
        test::write_text(dir / "config" / "parlow-voice" / "config.toml",
                         "ollama_url = \"" + url + "\"\n" + extra_config);
        auto all_env = test::isolated_env(dir.path());
        all_env.insert(all_env.end(), env.begin(), env.end());
        std::vector<std::string> words = {"ollama"};
        words.insert(words.end(), args.begin(), args.end());
        return test::run_program("parlow-voice", words, all_env);
    }

    // GoogleTest makes a new fixture object for each test, so runs within one test share this
    // folder and separate tests do not.
    test::TempDir dir;
};

// Standard error must be empty as well, so a stray warning fails the test even when the output is
// right.
void expect_success(const ProcessResult& result, const std::string& out) {
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
}

// Empty standard output is part of the rule: a command that fails must not have printed half a
// report first.
void expect_failure(const ProcessResult& result, const std::string& message) {
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: " + message + "\n");
}

TEST_F(OllamaCommand, NothingIsSentToAServerOffThisMachine) {
    HttpServer elsewhere(test::ollama_replies(kVersion, kTags, kGenerate), "127.0.0.2");
    const std::string port = std::to_string(elsewhere.port());
    const std::vector<std::string> urls = {
        elsewhere.url(),
        "https://127.0.0.2:" + port,
        "http://localhost@127.0.0.2:" + port,
        "http://127.0.0.1@127.0.0.2:" + port,
        "HTTP://127.0.0.2:" + port,
        "http://[::ffff:127.0.0.2]:" + port,
        "127.0.0.2:" + port,
        "http://LOCALHOST:" + port,
        "http://localhost:" + port + "x",
    };
    // The doctor is in the list because it reports an unreachable server with exit code 0; an
    // address that is not loopback must still make it fail.
    const std::vector<std::vector<std::string>> subcommands = {
        {"version"}, {"models"}, {"run", "m", "hi"}, {"doctor"}, {"doctor", "--json"}};
    for (const auto& url : urls) {
        for (const auto& args : subcommands) {
            // The blanks and slashes put around the URL must be gone from the message, which shows
            // that trimming comes before the loopback check.
            expect_failure(ollama(args, "  " + url + "// "),
                           "ollama: " + url +
                               " is not loopback; this app only talks to a server on this machine");
        }
    }
    // The last value holds only blanks and slashes, so trimming leaves nothing and it counts as
    // empty like the others.
    for (const std::string blank : {"", "   ", " /// "}) {
        expect_failure(ollama({"version"}, blank), "ollama: empty base URL");
    }
    // Counts connections, not requests, so even one opened without a complete request would show.
    // It covers the runs above and has to come after them.
    EXPECT_EQ(elsewhere.connections(), 0);
}

TEST_F(OllamaCommand, VersionAndModels) {
    HttpServer server(test::ollama_replies(kVersion, kTags, kGenerate));
    // White space and trailing slashes are dropped before the path is added.
    expect_success(ollama({"version"}, " \t" + server.url() + "/// "), "0.6.2\n");
    expect_success(ollama({"models"}, server.url()),
                   "llama3.2:latest\ngpt-oss:120b-cloud\nqwen3-coder:480b-cloud\nmodèle:7b\n");
    // Each command sends a single request, and the first path has one leading slash although the
    // configured URL ended in three.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/version");
    EXPECT_EQ(requests[1].target, "/api/tags");

    // A reply without a models member is an empty list, not an error.
    HttpServer empty(test::ollama_replies(kVersion, "{}", kGenerate));
    expect_success(ollama({"models"}, empty.url()), "no models installed\n");

    // The body is valid JSON, so the failure can come only from the status. 22 is curl's exit code
    // for an HTTP error, and the path in the message tells which call failed.
    HttpServer broken([](const HttpRequest&) { return HttpReply{500, "{}"}; });
    expect_failure(ollama({"version"}, broken.url()),
                   "ollama: /api/version failed: curl: (22) The requested URL returned error: 500");
    expect_failure(ollama({"models"}, broken.url()),
                   "ollama: /api/tags failed: curl: (22) The requested URL returned error: 500");
}

// To curl a --max-time of 0 means no limit, so passing the zero through would let a silent server
// block the program for good.
TEST_F(OllamaCommand, ATimeOutOfZeroBecomesOneSecond) {
    FakeCurl curl;
    curl.answer(kVersion);
    expect_success(ollama({"version"}, "http://127.0.0.1:1", "ollama_timeout_seconds = 0\n"),
                   "0.6.2\n");
    auto args = curl.arguments();
    auto at = std::find(args.begin(), args.end(), "--max-time");
    // Must stop the test on failure, because the next line reads the element after this one.
    ASSERT_NE(at, args.end());
    EXPECT_EQ(*(at + 1), "1");
    EXPECT_EQ(args.back(), "http://127.0.0.1:1/api/version");
}

TEST_F(OllamaCommand, RunSendsOnePromptAndPrintsTheResponse) {
    std::string response;
    // The lambda holds a reference to the response, so each assignment below changes what the
    // running server answers. It must be set before the program starts.
    HttpServer server([&](const HttpRequest&) { return HttpReply{200, response}; });
    struct Case {
        std::vector<std::string> args;
        std::string config;
        std::string answer;
        std::string body;  // the request the server must see
        std::string out;
    };
    // The cases in turn: prompt words are joined with one space and quotes are escaped; a blank
    // model falls back to the configured one while spaces inside a word stay; a reply without a
    // response prints an empty line; trailing newlines are kept. One newline is added only where
    // the response does not end in one, so hi there gains one and line does not.
    const Case cases[] = {
        {{"run", "llama3.2", "say", "\"hi\""},
         "",
         R"({"response":"hi there","eval_count":3})",
         R"({"model":"llama3.2","prompt":"say \"hi\"","stream":false})",
         "hi there\n"},
        {{"run", " ", "two  spaces", "x"},
         "ollama_model = \"qwen3:4b\"\n",
         R"({"response":"line\n"})",
         R"({"model":"qwen3:4b","prompt":"two  spaces x","stream":false})",
         "line\n"},
        {{"run", "m", "p"},
         "",
         R"({"done":true})",
         R"({"model":"m","prompt":"p","stream":false})",
         "\n"},
        {{"run", "m", "p"},
         "",
         R"({"response":"a\n\n"})",
         R"({"model":"m","prompt":"p","stream":false})",
         "a\n\n"},
    };
    for (const auto& c : cases) {
        response = c.answer;
        // The server's record grows over the cases, so each is measured against the count before
        // it.
        size_t before = server.requests().size();
        expect_success(ollama(c.args, server.url(), c.config), c.out);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().target, "/api/generate");
        EXPECT_EQ(requests.back().body, c.body);
    }

    // The four failing runs below must leave this count unchanged: they are rejected before
    // anything is sent.
    const std::size_t sent = server.requests().size();
    // The model is looked for before the prompt.
    expect_failure(ollama({"run"}, server.url()),
                   "ollama: pass a model, or set `ollama_model` in config.toml");
    // A setting of blanks counts as not set, just like a blank argument.
    expect_failure(ollama({"run", "  ", "hello"}, server.url(), "ollama_model = \" \"\n"),
                   "ollama: pass a model, or set `ollama_model` in config.toml");
    expect_failure(ollama({"run", "llama3.2"}, server.url()), "ollama: the prompt is empty");
    // The joined prompt here holds only white space, which is treated as no prompt.
    expect_failure(ollama({"run", "llama3.2", " ", "\t"}, server.url()),
                   "ollama: the prompt is empty");
    EXPECT_EQ(server.requests().size(), sent);

    response = "not json";
    auto bad = ollama({"run", "m", "p"}, server.url());
    EXPECT_EQ(bad.exit_code, 1);
    // Only the start is compared, because the parser's wording after the line number is not fixed
    // here.
    EXPECT_TRUE(
        bad.err.starts_with("Error: ollama: unexpected /api/generate response: not json\n\n"
                            "Caused by:\n    parse error at line 1"))
        << bad.err;
}

// Pads a name to 29 columns; the expected text adds one more space before the next column. The
// caller passes the code points because size() counts bytes: modèle:7b has 9 code points but 10
// bytes, and needs 20 spaces. The count must not exceed 29, or the unsigned subtraction wraps
// around.
std::string padded(const std::string& name, size_t code_points) {
    return name + std::string(29 - code_points, ' ');
}

TEST_F(OllamaCommand, DoctorReportsTheServerItsModelsAndTheProbe) {
    HttpServer server(test::ollama_replies(kVersion, kTags, kGenerate));
    const std::string base = server.url();
    // A cloud model without a remote_host is listed under ollama.com.
    const std::string entries =
        "  llama3.2:latest               local\n"
        "  " +
        padded("gpt-oss:120b-cloud", 18) +
        " CLOUD https://ollama.com:443\n"
        "  " +
        padded("qwen3-coder:480b-cloud", 22) +
        " CLOUD ollama.com\n"
        "  " +
        padded("modèle:7b", 9) + " local\n";
    // Expected at the end of the text report when the list holds a cloud model, even if a local
    // one is selected. The reports on a purely local list in a later test end without it.
    const std::string warning =
        "\nwarning       a cloud model sends the prompt to the server that serves it.\n"
        "              Nothing picks one unless `ollama_model` names it.\n";
    expect_success(ollama({"doctor"}, base + "/"),
                   "ollama        " + base +
                       ", v0.6.2\n"
                       "models        4 installed, 2 on this machine\n" +
                       entries +
                       "selected      llama3.2:latest\n"
                       "speed         30.0 tok/s, load 1.23 s, 2.50 s total for 12 tokens\n" +
                       warning);
    auto requests = server.requests();
    // Version, model list and probe, in that order, so index 2 is the probe. It must name the
    // local model.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].body, probe_body("llama3.2:latest"));

    // Keys come in alphabetical order and durations are not rounded: 1234567890 ns becomes
    // 1.23456789. The cloud model known only by its name has a null remote_host here, where the
    // text report says ollama.com.
    expect_success(
        ollama({"doctor", "--json"}, base),
        "{\"base\":\"" + base +
            R"(","local_models":2,"models":[{"name":"llama3.2:latest","remote":false,)"
            R"("remote_host":null},{"name":"gpt-oss:120b-cloud","remote":true,)"
            R"("remote_host":"https://ollama.com:443"},{"name":"qwen3-coder:480b-cloud",)"
            R"("remote":true,"remote_host":null},{"name":"modèle:7b","remote":false,)"
            R"("remote_host":null}],"selected":"llama3.2:latest","selected_error":null,)"
            R"("selected_remote_host":null,"speed":{"eval_count":12,"load_seconds":1.23456789,)"
            R"("tokens_per_second":30.0,"total_seconds":2.5},"version":"0.6.2"})"
            "\n");

    // The configured model is preferred; the argument, even blank, over it.
    expect_success(ollama({"doctor"}, base, "ollama_model = \"modèle:7b\"\n"),
                   "ollama        " + base +
                       ", v0.6.2\n"
                       "models        4 installed, 2 on this machine\n" +
                       entries +
                       "selected      modèle:7b\n"
                       "speed         30.0 tok/s, load 1.23 s, 2.50 s total for 12 tokens\n" +
                       warning);
    // The server has recorded several runs by now, so the latest probe is the last request.
    EXPECT_EQ(server.requests().back().body, probe_body("modèle:7b"));
    // Differs from ollama run, where a blank model falls back to the configured one. Here it sets
    // the configured model aside and the doctor makes its own choice.
    auto blank = ollama({"doctor", " ", "--json"}, base, "ollama_model = \"modèle:7b\"\n");
    EXPECT_NE(blank.out.find(R"("selected":"llama3.2:latest")"), std::string::npos) << blank.out;
}

// For the doctor a missing server is a finding and not a failure, so the exit code stays 0 and the
// report goes to standard output.
TEST_F(OllamaCommand, DoctorWithoutAServer) {
    HttpServer gone([](const HttpRequest&) { return HttpReply{.hang = true}; });
    // A server that never answers and one that is not there give the same report.
    const std::string refused_url = "http://127.0.0.1:1";
    // curl names how long the refused attempt took; that figure varies.
    auto without_time = [](std::string out) {
        // For example, after 3 ms becomes after 0 ms, so the rest can be compared exactly.
        return std::regex_replace(out, std::regex(" after [0-9]+ ms"), " after 0 ms");
    };
    auto text = ollama({"doctor"}, refused_url + "/");
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_EQ(without_time(text.out),
              "ollama        http://127.0.0.1:1\n"
              "              none: ollama: /api/version failed: curl: (7) Failed to connect to "
              "127.0.0.1 port 1 after 0 ms: Couldn't connect to server\n"
              "              start it with `ollama serve`\n");
    // Without a server the JSON object has just base and error; the members of a full report are
    // left out.
    auto json = ollama({"doctor", "--json"}, refused_url);
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(without_time(json.out),
              R"({"base":"http://127.0.0.1:1","error":"ollama: /api/version failed: curl: (7) )"
              R"(Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server"})"
              "\n");

    // One second keeps the test short. 28 is curl's exit code for a time-out, and the elapsed time
    // that follows varies, so only the beginning is compared.
    auto hung = ollama({"doctor"}, gone.url(), "ollama_timeout_seconds = 1\n");
    EXPECT_EQ(hung.exit_code, 0);
    EXPECT_TRUE(hung.out.starts_with("ollama        " + gone.url() +
                                     "\n              none: ollama: /api/version failed: curl: "
                                     "(28) Operation timed out after "))
        << hung.out;
    // The doctor gives up after the version request and does not go on to ask for the models.
    EXPECT_EQ(gone.requests().size(), 1u);
}

TEST_F(OllamaCommand, DoctorWhenNoModelCanBeMeasured) {
    std::string generate = kGenerate;
    int status = 200;
    std::string tags = kCloudTags;
    // The three captured variables are changed between runs to lead the doctor into another case.
    // Status applies to the probe alone, since the two paths tested first return 200 regardless.
    HttpServer server([&](const HttpRequest& request) {
        if (request.target == "/api/version") {
            return HttpReply{200, kVersion};
        }
        if (request.target == "/api/tags") {
            return HttpReply{200, tags};
        }
        return HttpReply{status, generate};
    });
    const std::string head = "ollama        " + server.url() + ", v0.6.2\n";
    const std::string cloud_entries =
        "models        2 installed, 0 on this machine\n"
        "  gpt-oss:120b                  CLOUD https://relay.example:443\n"
        "  kimi-k2:1t-cloud              CLOUD ollama.com\n";
    const std::string warning =
        "\nwarning       a cloud model sends the prompt to the server that serves it.\n"
        "              Nothing picks one unless `ollama_model` names it.\n";

    // With neither a setting nor an argument the doctor leaves the selection empty rather than
    // picking a cloud model.
    expect_success(ollama({"doctor"}, server.url()),
                   head + cloud_entries +
                       "selected      none: every installed model is served from "
                       "https://relay.example:443; none is on this machine. Run `ollama pull "
                       "<model>`, or set `ollama_model` to name a cloud model deliberately.\n"
                       "speed         not measured: there is no model on this machine\n" +
                       warning);
    // Naming a cloud model selects it, but it is still not measured, because the probe would send
    // a prompt off this machine.
    expect_success(ollama({"doctor"}, server.url(), "ollama_model = \"kimi-k2:1t-cloud\"\n"),
                   head + cloud_entries +
                       "selected      kimi-k2:1t-cloud (cloud, served from ollama.com)\n"
                       "speed         not measured: a cloud model, so the probe would leave this "
                       "machine\n" +
                       warning);
    expect_success(
        ollama({"doctor", "--json", "gpt-oss:120b"}, server.url()),
        "{\"base\":\"" + server.url() +
            R"(","local_models":0,"models":[{"name":"gpt-oss:120b","remote":true,)"
            R"("remote_host":"https://relay.example:443"},{"name":"kimi-k2:1t-cloud",)"
            R"("remote":true,"remote_host":null}],"selected":"gpt-oss:120b",)"
            R"("selected_error":null,"selected_remote_host":"https://relay.example:443",)"
            R"("speed":null,"version":"0.6.2"})"
            "\n");
    // Must stay ahead of the switch to a local model below, since later runs do send probes to
    // this path.
    for (const auto& request : server.requests()) {
        EXPECT_NE(request.target, "/api/generate") << "a cloud model was probed";
    }

    tags = R"({"models":[{"name":"llama3.2:latest"}]})";
    const std::string local =
        "models        1 installed, 1 on this machine\n"
        "  llama3.2:latest               local\n";
    // A named model that is not installed is not replaced by the installed one.
    expect_success(ollama({"doctor", "llama3.3"}, server.url()),
                   head + local +
                       "selected      none: llama3.3 is not installed on the local server\n"
                       "speed         not measured: there is no model on this machine\n");
    // In JSON the reason moves to selected_error, and selected is null.
    expect_success(ollama({"doctor", "--json", "llama3.3"}, server.url()),
                   "{\"base\":\"" + server.url() +
                       R"(","local_models":1,"models":[{"name":"llama3.2:latest","remote":false,)"
                       R"("remote_host":null}],"selected":null,)"
                       R"("selected_error":"llama3.3 is not installed on the local server",)"
                       R"("selected_remote_host":null,"speed":null,"version":"0.6.2"})"
                       "\n");

    // A failed probe costs only the speed line; the selection stands and the exit code is still 0.
    status = 500;
    expect_success(ollama({"doctor"}, server.url()),
                   head + local +
                       "selected      llama3.2:latest\n"
                       "speed         not measured: the server did not answer the probe\n");
    // The status has to go back to 200, or the bad body set next would not be what fails. Text
    // after the JSON object makes the reply invalid, which is reported like a missing answer.
    status = 200;
    generate = "{\"response\":\"ok\"} trailing";
    expect_success(ollama({"doctor"}, server.url()),
                   head + local +
                       "selected      llama3.2:latest\n"
                       "speed         not measured: the server did not answer the probe\n");

    // With a zero eval_duration there is no rate to compute, so the speed reads unmeasured while
    // load and total are still shown: 500000000 ns is 0.50 s.
    generate = R"({"response":"","eval_count":0,"eval_duration":0,"load_duration":500000000,)"
               R"("total_duration":1250000000})";
    expect_success(ollama({"doctor"}, server.url()),
                   head + local +
                       "selected      llama3.2:latest\n"
                       "speed         unmeasured, load 0.50 s, 1.25 s total for 0 tokens\n");
    auto json = ollama({"doctor", "--json"}, server.url());
    EXPECT_NE(json.out.find(R"("speed":{"eval_count":0,"load_seconds":0.5,)"
                            R"("tokens_per_second":null,"total_seconds":1.25})"),
              std::string::npos)
        << json.out;
}

// Unlike an unreachable server, one that answers the version request and then sends a bad model
// list makes the doctor fail, with no partial report.
TEST_F(OllamaCommand, DoctorFailsWhenTheModelListFails) {
    HttpServer server([](const HttpRequest& request) {
        if (request.target == "/api/version") {
            return HttpReply{200, kVersion};
        }
        // The second model has two name members with different values. The reply is rejected
        // rather than one of them being chosen silently.
        return HttpReply{200, R"({"models":[{"name":"a"},{"name":"a","name":"b"}]})"};
    });
    auto result = ollama({"doctor"}, server.url());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Error: ollama: unexpected /api/tags response: "
              R"({"models":[{"name":"a"},{"name":"a","name":"b"}]})"
              "\n\nCaused by:\n    duplicate member \"name\"\n");
}

// By default curl obeys proxy variables and a .curlrc in the home folder. This test sets both, and
// the request must still go straight to the server.
TEST_F(OllamaCommand, VersionIgnoresProxiesAndCurlConfiguration) {
    // Answers with a version of its own, so a request sent through the proxy would also show in
    // the printed result.
    HttpServer proxy([](const HttpRequest&) { return HttpReply{200, R"({"version":"proxy"})"}; });
    HttpServer server(test::ollama_replies(kVersion, "{}", "{}"));
    fs::path stolen = dir / "stolen";
    // The output option would make curl write the reply to a file, leaving the program nothing to
    // read.
    test::write_text(dir / "home" / ".curlrc",
                     "proxy = \"" + proxy.url() + "\"\noutput = \"" + stolen.string() + "\"\n");
    // The no_proxy entries carry no value, because an exemption for the local address there would
    // itself keep curl off the proxy and the test would prove nothing.
    auto result = ollama({"version"}, server.url(), "",
                         {{"http_proxy", proxy.url()},
                          {"ALL_PROXY", proxy.url()},
                          {"no_proxy", std::nullopt},
                          {"NO_PROXY", std::nullopt}});
    expect_success(result, "0.6.2\n");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(proxy.connections(), 0);
    EXPECT_FALSE(fs::exists(stolen));
}

}  // namespace
}  // namespace parlow
