/*
 * Saves settings into a TOML file by editing only the stretches of text that hold them, so that
 * what the user wrote around them stays. A save resolves the path, reads the file, has
 * rewrite_config make the new text and passes that to write_config. rewrite_config renders the
 * settings as a FreshDocument, lets DocumentEditor collect edits against the scanned statements,
 * applies them in one pass and reads the result back to check it. Nothing is written before that
 * check has passed, so a refusal leaves the file as it was.
 */
#include "settings/core/config_rewrite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

#include "config/config_keys.hpp"
#include "config/toml_read.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "settings/core/toml_layout.hpp"

namespace parlow::settings {
namespace {

using Kind = TomlStatement::Kind;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kNotOverwritten = "config.toml was not overwritten because ";
constexpr uint64_t kLargestConfig = 16 * 1024 * 1024;
// Used only when there is no file yet; an existing file hands its own mode on.
constexpr mode_t kNewFileMode = 0600;

// Every refusal opens with the same words, so a reason has to read on after "because".
std::unexpected<Error> refuse(std::string_view reason) {
    return fail(std::string(kNotOverwritten) + std::string(reason));
}

std::unexpected<Error> refuse_unparsed(std::string_view message) {
    return refuse("it does not parse (" + std::string(message) + "); fix it in an editor");
}

// One top-level key of the fresh document: a plain value, [[key]] tables, or
// neither when the key is to go.
struct FreshEntry {
    // A view, not a copy: the name passed in must outlive the entry.
    std::string_view key;
    std::optional<std::string> value;
    std::string tables;
};

class FreshDocument {
  public:
    explicit FreshDocument(std::string_view line_end) : line_end_(line_end) {}

    void plain(std::string_view key, std::string value) {
        entries_.push_back({key, std::move(value), {}});
    }

    void absent(std::string_view key) { entries_.push_back({key, std::nullopt, {}}); }

    // Renders one [[key]] table of two pairs per row, with a blank line between tables; two rows
    // make seven lines. A list without rows gives an empty string, which leaves the entry the same
    // as an absent one, so the key's old tables are removed.
    void tables(std::string_view key, const TomlRows& rows) {
        std::string tables;
        for (const auto& [first, second] : rows.values) {
            if (!tables.empty()) {
                tables += line_end_;
            }
            tables += "[[" + std::string(key) + "]]" + line_end_;
            tables += std::string(rows.first) + " = " + first + line_end_;
            tables += std::string(rows.second) + " = " + second + line_end_;
        }
        entries_.push_back({key, std::nullopt, std::move(tables)});
    }

    const std::vector<FreshEntry>& entries() const { return entries_; }
    const std::string& line_end() const { return line_end_; }

  private:
    std::string line_end_;
    std::vector<FreshEntry> entries_;
};

Result<FreshDocument> fresh_document(const Config& config, std::string_view line_end) {
    FreshDocument doc(line_end);
    // Every key gets an entry, even an absent one. The editor removes only what an entry names,
    // and foreign_part takes the entries as the list of keys that belong to the window.
    for (const ConfigKey& key : config_keys()) {
        TomlWritten written = PV_TRY(key.write(config));
        if (auto* value = std::get_if<std::string>(&written)) {
            doc.plain(key.name, std::move(*value));
        } else if (auto* rows = std::get_if<TomlRows>(&written)) {
            doc.tables(key.name, *rows);
        } else {
            doc.absent(key.name);
        }
    }
    return doc;
}

std::string fresh_text(const FreshDocument& doc) {
    std::string out;
    // Plain values go first, in a pass of their own: in TOML a pair that follows a [[table]]
    // header belongs to that table and no longer to the top level.
    for (const FreshEntry& entry : doc.entries()) {
        if (entry.value) {
            out += std::string(entry.key) + " = " + *entry.value + doc.line_end();
        }
    }
    for (const FreshEntry& entry : doc.entries()) {
        if (!entry.tables.empty()) {
            out += doc.line_end() + entry.tables;
        }
    }
    return out;
}

// The document's own line end: that of its first line.
std::string_view line_end_of(std::string_view text) {
    // In "a = 1\r\nb" the line feed is at 6 and the character at 5 is the carriage return, so the
    // answer is "\r\n". A line feed at 0 has nothing before it to look at, and text without one
    // gets "\n".
    size_t newline = text.find('\n');
    return newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r' ? "\r\n"
                                                                                         : "\n";
}

// Replaces the bytes from begin up to, but not including, end. Equal offsets insert, and an empty
// text deletes. The offsets refer to the text before any edit, so edits can be collected in any
// order and need no shifting.
struct Edit {
    size_t begin;
    size_t end;
    std::string text;
};

bool is_header(const TomlStatement& statement) {
    return statement.kind == Kind::Table || statement.kind == Kind::ArrayTable;
}

// Consecutive tables that belong to one top-level key: statement indices of
// the first header and of the last key-value pair (or header) of the last one.
// Comments and blank lines after that stay: they introduce what follows.
struct TableRun {
    std::string_view key;
    // Both ends are inclusive and count statements, not bytes.
    size_t first;
    size_t last;
};

// Where the edits go in a document that already has statements.
class DocumentEditor {
  public:
    // The editor keeps only a view of the text, which must outlive it.
    DocumentEditor(std::string_view text, std::vector<TomlStatement> statements)
        : text_(text), statements_(std::move(statements)) {
        // Without a header this stays at the number of statements, so loops over the top-level
        // part cover the whole document.
        first_header_ = statements_.size();
        for (size_t i = 0; i < statements_.size(); ++i) {
            if (is_header(statements_[i])) {
                first_header_ = i;
                break;
            }
        }
        // Needs first_header_, where the search for tables starts.
        find_runs();
    }

