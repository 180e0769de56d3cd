#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

// The statements of a TOML text and where each one lies, so that an editor can
// replace a value or drop a table and leave every other byte as it was.
namespace parlow::settings {

struct TomlStatement {
    enum class Kind { Blank, Comment, KeyValue, Table, ArrayTable };

    Kind kind = Kind::Blank;
    size_t begin = 0;               // start of the statement's first line
    size_t content_end = 0;         // end of its last line, before the line end
    size_t end = 0;                 // past the line end (the text's end on a last line without one)
    std::vector<std::string> path;  // the key, or the header's table, one name per dotted part
    size_t key_begin = 0;           // the key as written (KeyValue only)
    size_t value_begin = 0;         // the value as written (KeyValue only)
    size_t value_end = 0;
};

// Splits a text that is valid TOML into its statements, in order; a multi-line
// value is one statement. A text the scanner cannot follow fails with the
// offset where it lost its way.
Result<std::vector<TomlStatement>> scan_toml_layout(std::string_view text);

}  // namespace parlow::settings
