/*
 * Checks how command lines are turned into typed arguments, using the program's real command tree
 * and without running a handler. Small helpers parse a list of words and return either the
 * arguments or the exit status with the first message line. The tests move from single values to
 * whole command lines, then to rejections and help text. The last one walks the tree and makes
 * sure that its commands have handlers and that default values parse as their own type.
 */
#include "cli/parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "cli/dispatch.hpp"

namespace parlow::cli {
namespace {

// The words exclude the program name, so an empty list means the program was started without
// arguments. The tree is static, so it is built once and outlives the results.
std::expected<Parsed, ParseExit> parse(std::vector<std::string> words) {
    static const Command root = cli_command();
    return parse_command_line(root, words);
}

// Returns a value, so it cannot use ASSERT, which needs a void function. After a failure the test
// goes on with empty arguments.
Args parse_ok(std::vector<std::string> words) {
    auto parsed = parse(words);
    // The streamed text is evaluated only when the check fails, which is also the only time there
    // is an error to read.
    EXPECT_TRUE(parsed) << parsed.error().text;
    return parsed ? parsed->args : Args{};
}

// The status and the message line of a command line that does not run a handler.
std::pair<int, std::string> stopped(std::vector<std::string> words) {
    auto parsed = parse(words);
    EXPECT_FALSE(parsed);
    if (parsed) {
        // No case expects a status of -1, so the comparisons in the caller fail too.
        return {-1, ""};
    }
    const auto& text = parsed.error().text;
    // Without a newline, find returns npos and substr yields the whole text.
    return {parsed.error().status, text.substr(0, text.find('\n'))};
}

TEST(ParseValue, NumbersAreDecimalAndWithinTheirType) {
    using enum ValueType;
    struct Case {
        ValueType type;
        const char* text;
        std::optional<Value> value;  // nothing: rejected
    };
    // The integer cases sit on both sides of each limit: 2147483647 fits and 2147483648 does not.
    // A leading zero does not mean octal, so 010 is ten. For unsigned numbers a minus sign is
    // refused even in -0. 1e39 is above the largest 32-bit float, about 3.4e38, and is rejected
    // rather than turned into infinity. Text must be valid UTF-8, but a path keeps its bytes,
    // since a file name may hold others.
    const Case cases[] = {
        {Int32, "4", int32_t{4}},
        {Int32, "-2147483648", int32_t{-2147483648}},
        {Int32, "+2147483647", int32_t{2147483647}},
        {Int32, "2147483648", std::nullopt},
        {Int32, "-2147483649", std::nullopt},
        {Int32, "010", int32_t{10}},
        {Int32, "0x10", std::nullopt},
        {Int32, "1.5", std::nullopt},
        {Int32, " 1", std::nullopt},
        {Int32, "-", std::nullopt},
        {Int32, "", std::nullopt},
        {UInt64, "+7", uint64_t{7}},
        {UInt64, "18446744073709551615", uint64_t{18446744073709551615ull}},
        {UInt64, "18446744073709551616", std::nullopt},
        {UInt64, "99999999999999999999999999", std::nullopt},
        {UInt64, "-1", std::nullopt},
        {UInt64, "-0", std::nullopt},
        {UInt64, "1.5", std::nullopt},
        {UInt64, "0o7", std::nullopt},
        {UInt64, "1e3", std::nullopt},
        {Float32, "5", 5.0f},
        {Float32, "-2.5", -2.5f},
        {Float32, "+.5", 0.5f},
        {Float32, "3.", 3.0f},
        {Float32, "1e3", 1000.0f},
        {Float32, "2.5E-1", 0.25f},
        {Float32, "1e39", std::nullopt},
        {Float32, "0x1p3", std::nullopt},
        {Float32, "inf", std::nullopt},
        {Float32, "nan", std::nullopt},
        {Float32, ".", std::nullopt},
        {Float32, "1e", std::nullopt},
        {Float32, "5s", std::nullopt},
        {Text, "h\xc3\xa9llo", std::string("h\xc3\xa9llo")},
        {Text, "bad \xff", std::nullopt},
        {Path, "bad \xff.wav", std::string("bad \xff.wav")},
    };
    for (const auto& c : cases) {
        auto value = parse_value(c.type, c.text);
        if (c.value) {
            // Has to stop the test on failure, because the next line dereferences the value.
            ASSERT_TRUE(value) << c.text << ": " << value.error();
            EXPECT_EQ(*value, *c.value) << c.text;
        } else {
            EXPECT_FALSE(value) << c.text;
        }
    }
}

// Options with a default can be read without asking first; those without one, such as device and
// search, must be checked with has.
TEST(Parse, DefaultsFillWhatWasNotGiven) {
    Args transcribe = parse_ok({"transcribe", "a.wav"});
    EXPECT_EQ(transcribe.text("path"), "a.wav");
    EXPECT_FALSE(transcribe.flag("json"));
    EXPECT_EQ(transcribe.i32("threads"), 4);
    EXPECT_EQ(transcribe.u64("repeat"), 1u);

    Args record = parse_ok({"record", "mic.wav"});
    EXPECT_EQ(record.f32("seconds"), 5.0f);
    EXPECT_FALSE(record.has("device"));

    Args history = parse_ok({"history"});
    EXPECT_EQ(history.u64("limit"), 20u);
    EXPECT_FALSE(history.has("search"));
    EXPECT_EQ(parse_ok({"log"}).u64("lines"), 40u);
    EXPECT_TRUE(parse_ok({"text"}).list("words").empty());
    // A list counts as present even when no word was given, so has cannot tell whether it is
    // empty.
    EXPECT_TRUE(parse_ok({"text"}).has("words"));
}

TEST(Parse, ValuesAttachedOrSeparate) {
    // The negative number needs the equals sign: as a separate word, -3 would look like an option
    // and --threads would lack its value. Options may also come before the path.
    Args args = parse_ok({"transcribe", "--threads=-3", "--json", "--repeat", "+5", "x.wav"});
    EXPECT_EQ(args.i32("threads"), -3);
    EXPECT_TRUE(args.flag("json"));
    EXPECT_EQ(args.u64("repeat"), 5u);
    EXPECT_EQ(args.text("path"), "x.wav");

    // After an equals sign the text is taken as it is, even if it looks like an option.
    EXPECT_EQ(parse_ok({"history", "--search=--x"}).text("search"), "--x");
    // A lone dash is an ordinary value, not the start of an option.
    EXPECT_EQ(parse_ok({"history", "--search", "-"}).text("search"), "-");
    // An empty value after the equals sign is a given value, not a missing one.
    EXPECT_EQ(parse_ok({"history", "--search="}).text("search"), "");
    EXPECT_EQ(parse_ok({"record", "--seconds=-1", "o.wav"}).f32("seconds"), -1.0f);
}

TEST(Parse, ListsAndTheSeparator) {
    EXPECT_EQ(parse_ok({"text", "full", "stop", "now"}).list("words"),
              (std::vector<std::string>{"full", "stop", "now"}));
    // The first -- ends the options and is dropped. What follows is plain words, so --help does
    // not ask for help and the second -- is kept.
    EXPECT_EQ(parse_ok({"text", "--", "-5", "--help", "--"}).list("words"),
              (std::vector<std::string>{"-5", "--help", "--"}));

    // The first word fills model and the rest go to prompt.
    Args run = parse_ok({"ollama", "run", "llama3.2", "why", "is", "the", "sky", "blue"});
    EXPECT_EQ(run.text("model"), "llama3.2");
    EXPECT_EQ(run.list("prompt"), (std::vector<std::string>{"why", "is", "the", "sky", "blue"}));
    // A single word is taken as the model even if it was meant as the prompt, which is left empty.
    Args single = parse_ok({"ollama", "run", "hello"});
    EXPECT_EQ(single.text("model"), "hello");
    EXPECT_TRUE(single.list("prompt").empty());

    Args doctor = parse_ok({"ollama", "doctor", "--json"});
    // An optional single argument is absent when not given, unlike a list.
    EXPECT_FALSE(doctor.has("model"));
    EXPECT_TRUE(doctor.flag("json"));
    EXPECT_TRUE(parse_ok({"model", "verify", "--streaming"}).flag("streaming"));
}

TEST(Parse, ThePathNamesTheCommand) {
    auto parsed = parse({"model", "download", "--streaming"});
    ASSERT_TRUE(parsed);
    // The path holds the command words without the options. Joined with a space, such words form
    // the key that the last test passes to find_handler.
    EXPECT_EQ(parsed->path, (std::vector<std::string>{"model", "download"}));
}

TEST(Parse, RejectionsBeforeAnyHandler) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    // Some rules behind these cases: command names are case-sensitive; a rejected option is named
    // without its attached value; --version and -V belong to the top level only. For --lines, a
    // separate -1 is a missing value, while --lines=-1 reaches the number check and fails there.
    // Bytes that are not UTF-8 are shown as the replacement character, so the message itself stays
    // valid. A repeated option is an error; the last one does not win.
    const Case cases[] = {
        {{"dictate"}, "Error: the subcommand 'dictate' wasn't recognized"},
        {{"model", "fetch"}, "Error: the subcommand 'fetch' wasn't recognized"},
        {{"ollama", "Run"}, "Error: the subcommand 'Run' wasn't recognized"},
        {{"status", "now"}, "Error: unexpected argument 'now'"},
        {{"--bogus"}, "Error: unexpected argument '--bogus'"},
        {{"log", "--bogus=1"}, "Error: unexpected argument '--bogus'"},
        {{"status", "--version"}, "Error: unexpected argument '--version'"},
        {{"status", "-V"}, "Error: unexpected argument '-V'"},
        {{"text", "-x"}, "Error: unexpected argument '-x'"},
        {{"transcribe"}, "Error: the argument '<PATH>' is required"},
        {{"record", "--seconds", "2"}, "Error: the argument '<OUT>' is required"},
        {{"log", "--lines"}, "Error: the argument '--lines <LINES>' needs a value"},
        {{"transcribe", "--threads", "-3", "a.wav"},
         "Error: the argument '--threads <THREADS>' needs a value"},
        {{"log", "--lines", "-1"}, "Error: the argument '--lines <LINES>' needs a value"},
        {{"log", "--lines=-1"},
         "Error: invalid value '-1' for '--lines <LINES>': expected a whole number from 0 to "
         "18446744073709551615"},
        {{"transcribe", "--threads=2147483648", "a.wav"},
         "Error: invalid value '2147483648' for '--threads <THREADS>': expected a whole number "
         "from -2147483648 to 2147483647"},
        {{"transcribe", "--threads", "four", "a.wav"},
         "Error: invalid value 'four' for '--threads <THREADS>': expected a whole number from "
         "-2147483648 to 2147483647"},
        {{"transcribe", "--repeat", "1.5", "a.wav"},
         "Error: invalid value '1.5' for '--repeat <REPEAT>': expected a whole number from 0 to "
         "18446744073709551615"},
        {{"history", "--limit", "0x10"},
         "Error: invalid value '0x10' for '--limit <LIMIT>': expected a whole number from 0 to "
         "18446744073709551615"},
        {{"record", "o.wav", "--seconds", "soon"},
         "Error: invalid value 'soon' for '--seconds <SECONDS>': expected a decimal number"},
        {{"record", "o.wav", "--seconds=1e39"},
         "Error: invalid value '1e39' for '--seconds <SECONDS>': too large for a 32-bit float"},
        {{"history", "--search", "caf\xe9"},
         "Error: invalid value 'caf\xef\xbf\xbd' for '--search <SEARCH>': not valid UTF-8"},
        {{"text", "ok", "\xc3"},
         "Error: invalid value '\xef\xbf\xbd' for '[WORDS]...': not valid UTF-8"},
        {{"transcribe", "--json", "a.wav", "--json"},
         "Error: the argument '--json' was given more than once"},
        {{"history", "--limit", "1", "--limit=2"},
         "Error: the argument '--limit <LIMIT>' was given more than once"},
        {{"history", "--clear=yes"}, "Error: the flag '--clear' takes no value"},
        {{"transcribe", "a.wav", "b.wav"}, "Error: unexpected argument 'b.wav'"},
        {{"help", "model", "nothing"}, "Error: the subcommand 'nothing' wasn't recognized"},
        {{"help", "status", "now"}, "Error: the subcommand 'now' wasn't recognized"},
    };
    for (const auto& c : cases) {
        auto [status, line] = stopped(c.words);
        // Usage errors end with 2, which sets them apart from the 1 of a command that ran and
        // failed. The message is printed to tell which case broke.
        EXPECT_EQ(status, 2) << c.message;
        EXPECT_EQ(line, c.message);
    }
}

// The table above compares first lines only; here the whole text is fixed, with the usage line of
// record and not that of the program.
TEST(Parse, RejectionShowsTheUsageOfItsCommand) {
    auto parsed = parse({"record", "--device"});
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text,
              "Error: the argument '--device <DEVICE>' needs a value\n\n"
              "Usage: parlow-voice record [OPTIONS] <OUT>\n\n"
              "For more information, try 'parlow-voice record --help'.\n");
}

