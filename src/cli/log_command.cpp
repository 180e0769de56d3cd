/*
 * Prints the log's path and then its last lines, taken from a tail of the file so that a large log
 * is not read whole.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "config/log.hpp"
#include "config/paths.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/lines.hpp"
#include "core/utf8.hpp"

namespace parlow::cli {
namespace {

constexpr off_t kTailBytes = 65'536;

// The last 64 KiB of the file, from the first whole character in it.
Result<std::string> read_tail(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return fail(Error::from_errno(errno));
    }
    off_t offset = info.st_size > kTailBytes ? info.st_size - kTailBytes : 0;
    std::string text;
    char buffer[16'384];
    // read_some takes the offset explicitly, so each pass must advance it; a count of zero ends
    // the loop.
    while (size_t n = PV_TRY(read_some(fd, buffer, sizeof buffer, offset))) {
        text.append(buffer, n);
        offset += static_cast<off_t>(n);
    }
    if (info.st_size > kTailBytes) {
        // The window may start inside a character: drop its continuation bytes.
        size_t cut = 0;
        // Continuation bytes have the form 10xxxxxx, and a UTF-8 character has at most three of
        // them, so a longer run is left for the validity check to reject.
        while (cut < 3 && cut < text.size() &&
               (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            ++cut;
        }
        text.erase(0, cut);
    }
    if (!is_valid_utf8(text)) {
        return fail("the log is not valid UTF-8");
    }
    return text;
}

}  // namespace

Result<void> run_log(const Args& args) {
    fs::path path = PV_TRY(data_dir(DataScope::Local)) / kLogName;
    print_line(display(path));
    // A log that does not exist yet still succeeds, with its path as the whole output.
    if (path_missing(path)) {
        return {};
    }
    UniqueFd fd = PV_TRY(with_context(open_private_file(path, O_RDONLY), "read log"));
    std::string text = PV_TRY(with_context(read_tail(fd.get()), "read log"));
    auto lines = split_lines(text);
    uint64_t wanted = args.u64("lines");
    size_t start = lines.size() > wanted ? lines.size() - static_cast<size_t>(wanted) : 0;
    for (size_t i = start; i < lines.size(); ++i) {
        print_line(lines[i]);
    }
    return {};
}

}  // namespace parlow::cli