    // Turns one entry into edits. What already has a place in the document is replaced there, at
    // its first pair or run, and further ones are removed. What has no place yet is handed back
    // through root_lines or end_tables, for the caller to add once all entries are done. An entry
    // with neither value nor tables keeps nothing, so the key disappears.
    void write(const FreshEntry& entry, std::vector<std::string>& root_lines,
               std::vector<std::string>& end_tables) {
        std::vector<size_t> pairs = root_pairs(entry.key);
        std::vector<const TableRun*> runs;
        for (const TableRun& run : runs_) {
            if (run.key == entry.key) {
                runs.push_back(&run);
            }
        }
        // One past the last index means that none is kept; the loops at the end then remove them
        // all.
        size_t kept_pair = pairs.size();
        size_t kept_run = runs.size();
        if (entry.value && !pairs.empty()) {
            const TomlStatement& pair = statements_[pairs.front()];
            // A comment after the value stays on its line.
            if (pair.path.size() == 1) {
                edits_.push_back({pair.value_begin, pair.value_end, *entry.value});
            } else {
                // A dotted pair such as a.b = 1 only sets a part of the key, so its name has to go
                // as well: for the key a and the value 5, "a.b = 1 # note" becomes "a = 5 # note".
                edits_.push_back({pair.key_begin, pair.value_end,
                                  std::string(entry.key) + " = " + *entry.value});
            }
            kept_pair = 0;
        } else if (entry.value) {
            root_lines.push_back(std::string(entry.key) + " = " + *entry.value);
        } else if (!entry.tables.empty() && !runs.empty()) {
            // One edit covers the run from its first header to its last pair, so comments between
            // its tables are replaced with it.
            edits_.push_back({statements_[runs.front()->first].begin,
                              statements_[runs.front()->last].end, entry.tables});
            kept_run = 0;
        } else if (!entry.tables.empty()) {
            end_tables.push_back(entry.tables);
        }
        // With a.b = 1 and a.c = 2 in the document, the first becomes the new a and the second is
        // removed here. Left in place it would define a twice, which TOML does not allow.
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (i != kept_pair) {
                const TomlStatement& pair = statements_[pairs[i]];
                edits_.push_back({pair.begin, pair.end, {}});
            }
        }
        // A plain value keeps no run, so a table of the same name, which would clash with the
        // value, goes too.
        for (size_t i = 0; i < runs.size(); ++i) {
            if (i != kept_run) {
                remove_run(*runs[i]);
            }
        }
    }

