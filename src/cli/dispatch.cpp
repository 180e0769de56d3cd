/*
 * Turns the words of a command line into a handler call and a process status. The parser yields a
 * path of subcommand names and their values; the path is joined with spaces and looked up in
 * `kRoutes`. A failure that a handler returns is printed here, so handlers need not report it
 * themselves.
 */
#include "cli/dispatch.hpp"

#include <cstdio>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/parser.hpp"
#include "cli/tree.hpp"

namespace parlow::cli {
namespace {

struct Route {
    std::string_view path;
    Handler handler;
};

// A path must equal the command names joined by single spaces. The first match wins, but the paths
// are distinct, so row order does not matter.
constexpr Route kRoutes[] = {
    {"doctor", run_doctor},
    {"transcribe", run_transcribe},
    {"daemon", run_daemon_command},
    {"toggle", run_toggle},
    {"stream", run_stream},
    {"status", run_status},
    {"quit", run_quit},
    {"log", run_log},
    {"text", run_text},
    {"history", run_history},
    {"ollama version", run_ollama_version},
    {"ollama models", run_ollama_models},
    {"ollama run", run_ollama_run},
    {"ollama doctor", run_ollama_doctor},
    {"model status", run_model_status},
    {"model verify", run_model_verify},
    {"model download", run_model_download},
    {"record", run_record},
};

void write_err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

std::optional<Handler> find_handler(std::string_view path) {
    for (const auto& route : kRoutes) {
        if (route.path == path) {
            return route.handler;
        }
    }
    return std::nullopt;
}

int run_command_line(std::span<const std::string> words) {
    Command root = cli_command();
    auto parsed = parse_command_line(root, words);
    if (!parsed) {
        if (parsed.error().to_stdout()) {
            print_text(parsed.error().text);
        } else {
            write_err(parsed.error().text);
        }
        return parsed.error().status;
    }
    std::string path;
    std::string invocation(root.name);
    // For "model status" the loop below leaves `path` as "model status", `parent` at `model`, and
    // `invocation` as the root name followed by "model". The last word is kept out of the latter
    // two because they describe the command under which an unrouted word was given.
    const Command* parent = &root;
    for (size_t i = 0; i < parsed->path.size(); ++i) {
        if (i > 0) {
            path += " ";
        }
        path += parsed->path[i];
        if (i + 1 < parsed->path.size()) {
            invocation += " " + parsed->path[i];
            parent = parent->find(parsed->path[i]);
        }
    }
    auto handler = find_handler(path);
    if (!handler) {
        auto rejection = usage_error(
            *parent, invocation, "the subcommand '" + parsed->path.back() + "' wasn't recognized");
        write_err(rejection.text);
        return rejection.status;
    }
    auto outcome = (*handler)(parsed->args);
    if (!outcome) {
        // Flushed first so that output the handler has already printed appears before the error
        // when both streams share a terminal or file.
        std::fflush(stdout);
        write_err("Error: " + outcome.error().format_full() + "\n");
        return 1;
    }
    return 0;
}

}  // namespace parlow::cli
