#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

// Client of a local Ollama server: one curl run per request, the answers read
// strictly, and the policies that keep prompts on this machine.
namespace parlow {

struct OllamaClient {
    // Trimmed, without a trailing "/"; the request URL is this plus the path.
    std::string base_url;
    // The limit for a whole request (curl's --max-time; 0 means none).
    uint64_t timeout_seconds = 30;
    // An answer longer than this many bytes is cut off and refused (0: no limit).
    size_t max_answer_bytes = 0;
};

// One installed model as /api/tags lists it.
struct Entry {
    std::string name;
    // Set for a model the server only relays from another host.
    std::optional<std::string> remote_host;

    bool operator==(const Entry&) const = default;
};

// The answer of /api/generate; the counters are the server's, unchanged
// (durations in nanoseconds).
struct Generation {
    std::string response;
    uint64_t eval_count = 0;
    uint64_t eval_duration = 0;
    uint64_t load_duration = 0;
    uint64_t total_duration = 0;

    bool operator==(const Generation&) const = default;
};

// The host that serves the vendor's cloud models, named when an entry gives none.
inline constexpr std::string_view kOllamaCloudHost = "ollama.com";

// Runs curl for base_url + path: a GET without a body, a POST of the body
// (given on curl's standard input) with one. Proxies and curl's own
// configuration files are ignored, so a request never leaves for another host.
Result<std::string> run_curl(const OllamaClient& client, std::string_view path,
                             std::optional<std::string_view> body);

Result<Generation> ollama_generate(const OllamaClient& client, std::string_view model,
                                   std::string_view prompt);
Result<std::vector<Entry>> ollama_tags(const OllamaClient& client);
Result<std::vector<std::string>> list_ollama_models(const OllamaClient& client);
Result<std::string> ollama_version(const OllamaClient& client);

// What a generate request asks the model to answer in.
enum class AnswerFormat { Text, Json };

// The body of a generate request: {"model":...,"prompt":...,"stream":false},
// with "format":"json" when a JSON answer is asked for.
Result<std::string> generate_request_body(std::string_view model, std::string_view prompt,
                                          AnswerFormat format = AnswerFormat::Text);

// The readers of the three answers; failures are the JSON reader's complaint.
Result<Generation> parse_generation(std::string_view text);
Result<std::vector<Entry>> parse_tags(std::string_view text);
Result<std::string> parse_version(std::string_view text);

// Served from elsewhere: a remote_host, a name ending in ":cloud" or holding "-cloud".
bool is_cloud_model(const Entry& entry);

// The host that serves a cloud entry: its remote_host, else the vendor's.
std::string_view cloud_host(const Entry& entry);

// True only for http(s) URLs whose host is literally localhost, 127.0.0.1 or
// [::1], with an optional numeric port. No name is resolved.
bool ollama_url_is_local(std::string_view url);

// The wanted model when it is installed, else (with none wanted) the first
// model on this machine; a cloud model is used only when named.
Result<std::string> choose_ollama_model(const std::vector<Entry>& entries, std::string_view wanted);

}  // namespace parlow