    // New plain keys go after the last top-level key-value pair; without one,
    // before the comments that open the first table (with the blank lines
    // between them), or at the end.
    void insert_root_lines(const std::vector<std::string>& lines, std::string_view line_end) {
        if (lines.empty()) {
            return;
        }
        // Only pairs before the first header count; a line added after a later pair would land
        // inside that pair's table.
        std::optional<size_t> last_pair;
        for (size_t i = 0; i < first_header_; ++i) {
            if (statements_[i].kind == Kind::KeyValue) {
                last_pair = i;
            }
        }
        // Stays at the end when the document has neither a top-level pair nor a table, only
        // comments for example.
        size_t at = text_.size();
        bool more_follows = false;
        if (last_pair) {
            at = statements_[*last_pair].end;
        } else if (first_header_ < statements_.size()) {
            size_t j = first_header_;
            while (j > 0 && (statements_[j - 1].kind == Kind::Comment ||
                             statements_[j - 1].kind == Kind::Blank)) {
                --j;
            }
            at = statements_[j].begin;
            more_follows = true;
        }
        std::string block;
        // The last line of a file may lack its line feed, and the new key would otherwise run on
        // from it.
        if (at > 0 && text_[at - 1] != '\n') {
            block += line_end;
        }
        for (const std::string& line : lines) {
            block += line + std::string(line_end);
        }
        // A blank line keeps the new keys apart from the comments that introduce the first table.
        if (more_follows) {
            block += line_end;
        }
        edits_.push_back({at, at, std::move(block)});
    }

    Result<std::string> apply() {
        // Ordered by start, then by end, so that an insertion comes before a removal starting at
        // the same place. With edits 20-20 and 20-35 the insertion goes first and copied stays at
        // 20; the other way round copied would be 35 and the insertion would be refused as an
        // overlap. The stable sort keeps equal ranges in the order they were added.
        std::stable_sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) {
            return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
        });
        std::string out;
        size_t copied = 0;
        for (const Edit& edit : edits_) {
            // Edits may touch, as begin equal to copied shows, but text already passed over cannot
            // be edited again.
            if (edit.begin < copied) {
                return refuse("two of its edits overlapped");
            }
            out.append(text_.substr(copied, edit.begin - copied));
            out += edit.text;
            copied = edit.end;
        }
        out.append(text_.substr(copied));
        return out;
    }

  private:
    // Compares only the first part of the name, so that dotted pairs such as a.b count for the key
    // a.
    std::vector<size_t> root_pairs(std::string_view key) const {
        std::vector<size_t> out;
        for (size_t i = 0; i < first_header_; ++i) {
            if (statements_[i].kind == Kind::KeyValue && statements_[i].path.front() == key) {
                out.push_back(i);
            }
        }
        return out;
    }

    // Joins neighbouring tables whose names start with the same part, so [a] and [a.b] form one
    // run. For the statements [[a]], x = 1, [[a]], x = 2, [b] the runs are a from 0 to 3 and b
    // from 4 to 4; a header without pairs is its own last statement.
    void find_runs() {
        size_t i = first_header_;
        while (i < statements_.size()) {
            size_t last = i;
            size_t next = i + 1;
            for (; next < statements_.size() && !is_header(statements_[next]); ++next) {
                if (statements_[next].kind == Kind::KeyValue) {
                    last = next;
                }
            }
            std::string_view key = statements_[i].path.front();
            // Only the run just before is compared. Tables of one key with another key's table
            // between them form separate runs, which is why write expects more than one.
            if (!runs_.empty() && runs_.back().key == key) {
                runs_.back().last = last;
            } else {
                runs_.push_back({key, i, last});
            }
            i = next;
        }
    }

    // A removed table takes the blank lines just above it along.
    void remove_run(const TableRun& run) {
        size_t first = run.first;
        // Stops at the first header, so blank lines above it stay with the top-level part. The run
        // before ends at its last pair, so these blank lines are in no other run's edit.
        while (first > first_header_ && statements_[first - 1].kind == Kind::Blank) {
            --first;
        }
        edits_.push_back({statements_[first].begin, statements_[run.last].end, {}});
    }

    std::string_view text_;
    std::vector<TomlStatement> statements_;
    size_t first_header_ = 0;
    std::vector<TableRun> runs_;
    std::vector<Edit> edits_;
};

bool ends_with_blank_line(std::string_view text) {
    return text.ends_with("\n\n") || text.ends_with("\n\r\n");
}

void append_tables(std::string& out, const std::vector<std::string>& tables,
                   std::string_view line_end) {
    for (const std::string& block : tables) {
        // First ends an unfinished last line, then makes sure of one blank line: after "x = 1" two
        // line ends are added, after "x = 1\n" one, and after "x = 1\n\n" none.
        if (!out.empty() && !out.ends_with('\n')) {
            out += line_end;
        }
        if (!out.empty() && !ends_with_blank_line(out)) {
            out += line_end;
        }
        out += block;
    }
}

