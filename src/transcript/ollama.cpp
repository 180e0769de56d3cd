/*
 * Sends requests to an Ollama server by running curl and turns the JSON answers into values. Each
 * ollama_ request function passes through run_curl, which returns the answer only after its size,
 * curl's exit and its UTF-8 have been checked, and then through read_answer, which adds the path
 * and the text to a parser's failure. The functions after them judge entries and URLs without any
 * request. They keep no state between calls, and ollama_url_is_local is not called here, so a
 * caller that wants only local servers must ask it before sending.
 */
#include "transcript/ollama.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/json_write.hpp"
#include "core/process.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace parlow {
namespace {

// "--fail" turns an HTTP error status into a failing exit, which run_curl relies on to tell an
// error page from an answer. "--silent" with "--show-error" drops the progress meter but keeps the
// error text that exit_detail quotes.
std::vector<std::string> curl_arguments(const OllamaClient& client, const std::string& url,
                                        bool with_body) {
    // "-q" must come first to keep curl from reading a .curlrc; "--noproxy"
    // keeps proxy variables from carrying a local prompt to another host.
    std::vector<std::string> argv = {"curl",
                                     "-q",
                                     "--silent",
                                     "--show-error",
                                     "--fail",
                                     "--connect-timeout",
                                     "2",
                                     "--max-time",
                                     std::to_string(client.timeout_seconds),
                                     "--noproxy",
                                     "*"};
    if (with_body) {
        // "-d" makes the request a POST and "@-" takes its body from standard input, so a long
        // prompt never has to fit on the command line. Without the header curl would label the
        // body as form data.
        argv.insert(argv.end(), {"-H", "Content-Type: application/json", "-d", "@-"});
    }
    argv.push_back(url);
    return argv;
}

// Prefers curl's own words; the signal or exit code is named only when standard error is blank.
std::string exit_detail(const ProcessResult& result) {
    std::string err = lossy_utf8(result.err);
    std::string_view detail = trim(err);
    if (!detail.empty()) {
        return std::string(detail);
    }
    if (result.term_signal != 0) {
        return fmt::format("curl exited with signal: {}", result.term_signal);
    }
    return fmt::format("curl exited with exit code: {}", result.exit_code);
}

// "4 MiB" for a whole number of MiB, else the bytes.
std::string byte_size(size_t bytes) {
    // 4194304 gives "4 MiB" and 1500 gives "1500 bytes".
    constexpr size_t kMiB = size_t{1} << 20;
    return bytes % kMiB == 0 ? fmt::format("{} MiB", bytes / kMiB) : fmt::format("{} bytes", bytes);
}

// Reads one answer; a failure quotes the whole answer above the reader's complaint.
template <class T>
Result<T> read_answer(std::string_view path, const std::string& text,
                      Result<T> (*reader)(std::string_view)) {
    auto value = reader(text);
    if (!value) {
        return fail(std::move(value.error())
                        .context(fmt::format("ollama: unexpected {} response: {}", path, text)));
    }
    return value;
}

// A null remote_host is read as a missing one, because is_cloud_model takes any present value as
// the sign of a relayed model.
Result<Entry> read_entry(const json::Value& item) {
    Entry entry;
    entry.name = PV_TRY(item.required<std::string>("name"));
    entry.remote_host = PV_TRY(item.optional<std::string>("remote_host", json::NullIs::Absent));
    return entry;
}

}  // namespace

Result<std::string> run_curl(const OllamaClient& client, std::string_view path,
                             std::optional<std::string_view> body) {
    std::string url = client.base_url + std::string(path);
    ProcessOptions options;
    options.argv = curl_arguments(client, url, body.has_value());
    if (body) {
        options.stdin_data = std::string(*body);
    }
    if (client.max_answer_bytes != 0) {
        // The extra byte tells a full answer from one that is too long: with a limit of 10 the
        // runner may keep 11, so 10 bytes pass and 11 are refused below.
        options.max_output = client.max_answer_bytes + 1;
    }
    auto result = run_process(options);
    if (!result) {
        // The runner words its own step; ours names curl and the URL above
        // the system's reason.
        const Error& error = result.error();
        // This depends on the runner's wording: an outermost message that begins "wait for " means
        // curl had started, and any other is reported as a failed start.
        std::string step = error.outermost().starts_with("wait for ") ? "wait for" : "start";
        return fail(
            Error(error.chain().back()).context(fmt::format("ollama: {} curl for {}", step, url)));
    }
    // Tested before the exit status, so an oversized answer is reported by its size even if curl
    // also failed.
    if (options.max_output && result->out.size() >= *options.max_output) {
        return fail(fmt::format("ollama: {} failed: the answer is larger than {}", path,
                                byte_size(client.max_answer_bytes)));
    }
    if (!result->success()) {
        return fail(fmt::format("ollama: {} failed: {}", path, exit_detail(*result)));
    }
    // The length of the valid prefix is also the offset of the first bad byte, which the message
    // gives.
    if (size_t valid = utf8_valid_up_to(result->out); valid != result->out.size()) {
        return fail(Error(fmt::format("invalid UTF-8 at byte {}", valid))
                        .context("ollama: response was not UTF-8"));
    }
    return std::move(result->out);
}

Result<std::string> generate_request_body(std::string_view model, std::string_view prompt,
                                          AnswerFormat format) {
    if (!is_valid_utf8(model) || !is_valid_utf8(prompt)) {
        // When both texts are invalid, the model name is the one reported.
        const char* what = is_valid_utf8(model) ? "the prompt" : "the model name";
        return fail(Error(fmt::format("{} is not valid UTF-8", what))
                        .context("ollama: encode /api/generate request"));
    }
    // With "stream" false the server answers with one JSON object instead of a series of them, as
    // parse_generation needs: it parses the whole text as a single document.
    JsonWriter body;
    body.begin_object()
        .key("model")
        .string(model)
        .key("prompt")
        .string(prompt)
        .key("stream")
        .boolean(false);
    if (format == AnswerFormat::Json) {
        body.key("format").string("json");
    }
    body.end_object();
    return body.take();
}

