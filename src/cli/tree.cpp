/*
 * Builds the command tree as plain data and offers two small helpers on it. The local builder
 * functions each fix the fields that follow from an argument's form or a command's kind, so an
 * entry in the tree states only what differs. cli_command nests their results into the root,
 * Command::find steps down one level by name, and value_name derives the word shown for an
 * argument.
 */
#include "cli/tree.hpp"

namespace parlow::cli {
namespace {

// The braces fill Arg by position, here and in the builders below, so the values must follow the
// order in which Arg declares its members.
Arg positional(std::string_view id, ValueType type, bool required, std::string_view help) {
    return {id, ArgForm::Positional, type, required, std::nullopt, help};
}

// Never required: with no default given, as for "search" or "device", the option may simply be
// absent.
Arg option(std::string_view id, ValueType type, std::optional<std::string_view> default_value,
           std::string_view help = {}) {
    return {id, ArgForm::Option, type, false, default_value, help};
}

// A flag carries no default, and its value type is the matching Flag.
Arg flag(std::string_view id, std::string_view help = {}) {
    return {id, ArgForm::Flag, ValueType::Flag, false, std::nullopt, help};
}

// Lists hold text and are never marked required, so a command that takes one has to cope with no
// words at all, as run_text does with its empty phrase.
Arg list(std::string_view id, std::string_view help) {
    return {id, ArgForm::List, ValueType::Text, false, std::nullopt, help};
}

// A command without subcommands, so nothing further has to follow it on the command line.
Command leaf(std::string_view name, std::string_view about, std::vector<Arg> args = {}) {
    return {name, about, std::move(args), {}, std::nullopt};
}

// A command that takes no arguments of its own: one of its subcommands has to be named.
Command group(std::string_view name, std::string_view about, std::vector<Command> subcommands) {
    return {name, about, {}, std::move(subcommands), std::nullopt};
}

}  // namespace

// Looks at direct children only and wants the exact name, so a path such as "model status" takes
// two calls, the second on the result of the first. Abbreviations and other letter case don't
// match.
const Command* Command::find(std::string_view sub) const {
    for (const auto& command : subcommands) {
        if (command.name == sub) {
            // Points into this command's own vector: the result is valid only while the tree lives
            // and the vector is not changed.
            return &command;
        }
    }
    return nullptr;
}

// Each call builds a new tree. The ids and value types here are a contract with the handlers:
// run_record asks for "seconds" through f32 and run_transcribe asks for "repeat" through u64, so
// renaming an argument or changing its type means changing its handler too. Names, help and
// defaults are views of string literals, which outlive any copy of the tree.
Command cli_command() {
    using enum ValueType;
    Command root = group(
        "parlow-voice",
        "Push-to-talk dictation. Speak; the transcript lands where you were typing.",
        {
            leaf("doctor", "Report what the app can see, and what is missing"),
            leaf("transcribe", "Transcribe an audio file and print the text",
                 {
                     positional("path", Path, true, "WAV file to transcribe"),
                     flag("json", "Machine-readable output with timings"),
                     option("threads", Int32, "4", "Threads for the recognizer"),
                     option("repeat", UInt64, "1",
                            "Repeat the decode and report the spread. One sample is not a latency"),
                 }),
            leaf("daemon", "Run the resident daemon in the foreground"),
            leaf("toggle", "Start or stop recording. This is what the keybind runs"),
            leaf("stream", "Start or stop dictation that pastes phrases while you speak"),
            leaf("status", "Print the daemon's state"),
            leaf("quit", "Stop the daemon"),
            leaf("log", "Show the daemon log, and where it is", {option("lines", UInt64, "40")}),
            leaf("text", "Run the cleanup and formatting rules on a phrase, and print the result",
                 {list("words", "The words, as one utterance. Quote them")}),
            leaf("history", "Show the opt-in transcript history",
                 {
                     option("limit", UInt64, "20"),
                     flag("clear", "Delete the history file"),
                     option("search", Text, std::nullopt,
                            "Only entries containing this text, case-insensitively"),
                 }),
            group(
                "ollama", "Talk to a local Ollama server. Nothing is sent off this machine",
                {
                    leaf("version", "Print the local server's version"),
                    leaf("models", "List the models the local server has installed"),
                    leaf("run", "Run one prompt and print the completion",
                         {
                             positional("model", Text, false,
                                        "Model name, e.g. `llama3.2`. Defaults to `ollama_model`"),
                             list("prompt", "The prompt, as one argument. Quote it"),
                         }),
                    leaf("doctor", "Check the server, the models, and what a completion costs here",
                         {
                             positional("model", Text, false,
                                        "Model to measure. Defaults to `ollama_model`, then one "
                                        "on disk"),
                             flag("json", "One JSON object instead of the aligned report"),
                         }),
                }),
            group(
                "model", "Inspect, verify or fetch the speech model",
                {
                    leaf(
                        "status", "Show the package, its files and where it lives",
                        {flag("streaming", "Show the streaming model instead of the batch model")}),
                    leaf("verify", "Hash every file and report a corrupt one", {flag("streaming")}),
                    leaf("download", "Fetch what is missing, resuming partial files",
                         {flag("streaming")}),
                }),
            leaf("record", "Capture from the microphone and write a WAV",
                 {
                     positional("out", Path, true, "Where to write the recording"),
                     option("seconds", Float32, "5", "How long to capture"),
                     option("device", Text, std::nullopt,
                            "Input device name fragment; defaults to the host default"),
                 }),
        });
    // Set after building because the group builder leaves the version empty, which is right for
    // every other command.
    root.version = PARLOW_VERSION;
    return root;
}

std::string value_name(const Arg& arg) {
    std::string name(arg.id);
    for (char& c : name) {
        // Only ASCII letters change, whatever the locale; digits, hyphens and underscores stay, so
        // "seconds" becomes "SECONDS".
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return name;
}

}  // namespace parlow::cli
