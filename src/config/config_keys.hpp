#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "config/rules.hpp"
#include "config/toml_read.hpp"
#include "core/error.hpp"

// The keys of config.toml, one row each: the key's name, the setting it
// holds, how the reader takes it and how the rewrite writes it. The table is
// defined beside the reader in config.cpp; whatever walks every key draws on
// it, so a new setting is one row there.
namespace parlow {

// A setting whose value is a list of records, written as one [[key]] table
// per row: the two field names and each row's fields as TOML values.
struct TomlRows {
    std::string_view first;
    std::string_view second;
    std::vector<std::pair<std::string, std::string>> values;
};

// A setting as the rewrite writes it: nothing (the key leaves the file),
// `key = ` the TOML value given, or tables.
using TomlWritten = std::variant<std::monostate, std::string, TomlRows>;

// The setting a key holds, by its type.
using ConfigField =
    std::variant<std::optional<std::string> Config::*, PasteMode Config::*, ClipboardMode Config::*,
                 float Config::*, int32_t Config::*, uint32_t Config::*, uint64_t Config::*,
                 bool Config::*, std::string Config::*, std::vector<std::string> Config::*,
                 std::vector<SpokenRule> Config::*, std::vector<CommandRule> Config::*,
                 std::vector<Snippet> Config::*, std::vector<Replacement> Config::*>;

struct ConfigKey {
    std::string_view name;
    ConfigField field;
    // Takes the key's value into its setting, or refuses it.
    TomlRead<void> (*read)(const toml::node& value, Config& config);
    // Fails for a setting that TOML cannot hold.
    Result<TomlWritten> (*write)(const Config& config);
};

// Every key, in the order of the file's keys.
std::span<const ConfigKey> config_keys();

}  // namespace parlow
