/*
 * Turns command-line words into a path of subcommand names and a set of typed arguments, or into a
 * text and exit status to leave with. parse_command_line walks down the command tree while the
 * current command has subcommands, then a LeafParser reads the remaining words against the leaf's
 * argument list. Values, typed or defaulted, are converted by parse_value. Help and usage texts
 * are built from the same command tables, so they follow changes made there. Help and version
 * requests travel as the unexpected result too, told apart from mistakes by status 0 instead of 2.
 */
#include "cli/parser.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "core/decimal.hpp"
#include "core/utf8.hpp"

namespace parlow::cli {
namespace {

constexpr std::string_view kHelpAbout = "Print this help, or the help of the given subcommand";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<int32_t> parse_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    auto magnitude = parse_decimal(text);
    if (!magnitude) {
        return std::nullopt;
    }
    constexpr uint64_t kMaxPositive = std::numeric_limits<int32_t>::max();
    // The negative range reaches one further: 2147483648 passes with a minus sign and fails
    // without one.
    if (*magnitude > kMaxPositive + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    // Negation happens in 64 bits because 2147483648 does not fit in int32_t before its sign is
    // applied.
    int64_t value = negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
    return static_cast<int32_t>(value);
}

std::optional<uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
    }
    return parse_decimal(text);
}

// [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits]: no hexadecimal,
// no "inf" or "nan", no white space.
bool is_decimal_number(std::string_view text) {
    size_t i = 0;
    // Consumes a run of digits at i and returns its length, so the checks below can tell an empty
    // run from a present one.
    auto digits = [&] {
        size_t start = i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
        }
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    size_t whole = digits();
    size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        fraction = digits();
    }
    // One side of the point may be empty but not both: "5." and ".5" pass, while "." and "e5"
    // fail.
    if (whole + fraction == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            return false;
        }
    }
    return i == text.size();
}

std::expected<float, std::string> parse_f32(std::string_view text) {
    if (!is_decimal_number(text)) {
        return std::unexpected("expected a decimal number");
    }
    // The syntax is checked above; this program never changes its C locale,
    // so strtof reads "." as the decimal point.
    std::string copy(text);
    char* end = nullptr;
    errno = 0;
    float value = std::strtof(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) {
        return std::unexpected("expected a decimal number");
    }
    // "1e39" is past the float range and becomes infinity; a written "inf" was already refused
    // above. A tiny number such as "1e-60" is accepted and rounds to zero.
    if (std::isinf(value)) {
        return std::unexpected("too large for a 32-bit float");
    }
    return value;
}

// Words can hold bytes that are not UTF-8, so they are made valid text before they enter a
// message.
std::string quoted(std::string_view word) {
    return "'" + lossy_utf8(word) + "'";
}

// Selects arguments matched by place. An option carries a value too, but is matched by name and so
// belongs to is_named.
bool takes_value(const Arg& arg) {
    return arg.form == ArgForm::Positional || arg.form == ArgForm::List;
}

bool is_named(const Arg& arg) {
    return arg.form == ArgForm::Option || arg.form == ArgForm::Flag;
}

// How an argument is shown in usage lines, listings and messages.
std::string display_arg(const Arg& arg) {
    std::string name = value_name(arg);
    switch (arg.form) {
        case ArgForm::Positional:
            return arg.required ? "<" + name + ">" : "[" + name + "]";
        case ArgForm::List:
            return "[" + name + "]...";
        case ArgForm::Option:
            return "--" + std::string(arg.id) + " <" + name + ">";
        case ArgForm::Flag:
            return "--" + std::string(arg.id);
    }
    return name;
}

std::string usage_line(const Command& command, std::string_view invocation) {
    std::string line = "Usage: " + std::string(invocation);
    // A group shows just its placeholder, because parse_command_line never reads the args of a
    // command that has subcommands.
    if (!command.subcommands.empty()) {
        return line + " <COMMAND>";
    }
    bool named = false;
    for (const auto& arg : command.args) {
        named = named || is_named(arg);
    }
    if (named) {
        line += " [OPTIONS]";
    }
    for (const auto& arg : command.args) {
        if (takes_value(arg)) {
            line += " " + display_arg(arg);
        }
    }
    return line;
}

