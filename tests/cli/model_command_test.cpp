
/*
 * Checks what the model command reports about a package folder and how it fails. The ModelReport
 * tests call the formatting and checking functions directly, on a lock whose digests fit the small
 * fixture files, so a complete package can be shown. The ModelCommands tests run the built program
 * with its own locks, where the same kind of folder can only be empty, wrong or refused. Both
 * compare whole texts, because the rows, the totals and the suggested command are what a user acts
 * on.
 */
#include <gtest/gtest.h>

#include "cli/model.hpp"
#include "support/package_fixture.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using test::TempDir;
using test::write_text;

const fs::path kFixtures = fs::path(PARLOW_FIXTURES_DIR) / "batch";

// The batch lock with the fixture files' digests: a package that can be complete here.
Lock fixture_lock() {
    // Works on a copy of the built-in lock, so names, licence and package details stay real and
    // just the digests change.
    Lock lock = *batch_lock();
    for (LockedFile& file : lock.file) {
        // The digest is taken from the file without a check for failure, so the fixtures have to
        // exist before this is called.
        file.sha256 = *sha256_file(kFixtures / file.name);
    }
    return lock;
}

TEST(ModelReport, StatusAndVerifyOfEmptyPartialAndCompleteFolders) {
    // Has to come before fixture_lock(), which reads these files.
    if (!fs::exists(kFixtures)) {
        GTEST_SKIP() << "fixture models not found in " << kFixtures;
    }
    // One folder goes through three states, empty, partial and complete, and each step builds on
    // the files left by the one before.
    Lock lock = fixture_lock();
    TempDir dir;
    fs::path folder = dir / "parakeet-v3-int8-v2";
    fs::create_directories(folder);
    const std::string header =
        "package       v3-int8 (parakeet-v3-int8-v2)\n"
        "licence       CC-BY-4.0\n"
        "attribution   NVIDIA parakeet-tdt-0.6b-v3; ONNX export by k2-fsa/sherpa-onnx\n"
        "directory     " +
        folder.string() + "\n";
    // The last argument false leaves the contents unchecked: a file with the right name counts as
    // present whatever it holds.
    auto status_of = [&] {
        return cli::model_status_text(lock, folder, *check_package_files(lock.file, folder, false));
    };
    // With true the digests are compared as well. The rows and the outcome are joined into one
    // string, with "ok" standing for a package that needs no download.
    auto verify_of = [&] {
        auto checks = *check_package_files(lock.file, folder, true);
        auto outcome = cli::verify_outcome(checks, "parlow-voice model download");
        return cli::file_rows(checks) + (outcome ? "ok" : outcome.error().format_line());
    };

    EXPECT_EQ(status_of(),
              header +
                  "  encoder.int8.onnx                                    missing  0 MiB\n"
                  "  decoder.int8.onnx                                    missing  0 MiB\n"
                  "  joiner.int8.onnx                                     missing  0 MiB\n"
                  "  tokens.txt                                           missing  0 MiB\n"
                  "total         0 MiB\n");

    fs::copy_file(kFixtures / "encoder.int8.onnx", folder / "encoder.int8.onnx");
    // The right name with the wrong contents, which is what separates the two checks: status calls
    // it present, verify calls it corrupt.
    write_text(folder / "tokens.txt", "not the token table\n");
    // Leaves out tokens.txt, the one row on which status and verify disagree.
    const std::string partial_rows =
        "  encoder.int8.onnx                                    present  0 MiB\n"
        "  decoder.int8.onnx                                    missing  0 MiB\n"
        "  joiner.int8.onnx                                     missing  0 MiB\n";
    EXPECT_EQ(status_of(),
              header + partial_rows +
                  "  tokens.txt                                           present  0 MiB\n"
                  "total         0 MiB\n");
    // Corrupt files count as well as absent ones: decoder, joiner and tokens.txt make the 3.
    EXPECT_EQ(verify_of(),
              partial_rows +
                  "  tokens.txt                                           corrupt  0 MiB\n"
                  "3 file(s) need downloading: parlow-voice model download");

    // The encoder and the wrong tokens.txt are already in the folder, and copy_file would fail on
    // them without overwrite_existing.
    for (const LockedFile& file : lock.file) {
        fs::copy_file(kFixtures / file.name, folder / file.name,
                      fs::copy_options::overwrite_existing);
    }
    EXPECT_EQ(verify_of(),
              "  encoder.int8.onnx                                    present  0 MiB\n"
              "  decoder.int8.onnx                                    present  0 MiB\n"
              "  joiner.int8.onnx                                     present  0 MiB\n"
              "  tokens.txt                                           present  0 MiB\n"
              "ok");
}

TEST(ModelReport, RowsKeepLongNamesAndCountWholeMebibytes) {
    // Longer than the name column, which is 52 wide plus a space. The name is not cut; its row
    // just loses the alignment and keeps one space before the status.
    std::string long_name(60, 'n');
    // Sizes are rounded down, so 1048575 bytes, one short of a mebibyte, shows as 0 MiB. The total
    // adds bytes before dividing: 1048575 + 1048575 + 3145733 = 5242883, which is 5 MiB, while the
    // rounded rows would add up to 3. Corrupt and missing entries count too.
    std::vector<FileCheck> files = {
        {long_name, "", FileStatus::Present, 1'048'575},
        {"b", "", FileStatus::Corrupt, 1'048'575},
        {"c", "", FileStatus::Missing, 3 * 1'048'576 + 5},
    };
    // The lock lists no files, so the rows and the total can come only from the checks passed in.
    Lock lock{"v", "d", "", std::nullopt, "MIT", "credit", {}};
    EXPECT_EQ(cli::model_status_text(lock, "/m", files),
              "package       v (d)\n"
              "licence       MIT\n"
              "attribution   credit\n"
              "directory     /m\n"
              "  " +
                  long_name +
                  " present  0 MiB\n"
                  "  b                                                    corrupt  0 MiB\n"
                  "  c                                                    missing  3 MiB\n"
                  "total         5 MiB\n");
}

