#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fs.hpp"

namespace parlow {

// Roaming holds config.toml alone; Local holds every other per-user file.
enum class DataScope { Roaming, Local };

// Gives the value of one environment variable by its full name, or nothing.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

inline constexpr std::string_view kAppFolder = "parlow-voice";
inline constexpr std::string_view kLegacyFolders[] = {"walrus-dictate"};
inline constexpr std::string_view kEnvPrefix = "PARLOW_VOICE";
inline constexpr std::string_view kLegacyEnvPrefix = "WALRUS_DICTATE";

// The process environment; a variable set to the empty text gives the empty text.
std::optional<std::string> read_env(std::string_view name);

// The scope's base folder joined with `folder`.
Result<fs::path> data_folder_path(DataScope scope, std::string_view folder,
                                  const EnvLookup& lookup = read_env);

// The data directory, after moving an earlier release's folder to the new name.
// The folder need not exist; writers create it with create_private_dir.
Result<fs::path> data_dir(DataScope scope, const EnvLookup& lookup = read_env);

// Moves what `source` holds into `target`, merging folders; failures are ignored.
void merge_move_dir(const fs::path& source, const fs::path& target);

// PARLOW_VOICE_<suffix>, else WALRUS_DICTATE_<suffix>.
std::optional<std::string> prefixed_env(std::string_view suffix);

// The FAKE_DELIVERY test switch.
bool fake_delivery();

}  // namespace parlow