struct Row {
    std::string left;
    std::string right;
};

void append_section(std::string& out, std::string_view title, const std::vector<Row>& rows) {
    if (rows.empty()) {
        return;
    }
    // The widest left cell sets the column: with a width of 8, a cell of 4 gets 4 + 2 spaces, so
    // the right column begins two past the widest. Widths are counted in bytes.
    size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.left.size());
    }
    out += "\n";
    out += title;
    out += ":\n";
    for (const auto& row : rows) {
        std::string line = "  " + row.left;
        if (!row.right.empty()) {
            line += std::string(width - row.left.size() + 2, ' ') + row.right;
        }
        out += line + "\n";
    }
}

std::string describe(const Arg& arg) {
    std::string text(arg.help);
    if (arg.default_value) {
        if (!text.empty()) {
            text += " ";
        }
        text += "[default: " + std::string(*arg.default_value) + "]";
    }
    return text;
}

std::string join_invocation(std::string_view base, std::string_view name) {
    return std::string(base) + " " + std::string(name);
}

// Reads the words of a command without subcommands in one pass, left to right, and then fills in
// what was not given. Helpers return a failure or nothing, and the first failure ends the parse.
// Parsing moves args_ out at the end, so an instance serves for one command line.
class LeafParser {
  public:
    LeafParser(const Command& command, std::string invocation)
        : command_(command), invocation_(std::move(invocation)) {}

    std::expected<Args, ParseExit> parse(std::span<const std::string> words) {
        bool positional_only = false;
        for (size_t i = 0; i < words.size(); ++i) {
            std::string_view word = words[i];
            if (positional_only) {
                if (auto failure = positional(word)) {
                    return std::unexpected(*failure);
                }
                continue;
            }
            // The first "--" is dropped and makes each later word positional, including a second
            // "--", a "-h" or a negative number.
            if (word == "--") {
                positional_only = true;
                continue;
            }
            // Help wins over missing arguments, which finish would report, but not over a mistake
            // in an earlier word.
            if (word == "-h" || word == "--help") {
                return std::unexpected(ParseExit{help_text(command_, invocation_), 0});
            }
            if (word.starts_with("--")) {
                if (auto failure = named(word, words, i)) {
                    return std::unexpected(*failure);
                }
                continue;
            }
            // A lone "-" passes as a positional word, while "-5" is refused here unless "--" came
            // before it.
            if (word.size() > 1 && word[0] == '-') {
                return std::unexpected(reject("unexpected argument " + quoted(word)));
            }
            if (auto failure = positional(word)) {
                return std::unexpected(*failure);
            }
        }
        return finish();
    }

  private:
    ParseExit reject(std::string_view message) const {
        return usage_error(command_, invocation_, message);
    }

    std::optional<ParseExit> store(const Arg& arg, std::string_view text) {
        auto value = parse_value(arg.type, text);
        if (!value) {
            return reject("invalid value " + quoted(text) + " for '" + display_arg(arg) +
                          "': " + value.error());
        }
        if (arg.form == ArgForm::List) {
            // std::get throws on another type, so a List argument must be declared as Text or
            // Path, the types for which parse_value gives a string.
            list_.push_back(std::get<std::string>(std::move(*value)));
        } else {
            args_.set(std::string(arg.id), std::move(*value));
        }
        return std::nullopt;
    }

