/*
 * Reports, verifies and downloads the batch or streaming model package. Each command first
 * resolves a package through chosen_package, so the directory, lock and suggested fix command
 * agree on which model is meant. Status and verify turn the file checks into text for standard
 * output, while download hands callbacks to the installer that write progress to standard error.
 * Errors pass up through PV_TRY, which ends the command before later output is printed.
 */
#include "cli/model.hpp"

#include <fmt/core.h>

#include <cstdio>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "model/download.hpp"

namespace parlow::cli {
namespace {

// Rounds down to whole MiB: 1,572,864 bytes, or 1.5 MiB, gives 1, and a size below 1,048,576 gives
// 0.
uint64_t mib(uint64_t bytes) {
    return bytes >> 20;
}

// One write per line on standard error: the download's progress, kept off
// the command's result.
void print_progress_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Each file as two spaces and its name; a wait for another download or a
// stalled source as one line.
DownloadReport download_report() {
    return {
        .fetching = [](std::string_view name) { print_progress_line("  " + std::string(name)); },
        .waiting =
            [](const fs::path& folder) {
                print_progress_line("model: another download is working in " + display(folder) +
                                    "; waiting for it to finish");
            },
        .stalled = [](std::string_view source) { print_progress_line(stall_note(source)); },
    };
}

// The package a model command acts on: the batch one unless --streaming is given.
struct Package {
    Lock lock;
    fs::path dir;
    bool streaming = false;

    std::string_view fix_command() const {
        return streaming ? "parlow-voice model download --streaming"
                         : "parlow-voice model download";
    }
    Result<std::vector<FileCheck>> check(bool verify) const {
        return check_package_files(lock.file, dir, verify);
    }
};

Result<Package> chosen_package(const Args& args) {
    Package package;
    package.streaming = args.flag("streaming");
    // The two flag tests must pick the same kind, or a lock would be paired with the other model's
    // directory. package_lock then derives the lock in use from the built-in one and that
    // directory.
    Lock builtin = PV_TRY(package.streaming ? streaming_lock() : batch_lock());
    package.dir = PV_TRY(package.streaming ? streaming_model_dir() : batch_model_dir());
    package.lock = package_lock(builtin, package.dir);
    return package;
}

}  // namespace

std::string file_rows(const std::vector<FileCheck>& files) {
    std::string out;
    for (const FileCheck& file : files) {
        out += fmt::format("  {:<52} {:<8} {} MiB\n", file.name, file_status_name(file.status),
                           mib(file.size));
    }
    return out;
}

std::string model_status_text(const Lock& lock, const fs::path& dir,
                              const std::vector<FileCheck>& files) {
    // Bytes are summed before rounding, whatever each file's status, so the total can exceed the
    // sum of the rows: two files of 1.5 MiB show as 1 each but total 3.
    uint64_t total = 0;
    for (const FileCheck& file : files) {
        total += file.size;
    }
    return fmt::format("package       {} ({})\n", lock.version, lock.dir) +
           fmt::format("licence       {}\n", lock.license) +
           fmt::format("attribution   {}\n", lock.attribution) +
           fmt::format("directory     {}\n", display(dir)) + file_rows(files) +
           fmt::format("total         {} MiB\n", mib(total));
}

Result<void> verify_outcome(const std::vector<FileCheck>& files, std::string_view fix_command) {
    size_t needed = 0;
    for (const FileCheck& file : files) {
        // Every status but Present counts, since download is the one remedy offered.
        needed += file.status != FileStatus::Present ? 1 : 0;
    }
    if (needed > 0) {
        return fail(fmt::format("{} file(s) need downloading: {}", needed, fix_command));
    }
    return {};
}

Result<void> run_model_status(const Args& args) {
    Package package = PV_TRY(chosen_package(args));
    std::vector<FileCheck> files = PV_TRY(package.check(false));
    print_text(model_status_text(package.lock, package.dir, files));
    return {};
}

Result<void> run_model_verify(const Args& args) {
    Package package = PV_TRY(chosen_package(args));
    std::vector<FileCheck> files = PV_TRY(package.check(true));
    // The rows go out before the verdict, so a failed verification still shows which files need
    // work; "ok" is reached only when none do.
    print_text(file_rows(files));
    PV_TRY(verify_outcome(files, package.fix_command()));
    print_text("ok\n");
    return {};
}

Result<void> run_model_download(const Args& args) {
    Package package = PV_TRY(chosen_package(args));
    DownloadReport report = download_report();
    InstallResult fetched = PV_TRY(package.streaming ? install_streaming_model(package.dir, report)
                                                     : install_batch_model(package.dir, report));
    print_text(fmt::format("fetched {} file(s), {} MiB, into {}\n", fetched.files,
                           mib(fetched.bytes), display(package.dir)));
    return {};
}

}  // namespace parlow::cli
