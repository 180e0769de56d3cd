#include "protocol/settings_request.hpp"

#include <fcntl.h>

#include <cerrno>

#include "config/log.hpp"
#include "config/paths.hpp"
#include "core/fd.hpp"

namespace parlow {

Result<fs::path> settings_request_path() {
    return PV_TRY(data_dir(DataScope::Local)) / kSettingsRequestFile;
}

Result<void> write_settings_request(const fs::path& path, std::string_view page) {
    // A folder that cannot be made shows in the write that follows.
    (void)use_private_dir(path.parent_path());
    UniqueFd fd = PV_TRY(open_private_file(path, O_WRONLY | O_CREAT | O_TRUNC));
    return write_all(fd.get(), page);
}

}  // namespace parlow