    std::optional<ParseExit> named(std::string_view word, std::span<const std::string> words,
                                   size_t& i) {
        std::string_view name = word.substr(2);
        std::optional<std::string_view> attached;
        // Splits at the first "=", so "--name=a=b" has the value "a=b". In "--name=" the value is
        // attached but empty, which is not the same as having none.
        if (size_t eq = name.find('='); eq != std::string_view::npos) {
            attached = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const Arg* arg = nullptr;
        for (const auto& candidate : command_.args) {
            if (is_named(candidate) && candidate.id == name) {
                arg = &candidate;
            }
        }
        if (arg == nullptr) {
            return reject("unexpected argument " + quoted(word.substr(0, 2 + name.size())));
        }
        if (!seen_.insert(arg->id).second) {
            return reject("the argument '" + display_arg(*arg) + "' was given more than once");
        }
        if (arg->form == ArgForm::Flag) {
            if (attached) {
                return reject("the flag '" + display_arg(*arg) + "' takes no value");
            }
            args_.set(std::string(arg->id), true);
            return std::nullopt;
        }
        if (attached) {
            return store(*arg, *attached);
        }
        // A following word that looks like an option is not taken as the
        // value: a negative number must be attached with "=".
        if (i + 1 >= words.size() || (words[i + 1].size() > 1 && words[i + 1][0] == '-')) {
            return reject("the argument '" + display_arg(*arg) + "' needs a value");
        }
        // i belongs to the loop in parse, so advancing it here keeps the value from being read
        // again as a word of its own.
        return store(*arg, words[++i]);
    }

    std::optional<ParseExit> positional(std::string_view word) {
        // Counts the Positional arguments passed so far to find the one at next_positional_. For
        // the second word, next_positional_ is 1: the first argument compares 0 and is skipped,
        // the second compares 1 and takes the word. A List takes each word that reaches it without
        // advancing, so arguments meant to fill by place must be declared before it.
        size_t seen = 0;
        for (const auto& arg : command_.args) {
            if (!takes_value(arg)) {
                continue;
            }
            if (arg.form == ArgForm::List || seen++ == next_positional_) {
                if (arg.form != ArgForm::List) {
                    ++next_positional_;
                }
                return store(arg, word);
            }
        }
        return reject("unexpected argument " + quoted(word));
    }

    // Runs after the words, so a value given by the user is kept and only gaps are filled. A flag
    // becomes false and a List takes the collected words, possibly none, while an option with
    // neither value nor default stays absent.
    std::expected<Args, ParseExit> finish() {
        for (const auto& arg : command_.args) {
            if (args_.has(arg.id)) {
                continue;
            }
            if (arg.required) {
                return std::unexpected(
                    reject("the argument '" + display_arg(arg) + "' is required"));
            }
            if (arg.form == ArgForm::Flag) {
                args_.set(std::string(arg.id), false);
            } else if (arg.form == ArgForm::List) {
                args_.set(std::string(arg.id), std::move(list_));
            } else if (arg.default_value) {
                auto value = parse_value(arg.type, *arg.default_value);
                if (value) {
                    args_.set(std::string(arg.id), std::move(*value));
                }
            }
        }
        return std::move(args_);
    }

    // Held by reference, so the command table must outlive the parser.
    const Command& command_;
    std::string invocation_;
    Args args_;
    std::vector<std::string> list_;
    std::set<std::string_view> seen_;
    size_t next_positional_ = 0;
};

// `help [COMMAND]...` inside a group: the help of the command that the names reach.
ParseExit help_for_path(const Command& group, std::string invocation,
                        std::span<const std::string> names) {
    const Command* command = &group;
    // Each name must lead one level deeper; with none at all, the group's own help is shown. On a
    // failure the usage is that of the last command reached.
    for (const auto& name : names) {
        const Command* next = command->find(name);
        if (next == nullptr) {
            return usage_error(*command, invocation,
                               "the subcommand " + quoted(name) + " wasn't recognized");
        }
        command = next;
        invocation = join_invocation(invocation, name);
    }
    return {help_text(*command, invocation), 0};
}

}  // namespace

