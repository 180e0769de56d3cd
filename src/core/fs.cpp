#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fd.hpp"

namespace parlow {

Result<std::string> read_file(const fs::path& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return fail(Error::from_errno(errno));
    }
    struct stat info {};
    if (fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return fail(Error::from_errno(EISDIR));
    }
    std::string out;
    char buffer[65536];
    while (size_t n = PV_TRY(read_some(fd.get(), buffer, sizeof buffer))) {
        out.append(buffer, n);
    }
    return out;
}

Result<size_t> read_some(int fd, void* buffer, size_t size, std::optional<off_t> offset) {
    while (true) {
        ssize_t n = offset ? pread(fd, buffer, size, *offset) : read(fd, buffer, size);
        if (n >= 0) {
            return static_cast<size_t>(n);
        }
        if (errno != EINTR) {
            return fail(Error::from_errno(errno));
        }
    }
}

bool path_missing(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(Error::from_errno(errno));
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> write_file_atomic(const fs::path& path, std::string_view contents, mode_t mode) {
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string tmp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) {
        return fail_errno("create a temporary file in " + display(folder));
    }
    auto discard = [&](std::string context) {
        int err = errno;
        unlink(tmp.c_str());
        return fail(Error::from_errno(err).context(std::move(context)));
    };
    if (fchmod(fd.get(), mode) != 0) {
        return discard("set the mode of " + tmp);
    }
    if (auto written = write_all(fd.get(), contents); !written) {
        unlink(tmp.c_str());
        return fail(std::move(written.error()).context("write " + tmp));
    }
    if (fsync(fd.get()) != 0) {
        return discard("flush " + tmp);
    }
    fd.reset();
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        return discard("rename " + tmp + " to " + display(path));
    }
    return {};
}

Result<void> create_private_dir(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
        return {};
    }
    if (dir.has_parent_path()) {
        fs::create_directories(dir.parent_path(), ec);
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail_errno("create " + display(dir));
    }
    if (!fs::is_directory(dir, ec)) {
        return fail(Error::from_errno(ENOTDIR).context("create " + display(dir)));
    }
    return {};
}

std::optional<fs::path> current_exe() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::nullopt;
    }
    return exe;
}

}  // namespace parlow