TEST(Parse, HelpAndVersion) {
    static const Command root = cli_command();
    // The result of find is dereferenced at once, here and in the table, so the commands named
    // must exist in the tree.
    const Command& model = *root.find("model");
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string text;
    };
    // Starting the program or a command group with nothing after it prints the same help as --help
    // but ends with 2, since nothing was asked for. The help command followed by a path gives the
    // same text as that command's --help. An argument before --help does not prevent the help. The
    // version is spelled out, so it has to change here along with the program's.
    const Case cases[] = {
        {{}, 2, help_text(root, "parlow-voice")},
        {{"--help"}, 0, help_text(root, "parlow-voice")},
        {{"help"}, 0, help_text(root, "parlow-voice")},
        {{"-V"}, 0, "parlow-voice 0.2.7\n"},
        {{"--version"}, 0, "parlow-voice 0.2.7\n"},
        {{"model"}, 2, help_text(model, "parlow-voice model")},
        {{"model", "-h"}, 0, help_text(model, "parlow-voice model")},
        {{"model", "help", "verify"},
         0,
         help_text(*model.find("verify"), "parlow-voice model verify")},
        {{"help", "ollama", "run"},
         0,
         help_text(*root.find("ollama")->find("run"), "parlow-voice ollama run")},
        {{"transcribe", "--help"},
         0,
         help_text(*root.find("transcribe"), "parlow-voice transcribe")},
        {{"text", "hello", "--help"}, 0, help_text(*root.find("text"), "parlow-voice text")},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.words);
        // Help and version also come back through the error side, with status 0, because no
        // handler is to run.
        ASSERT_FALSE(parsed) << ::testing::PrintToString(c.words);
        EXPECT_EQ(parsed.error().status, c.status) << ::testing::PrintToString(c.words);
        EXPECT_EQ(parsed.error().text, c.text) << ::testing::PrintToString(c.words);
    }
}