// Missing fields are not failures: "{}" gives an empty response and zero counters, so a caller
// must check for zero before dividing by a duration.
Result<Generation> parse_generation(std::string_view text) {
    json::Value value = PV_TRY(json::parse(text));
    Generation out;
    out.response = PV_TRY(value.optional<std::string>("response")).value_or("");
    out.eval_count = PV_TRY(value.optional<uint64_t>("eval_count")).value_or(0);
    out.eval_duration = PV_TRY(value.optional<uint64_t>("eval_duration")).value_or(0);
    out.load_duration = PV_TRY(value.optional<uint64_t>("load_duration")).value_or(0);
    out.total_duration = PV_TRY(value.optional<uint64_t>("total_duration")).value_or(0);
    return out;
}

Result<std::vector<Entry>> parse_tags(std::string_view text) {
    json::Value value = PV_TRY(json::parse(text));
    auto models = PV_TRY(value.optional<std::span<const json::Value>>("models"));
    std::vector<Entry> entries;
    // A missing "models" gives an empty list. One bad entry refuses the whole answer, and the
    // index tells which: the second is "models[1]".
    for (size_t i = 0; models && i < models->size(); ++i) {
        auto entry = read_entry((*models)[i]);
        if (!entry) {
            return fail(json::within(fmt::format("models[{}]", i), entry.error()));
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

Result<std::string> parse_version(std::string_view text) {
    json::Value value = PV_TRY(json::parse(text));
    return value.required<std::string>("version");
}

Result<Generation> ollama_generate(const OllamaClient& client, std::string_view model,
                                   std::string_view prompt) {
    std::string body = PV_TRY(generate_request_body(model, prompt));
    std::string answer = PV_TRY(run_curl(client, "/api/generate", body));
    return read_answer<Generation>("/api/generate", answer, parse_generation);
}

Result<std::vector<Entry>> ollama_tags(const OllamaClient& client) {
    std::string answer = PV_TRY(run_curl(client, "/api/tags", std::nullopt));
    return read_answer<std::vector<Entry>>("/api/tags", answer, parse_tags);
}

// Keeps the server's order and includes cloud models; is_cloud_model needs the full entries of
// ollama_tags.
Result<std::vector<std::string>> list_ollama_models(const OllamaClient& client) {
    std::vector<Entry> entries = PV_TRY(ollama_tags(client));
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto& entry : entries) {
        names.push_back(std::move(entry.name));
    }
    return names;
}

Result<std::string> ollama_version(const OllamaClient& client) {
    std::string answer = PV_TRY(run_curl(client, "/api/version", std::nullopt));
    return read_answer<std::string>("/api/version", answer, parse_version);
}

bool is_cloud_model(const Entry& entry) {
    return entry.remote_host.has_value() || entry.name.ends_with(":cloud") ||
           entry.name.find("-cloud") != std::string::npos;
}

// The view may point into the entry, so it must not outlive it. The entry is not tested for being
// a cloud model.
std::string_view cloud_host(const Entry& entry) {
    return entry.remote_host ? std::string_view(*entry.remote_host) : kOllamaCloudHost;
}

bool ollama_url_is_local(std::string_view url) {
    if (url.size() <= 6) {
        return false;
    }
    std::string_view rest;
    if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else if (url.starts_with("https://")) {
        rest = url.substr(8);
    } else {
        return false;
    }
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) {
        return false;
    }
    auto all_digits = [](std::string_view text) {
        return text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::string_view host;
    // An IPv6 address holds colons itself, so the brackets mark the host: "[::1]:11434" gives
    // "::1" and then ":11434". An unclosed or empty pair is refused, as is anything but a port
    // after it.
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1) {
            return false;
        }
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !(after.starts_with(':') && all_digits(after.substr(1)))) {
            return false;
        }
    } else {
        // Everything after the first colon must be digits, so a bare "::1" without brackets fails
        // here. An empty port passes, as in "localhost:".
        size_t colon = authority.find(':');
        if (colon != std::string_view::npos && !all_digits(authority.substr(colon + 1))) {
            return false;
        }
        host = authority.substr(0, colon);
    }
    return host == "::1" || host == "127.0.0.1" || host == "localhost";
}

Result<std::string> choose_ollama_model(const std::vector<Entry>& entries,
                                        std::string_view wanted) {
    wanted = trim(wanted);
    if (entries.empty()) {
        return fail("no models installed; run `ollama pull <model>`");
    }
    if (!wanted.empty()) {
        for (const auto& entry : entries) {
            // The match is exact, tag included, and a wanted name that is not found fails instead
            // of falling back to another model.
            if (entry.name == wanted) {
                return std::string(wanted);
            }
        }
        return fail(fmt::format("{} is not installed on the local server", wanted));
    }
    for (const auto& entry : entries) {
        if (!is_cloud_model(entry)) {
            return entry.name;
        }
    }
    // Getting here means that each entry is a cloud model. The early return for an empty list
    // keeps front() valid; only the first entry's host is named.
    return fail(fmt::format(
        "every installed model is served from {}; none is on this machine. Run `ollama pull "
        "<model>`, or set `ollama_model` to name a cloud model deliberately.",
        cloud_host(entries.front())));
}

}  // namespace parlow