Result<std::string> edit_document(std::string_view body, const FreshDocument& doc) {
    // With nothing but white space there is nothing to keep, so the fresh text takes its place.
    if (trim(body).empty()) {
        return fresh_text(doc);
    }
    auto statements = scan_toml_layout(body);
    if (!statements) {
        return refuse("its layout could not be followed (" + statements.error().format_line() +
                      ")");
    }
    DocumentEditor editor(body, std::move(*statements));
    std::vector<std::string> root_lines;
    std::vector<std::string> end_tables;
    for (const FreshEntry& entry : doc.entries()) {
        editor.write(entry, root_lines, end_tables);
    }
    // Called once, after all entries, so that the new keys go in as one block in the order of
    // config_keys.
    editor.insert_root_lines(root_lines, doc.line_end());
    std::string out = PV_TRY(editor.apply());
    // New tables come last, after the edits are applied, because a header claims every pair that
    // follows it up to the next header.
    append_tables(out, end_tables, doc.line_end());
    return out;
}

// The document without the keys that the window writes. Blank text is an
// empty document, even where the reader would refuse it (a lone carriage return).
Result<toml::table> foreign_part(std::string_view text, const FreshDocument& doc) {
    if (trim(text).empty()) {
        return toml::table{};
    }
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) {
        return fail(std::string(parsed.error().description()));
    }
    toml::table table = std::move(parsed).table();
    for (const FreshEntry& entry : doc.entries()) {
        table.erase(entry.key);
    }
    return table;
}

// The rewrite must give back exactly what was asked, and nothing else may move.
Result<void> check_rewrite(std::string_view before, std::string_view after, const Config& config,
                           const FreshDocument& doc) {
    auto reread = config_visitor(after);
    if (!reread) {
        return refuse("the rewritten file would not read back (" + reread.error().format_line() +
                      ")");
    }
    if (!same_settings(*reread, config)) {
        return refuse("the rewritten file would not read back as these settings");
    }
    auto old_part = foreign_part(before, doc);
    auto new_part = foreign_part(after, doc);
    // Both sides have lost the same keys, so what remains must be equal. Parsed values are
    // compared, not text: a lost comment or changed spacing does not show here.
    if (!old_part || !new_part || *old_part != *new_part) {
        return refuse("the rewrite would have changed keys that the window does not write");
    }
    return {};
}

struct ExistingFile {
    std::string text;
    std::optional<mode_t> mode;  // nothing when there is no file yet
};

// The file behind the path as it stands; a missing file reads as empty text.
Result<ExistingFile> read_existing(const fs::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return ExistingFile{};
        }
        return refuse("it could not be read: " + Error::from_errno(errno).outermost());
    }
    // Reading a pipe or a device could block or never end.
    if (!S_ISREG(info.st_mode)) {
        return refuse("it is not a regular file");
    }
    // Checked before reading, so that a huge file is not first loaded into memory.
    if (static_cast<uint64_t>(info.st_size) > kLargestConfig) {
        return refuse("it is larger than 16 MiB");
    }
    auto text = read_file(path);
    if (!text) {
        return refuse("it could not be read: " + text.error().outermost());
    }
    // The mask keeps the permission bits and drops the file type, so write_config can pass the
    // mode on.
    return ExistingFile{std::move(*text), info.st_mode & 07777};
}

// A link (a dotfile kept elsewhere, say) stays a link: its target is rewritten.
fs::path file_behind(const fs::path& path) {
    // The save ends in a rename, which on the link's own path would put a plain file in the link's
    // place.
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) {
        return path;
    }
    fs::path target = fs::weakly_canonical(path, ec);
    return ec ? path : target;
}

// Copies of the file that a save killed between creating and renaming its
// temporary file left: the same name behind a dot, with six letters after it.
void remove_stale_copies(const fs::path& target) {
    std::string prefix = "." + target.filename().string() + ".";
    // A bare file name has an empty parent, which cannot be opened as a folder.
    fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        // For config.toml the prefix has 13 characters, so only names of 19 match; a longer tail
        // stays, as do links and folders.
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
            entry.is_regular_file(ec) && !entry.is_symlink(ec)) {
            fs::remove(entry.path(), ec);
        }
    }
}

Result<void> write_config(const fs::path& target, const ExistingFile& existing,
                          std::string_view text) {
    // The notice names the file and what failed, not only the system's reason.
    auto not_saved = [&](std::string reason) {
        return fail("could not save " + display(target) + ": " + reason);
    };
    // A file the user made read-only is not replaced behind their back.
    if (existing.mode && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        return not_saved(Error::from_errno(errno).outermost());
    }
    remove_stale_copies(target);
    if (auto written = write_file_atomic(target, text, existing.mode.value_or(kNewFileMode));
        !written) {
        // Only the innermost cause, since not_saved already names the file.
        return not_saved(written.error().chain().back());
    }
    return {};
}

