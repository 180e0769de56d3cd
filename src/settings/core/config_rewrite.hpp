#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"

// Writing the window's settings into config.toml while keeping what the user
// wrote by hand: comments, blank lines, key order, line ends, a BOM, and every
// key and table that the window does not know.
namespace parlow::settings {

// The complete configuration as a new file: the plain keys in the record's
// order, then one [[table]] per rule row. Fails only for an
// `ollama_timeout_seconds` that TOML cannot hold.
Result<std::string> fresh_config_text(const Config& config, std::string_view line_end = "\n");

// `text` (the current file, possibly blank) with `config` written into it.
// The result is checked before it is given: it must read back as `config`
// and keep every other key of `text` as it was.
Result<std::string> rewrite_config(std::string_view text, const Config& config);

// Rewrites the file at `path` with `config`, atomically and keeping its mode;
// a missing file is created. A file that does not read as a configuration is
// left untouched. The failure's outermost message is the text to show.
Result<void> save_config(const fs::path& path, const Config& config);

// Whether two configurations hold the same settings; a NaN equals a NaN.
bool same_settings(const Config& a, const Config& b);

// `disk` with every setting that `mine` changed since `base` taken from `mine`:
// the window's own edits on top of the file as it stands.
Config merge_changes(const Config& base, const Config& mine, const Config& disk);

struct SavedChanges {
    Config disk;     // what the file held just before the save
    Config written;  // what it holds now
};

// Reads the file at `path` as it is now, puts the settings that `mine` changed
// since `base` on top of it and saves the result as save_config does. Stale
// temporary copies of the file that a killed save left are removed.
Result<SavedChanges> save_changes(const fs::path& path, const Config& base, const Config& mine);

}  // namespace parlow::settings