std::expected<Value, std::string> parse_value(ValueType type, std::string_view text) {
    switch (type) {
        case ValueType::Path:
            // A Linux file name is bytes; it need not be UTF-8.
            return std::string(text);
        case ValueType::Text:
            if (!is_valid_utf8(text)) {
                return std::unexpected("not valid UTF-8");
            }
            return std::string(text);
        case ValueType::Int32:
            if (auto value = parse_i32(text)) {
                return *value;
            }
            return std::unexpected("expected a whole number from -2147483648 to 2147483647");
        case ValueType::UInt64:
            if (auto value = parse_u64(text)) {
                return *value;
            }
            return std::unexpected("expected a whole number from 0 to 18446744073709551615");
        case ValueType::Float32: {
            auto value = parse_f32(text);
            if (!value) {
                return std::unexpected(value.error());
            }
            return *value;
        }
        case ValueType::Flag:
            break;
    }
    return std::unexpected("takes no value");
}

std::string help_text(const Command& command, std::string_view invocation) {
    std::string out = std::string(command.about) + "\n\n" + usage_line(command, invocation) + "\n";
    if (!command.subcommands.empty()) {
        std::vector<Row> rows;
        for (const auto& sub : command.subcommands) {
            rows.push_back({std::string(sub.name), std::string(sub.about)});
        }
        // parse_command_line answers help itself without a table entry, so its row is added by
        // hand.
        rows.push_back({"help", std::string(kHelpAbout)});
        append_section(out, "Commands", rows);
    }
    std::vector<Row> positionals;
    std::vector<Row> options;
    for (const auto& arg : command.args) {
        if (takes_value(arg)) {
            positionals.push_back({display_arg(arg), describe(arg)});
        } else {
            // Four spaces stand in for the width of "-h, ", which lines up the long names.
            options.push_back({"    " + display_arg(arg), describe(arg)});
        }
    }
    options.push_back({"-h, --help", "Print help"});
    if (command.version) {
        options.push_back({"-V, --version", "Print version"});
    }
    append_section(out, "Arguments", positionals);
    append_section(out, "Options", options);
    return out;
}

ParseExit usage_error(const Command& command, std::string_view invocation,
                      std::string_view message) {
    std::string text = "Error: " + std::string(message) + "\n\n" + usage_line(command, invocation) +
                       "\n\nFor more information, try '" + std::string(invocation) + " --help'.\n";
    return {std::move(text), 2};
}

std::expected<Parsed, ParseExit> parse_command_line(const Command& root,
                                                    std::span<const std::string> words) {
    Parsed parsed;
    const Command* command = &root;
    std::string invocation(root.name);
    size_t i = 0;
    while (!command->subcommands.empty()) {
        // Stopping at a group prints its help, but with status 2, since no command was chosen to
        // run.
        if (i == words.size()) {
            return std::unexpected(ParseExit{help_text(*command, invocation), 2});
        }
        const std::string& word = words[i++];
        if (word == "-h" || word == "--help") {
            return std::unexpected(ParseExit{help_text(*command, invocation), 0});
        }
        if (command->version && (word == "-V" || word == "--version")) {
            return std::unexpected(ParseExit{
                std::string(command->name) + " " + std::string(*command->version) + "\n", 0});
        }
        if (word.size() > 1 && word[0] == '-') {
            return std::unexpected(
                usage_error(*command, invocation, "unexpected argument " + quoted(word)));
        }
        // Tested before the lookup, so a declared subcommand named help would not be reached. i is
        // already past this word, leaving just the names after it.
        if (word == "help") {
            return std::unexpected(help_for_path(*command, invocation, words.subspan(i)));
        }
        const Command* next = command->find(word);
        if (next == nullptr) {
            return std::unexpected(usage_error(
                *command, invocation, "the subcommand " + quoted(word) + " wasn't recognized"));
        }
        parsed.path.push_back(word);
        invocation = join_invocation(invocation, word);
        command = next;
    }
    // For "model download --streaming", with download a leaf, the path holds "model" and
    // "download" and the leaf parser gets "--streaming" alone.
    auto args = LeafParser(*command, invocation).parse(words.subspan(i));
    if (!args) {
        return std::unexpected(std::move(args).error());
    }
    parsed.args = std::move(*args);
    return parsed;
}

}  // namespace parlow::cli