// The settings the file holds; blank text holds the defaults.
Result<Config> settings_in(std::string_view text) {
    if (!is_valid_utf8(text)) {
        return refuse_unparsed("stream did not contain valid UTF-8");
    }
    if (trim(text).empty()) {
        return default_config();
    }
    auto read = config_visitor(text);
    if (!read) {
        return refuse_unparsed(read.error().format_line());
    }
    return std::move(*read);
}

// A NaN is unequal to itself, so without this an untouched NaN would look like a change and
// overwrite the value on disk.
bool same_value(float a, float b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

template <class T>
bool same_value(const T& a, const T& b) {
    return a == b;
}

}  // namespace

// Merges three ways: a setting changed between base and mine is taken from mine, any other from
// disk. With base 3, mine 3 and disk 7 the result is 7; with base 3, mine 5 and disk 7 it is 5, so
// a change made here wins over one in the file.
Config merge_changes(const Config& base, const Config& mine, const Config& disk) {
    // Each setting on its own; a rule list is one setting.
    Config out = disk;
    for (const ConfigKey& key : config_keys()) {
        // The variant holds a pointer to a Config member, so one lambda serves settings of every
        // type.
        std::visit(
            [&](auto member) {
                if (!same_value(base.*member, mine.*member)) {
                    out.*member = mine.*member;
                }
            },
            key.field);
    }
    return out;
}

Result<SavedChanges> save_changes(const fs::path& path, const Config& base, const Config& mine) {
    fs::path target = file_behind(path);
    // Read at the time of saving, so edits made to the file since base was loaded are merged and
    // not lost. The merge and the rewrite both use this one reading.
    ExistingFile existing = PV_TRY(read_existing(target));
    Config disk = PV_TRY(settings_in(existing.text));
    Config written = merge_changes(base, mine, disk);
    std::string text = PV_TRY(rewrite_config(existing.text, written));
    PV_TRY(write_config(target, existing, text));
    return SavedChanges{std::move(disk), std::move(written)};
}

// Compares only the settings in config_keys. check_rewrite depends on the treatment of NaN: a NaN
// duration that reads back as 0 does not make it refuse the save.
bool same_settings(const Config& a, const Config& b) {
    // A NaN duration counts as 0, so it equals a NaN as well.
    auto settle = [](float value) { return std::isnan(value) ? 0.0f : value; };
    for (const ConfigKey& key : config_keys()) {
        bool same = std::visit(
            [&](auto member) {
                if constexpr (std::is_same_v<decltype(member), float Config::*>) {
                    return settle(a.*member) == settle(b.*member);
                } else {
                    return a.*member == b.*member;
                }
            },
            key.field);
        if (!same) {
            return false;
        }
    }
    return true;
}

Result<std::string> fresh_config_text(const Config& config, std::string_view line_end) {
    return fresh_text(PV_TRY(fresh_document(config, line_end)));
}

Result<std::string> rewrite_config(std::string_view text, const Config& config) {
    bool bom = text.starts_with(kBom);
    // The mark is taken off before the layout is scanned, so statement offsets count from the
    // body, and it is put back in front of the result.
    std::string_view body = bom ? text.substr(kBom.size()) : text;
    if (!is_valid_utf8(text)) {
        return refuse_unparsed("stream did not contain valid UTF-8");
    }
    if (!trim(text).empty()) {
        // A file that does not read is refused before any edit, so a typing mistake in it is never
        // saved over.
        if (auto read = config_visitor(text); !read) {
            return refuse_unparsed(read.error().format_line());
        }
    }
    // Takes the line end from the existing text, so that new lines match those already there.
    FreshDocument doc = PV_TRY(fresh_document(config, line_end_of(body)));
    std::string out = std::string(bom ? kBom : "") + PV_TRY(edit_document(body, doc));
    // Compares the whole texts, mark included, since that is what will be on disk.
    PV_TRY(check_rewrite(text, out, config, doc));
    return out;
}

// Writes every setting without merging, so unlike save_changes it replaces what the file holds for
// the window's keys.
Result<void> save_config(const fs::path& path, const Config& config) {
    fs::path target = file_behind(path);
    ExistingFile existing = PV_TRY(read_existing(target));
    std::string text = PV_TRY(rewrite_config(existing.text, config));
    return write_config(target, existing, text);
}

}  // namespace parlow::settings