// The built program on the real locks, with the folders chosen by the overrides.
class ModelCommands : public ::testing::Test {
  protected:
    // Declared first, because the two folders below are built from it.
    TempDir dir;
    fs::path batch = dir / "batch";
    fs::path streaming = dir / "streaming";

    // Standard output, the exit status, then standard error.
    std::string run(const std::vector<std::string>& args,
                    std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
        auto all = test::isolated_env(dir / "home");
        all.insert(all.end(), {{"PARLOW_VOICE_MODEL_DIR", batch.string()},
                               {"PARLOW_VOICE_STREAMING_MODEL_DIR", streaming.string()}});
        // The caller's variables go in last, after the isolated environment and the two model
        // folders.
        all.insert(all.end(), env.begin(), env.end());
        auto result = test::run_program("parlow-voice", args, all);
        // One string holds everything, so a single comparison also shows which stream a text went
        // to: what stands before "<" is standard output, what follows ">" is standard error.
        return result.out + "<" + std::to_string(result.exit_code) + ">" + result.err;
    }
};

// The folder is never created, and every file is simply missing. Status only reports, so it still
// exits with 0; verify exits with 1 for an incomplete package.
TEST_F(ModelCommands, StatusOfAnEmptyBatchFolder) {
    EXPECT_EQ(run({"model", "status"}),
              "package       v3-int8 (parakeet-v3-int8-v2)\n"
              "licence       CC-BY-4.0\n"
              "attribution   NVIDIA parakeet-tdt-0.6b-v3; ONNX export by k2-fsa/sherpa-onnx\n"
              "directory     " +
                  batch.string() +
                  "\n"
                  "  encoder.int8.onnx                                    missing  0 MiB\n"
                  "  decoder.int8.onnx                                    missing  0 MiB\n"
                  "  joiner.int8.onnx                                     missing  0 MiB\n"
                  "  tokens.txt                                           missing  0 MiB\n"
                  "total         0 MiB\n<0>");
}

TEST_F(ModelCommands, VerifyNamesTheFixForEachPackage) {
    // Exactly 2 MiB of wrong content, so the row shows the size found on disk next to the status
    // "corrupt".
    write_text(batch / "tokens.txt", std::string(2 * 1'048'576, 't'));
    EXPECT_EQ(run({"model", "verify"}),
              "  encoder.int8.onnx                                    missing  0 MiB\n"
              "  decoder.int8.onnx                                    missing  0 MiB\n"
              "  joiner.int8.onnx                                     missing  0 MiB\n"
              "  tokens.txt                                           corrupt  2 MiB\n"
              "<1>Error: 4 file(s) need downloading: parlow-voice model download\n");
    write_text(streaming / "tokens.txt", "x");
    // The suggested command carries the --streaming flag, since without it the download would be
    // for the batch package.
    EXPECT_EQ(run({"model", "verify", "--streaming"}),
              "  encoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx   missing  0 MiB\n"
              "  decoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx   missing  0 MiB\n"
              "  joiner-epoch-99-avg-1-chunk-16-left-128.int8.onnx    missing  0 MiB\n"
              "  tokens.txt                                           corrupt  0 MiB\n"
              "<1>Error: 4 file(s) need downloading: parlow-voice model download --streaming\n");
}

// A folder under a file's name stops both commands before a row is printed, rather than counting
// as missing or corrupt. The encoder, also absent, is not mentioned.
TEST_F(ModelCommands, StatusAndVerifyRefuseAFolderInAFilesPlaceByName) {
    fs::create_directories(batch / "decoder.int8.onnx");
    std::string refused = "<1>Error: refusing " + (batch / "decoder.int8.onnx").string() +
                          ": it is a folder, not a regular file\n";
    EXPECT_EQ(run({"model", "status"}), refused);
    EXPECT_EQ(run({"model", "verify"}), refused);
}

// Without curl nothing can leave the machine, and the failure names both built-in sources.
TEST_F(ModelCommands, DownloadWithoutCurlNamesBothSources) {
    // An empty folder used as the whole PATH, so that starting curl fails with "No such file or
    // directory".
    fs::create_directories(dir / "no-programs");
    const std::string base =
        "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/resolve/main";
    const std::string mirror =
        "https://hf-mirror.com/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/resolve/main";
    // Standard output stays empty; the file name before the error is progress on standard error.
    // Both sources are tried, in this order, for the first file, and the command then stops
    // without going on to the decoder.
    EXPECT_EQ(run({"model", "download"}, {{"PATH", (dir / "no-programs").string()}}),
              "<1>  encoder.int8.onnx\n"
              "Error: encoder.int8.onnx: no source could be reached (" +
                  base + ": run curl: No such file or directory; " + mirror +
                  ": run curl: No such file or directory). retry; if it persists, the mirror no "
                  "longer serves the bytes this build pins \u2014 report it with the output of "
                  "`parlow-voice model verify`\n");
    // A failed download leaves nothing behind in the model folder, not even a partial file.
    EXPECT_EQ(test::folder_names(batch), std::vector<std::string>{});
    // Failing to fetch a newer lock does not end the command. It goes on with the built-in one and
    // says so only in the log, as the error text compared above does not mention it.
    std::string log = test::read_text(dir / "home" / "data" / "parlow-voice" / "log");
    EXPECT_NE(log.find("model: keeping the built-in lock, " + base + "/models.lock is unreachable"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace parlow