// The widest option sets the help column, two spaces past it: in the first text that is --threads,
// in the second --streaming. An option without help ends right after its name, with no trailing
// blanks.
TEST(HelpText, ListsArgumentsWithTheirHelpAndDefaults) {
    Command root = cli_command();
    EXPECT_EQ(help_text(*root.find("transcribe"), "parlow-voice transcribe"),
              "Transcribe an audio file and print the text\n"
              "\n"
              "Usage: parlow-voice transcribe [OPTIONS] <PATH>\n"
              "\n"
              "Arguments:\n"
              "  <PATH>  WAV file to transcribe\n"
              "\n"
              "Options:\n"
              "      --json               Machine-readable output with timings\n"
              "      --threads <THREADS>  Threads for the recognizer [default: 4]\n"
              "      --repeat <REPEAT>    Repeat the decode and report the spread. One sample "
              "is not a latency [default: 1]\n"
              "  -h, --help               Print help\n");
    EXPECT_EQ(help_text(*root.find("model")->find("verify"), "parlow-voice model verify"),
              "Hash every file and report a corrupt one\n"
              "\n"
              "Usage: parlow-voice model verify [OPTIONS]\n"
              "\n"
              "Options:\n"
              "      --streaming\n"
              "  -h, --help       Print help\n");
}

