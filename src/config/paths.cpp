/*
 * Works out where the per-user files live and reads the environment settings that affect this. A
 * scope is turned into an XDG variable with a fallback below HOME, and data_dir builds on that
 * path to carry a legacy folder over to the current name the first time it is asked for. The
 * lookup is passed in as a function, so a caller can supply other values than the process
 * environment. Nothing is cached: each call looks at the environment and the disk again.
 */
#include "config/paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "core/utf8.hpp"

namespace parlow {
namespace {

struct ScopeBase {
    const char* xdg_variable;
    const char* home_subfolder;
};

ScopeBase scope_base(DataScope scope) {
    return scope == DataScope::Roaming ? ScopeBase{"XDG_CONFIG_HOME", ".config"}
                                       : ScopeBase{"XDG_DATA_HOME", ".local/share"};
}

// Only the attributes matter: a file in the way counts as existing.
bool item_exists(const fs::path& path) {
    // symlink_status does not follow links, so a dangling link counts as existing, while a path
    // whose status cannot be read counts as missing.
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

std::optional<std::string> read_env(std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

Result<fs::path> data_folder_path(DataScope scope, std::string_view folder,
                                  const EnvLookup& lookup) {
    ScopeBase base = scope_base(scope);
    // The XDG base directory rules ignore an empty or relative value.
    if (auto xdg = lookup(base.xdg_variable); xdg && !xdg->empty() && xdg->front() == '/') {
        return fs::path(*xdg) / folder;
    }
    if (auto home = lookup("HOME")) {
        // With HOME=/home/u and no usable XDG_DATA_HOME, the Local scope and "parlow-voice" give
        // /home/u/.local/share/parlow-voice.
        return fs::path(*home) / base.home_subfolder / folder;
    }
    return fail(std::string("neither ") + base.xdg_variable + " nor HOME is set");
}

Result<fs::path> data_dir(DataScope scope, const EnvLookup& lookup) {
    fs::path fresh = PV_TRY(data_folder_path(scope, kAppFolder, lookup));
    if (item_exists(fresh)) {
        return fresh;
    }
    for (std::string_view legacy_name : kLegacyFolders) {
        fs::path legacy = PV_TRY(data_folder_path(scope, legacy_name, lookup));
        if (!item_exists(legacy)) {
            continue;
        }
        // Another process may have moved it in the meantime.
        if (item_exists(fresh) || !item_exists(legacy)) {
            return fresh;
        }
        std::error_code ec;
        fs::create_directories(fresh.parent_path(), ec);
        fs::rename(legacy, fresh, ec);
        // An error from create_directories needs no check of its own: without the parent the
        // rename fails too. The legacy folder is then returned, so the existing data stays in use
        // and the move is tried again on the next call.
        if (ec) {
            return legacy;
        }
        break;
    }
    return fresh;
}

void merge_move_dir(const fs::path& source, const fs::path& target) {
    // A folder merged into itself would have its entries renamed onto themselves, so equal paths
    // end here.
    if (std::equal(source.begin(), source.end(), target.begin(), target.end())) {
        return;
    }
    std::error_code ec;
    fs::create_directories(target, ec);
    // Listed first, then moved: renaming while reading a folder may skip entries.
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(source, ec);
    if (ec) {
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        entries.push_back(*it);
    }
    for (const auto& entry : entries) {
        const fs::path destination = target / entry.path().filename();
        std::error_code entry_ec;
        bool entry_is_dir = entry.is_directory(entry_ec);
        // Only a folder meeting a folder is merged. A folder with no counterpart moves whole, and
        // a file replaces a file of the same name.
        if (!entry_ec && entry_is_dir && fs::is_directory(destination, entry_ec)) {
            merge_move_dir(entry.path(), destination);
            continue;
        }
        fs::rename(entry.path(), destination, entry_ec);
    }
    // remove deletes only an empty folder, so `source` survives when an entry could not be moved.
    fs::remove(source, ec);
}

std::optional<std::string> prefixed_env(std::string_view suffix) {
    // A current variable set to the empty text still hides the legacy one, because the optional
    // holds a value.
    if (auto value = read_env(std::string(kEnvPrefix) + "_" + std::string(suffix))) {
        return value;
    }
    return read_env(std::string(kLegacyEnvPrefix) + "_" + std::string(suffix));
}

bool fake_delivery() {
    auto value = prefixed_env("FAKE_DELIVERY");
    if (!value || !is_valid_utf8(*value)) {
        return false;
    }
    // Unset, empty, "0" and invalid UTF-8 mean off; other text, even "false", means on.
    return !value->empty() && *value != "0";
}

}  // namespace parlow