TEST(Tree, CommandsInOrderAndEveryLeafRouted) {
    Command root = cli_command();
    std::vector<std::string> names;
    for (const auto& command : root.subcommands) {
        names.emplace_back(command.name);
    }
    // Compares the order as well as the names, so a new or moved command needs a change here.
    EXPECT_EQ(names, (std::vector<std::string>{"doctor", "transcribe", "daemon", "toggle", "stream",
                                               "status", "quit", "log", "text", "history", "ollama",
                                               "model", "record"}));
    size_t leaves = 0;
    for (const auto& command : root.subcommands) {
        // The path is the command words joined with a space, such as model verify. Defaults are
        // stored as text, so each goes through the same parse_value as typed input; a default that
        // does not fit its type fails here.
        auto check = [&](const Command& leaf, const std::string& path) {
            ++leaves;
            EXPECT_TRUE(find_handler(path)) << path;
            for (const auto& arg : leaf.args) {
                if (arg.default_value) {
                    EXPECT_TRUE(parse_value(arg.type, *arg.default_value)) << path << " " << arg.id;
                }
            }
        };
        // A command with subcommands is not a leaf itself. The walk goes two levels deep, so
        // commands nested further down would need another loop.
        if (command.subcommands.empty()) {
            check(command, std::string(command.name));
        }
        for (const auto& sub : command.subcommands) {
            check(sub, std::string(command.name) + " " + std::string(sub.name));
        }
    }
    // A fixed total guards against a loop that checks nothing; adding or removing a leaf means
    // changing it.
    EXPECT_EQ(leaves, 18u);
    // A group name on its own has no handler; the parser answers it with help instead.
    EXPECT_FALSE(find_handler("model"));
}

}  // namespace
}  // namespace parlow::cli
