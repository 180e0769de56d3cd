/*
 * Pins the exact text that the model status and verify commands print. The first tests call the
 * text functions directly, with a lock and file checks they build themselves; the ModelCommands
 * tests run the real handlers and steer them to a temporary folder through environment variables.
 * Both compare whole strings, so a change to a column width, a label or a message has to be
 * repeated here.
 */
#include "cli/commands.hpp"

#include <gtest/gtest.h>

#include "cli/model.hpp"
#include "package_fixture.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using test::TempDir;
using test::write_text;

const fs::path kFixtures = fs::path(PARLOW_SHARED_DIR) / "recogniser" / "fixtures" / "batch";

// The batch lock with the fixture files' digests: a package that can be complete here.
Lock fixture_lock() {
    // Both results are dereferenced without a check, so a caller first has to make sure that the
    // fixture folder exists.
    Lock lock = *batch_lock();
    for (LockedFile& file : lock.file) {
        file.sha256 = *sha256_file(kFixtures / file.name);
    }
    return lock;
}

TEST(ModelReport, StatusAndVerifyOfEmptyPartialAndCompleteFolders) {
    // Has to come before fixture_lock, which reads the fixture files.
    if (!fs::exists(kFixtures)) {
        GTEST_SKIP() << "fixture models not found in " << kFixtures;
    }
    Lock lock = fixture_lock();
    TempDir dir;
    fs::path folder = dir / "parakeet-v3-int8-v2";
    fs::create_directories(folder);
    // The part of the status report that stays the same while files are added below.
    const std::string header =
        "package       v3-int8 (parakeet-v3-int8-v2)\n"
        "licence       CC-BY-4.0\n"
        "attribution   NVIDIA parakeet-tdt-0.6b-v3; ONNX export by k2-fsa/sherpa-onnx\n"
        "directory     " +
        folder.string() + "\n";
    // The last argument tells the two reports apart: with false a file counts as present without
    // its digest being compared, with true a wrong digest makes it corrupt.
    auto status_of = [&] {
        return cli::model_status_text(lock, folder, *check_package_files(lock.file, folder, false));
    };
    // Joins the rows and the verdict as one string, so that a single comparison covers both.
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

    // One right file and one with wrong content: the folder is now partial in both ways that
    // verify tells apart.
    fs::copy_file(kFixtures / "encoder.int8.onnx", folder / "encoder.int8.onnx");
    write_text(folder / "tokens.txt", "not the token table\n");
    const std::string partial_rows =
        "  encoder.int8.onnx                                    present  0 MiB\n"
        "  decoder.int8.onnx                                    missing  0 MiB\n"
        "  joiner.int8.onnx                                     missing  0 MiB\n";
    EXPECT_EQ(status_of(),
              header + partial_rows +
                  "  tokens.txt                                           present  0 MiB\n"
                  "total         0 MiB\n");
    // The same folder as above, yet tokens.txt is now corrupt. The count of 3 is two missing files
    // plus this one.
    EXPECT_EQ(verify_of(),
              partial_rows +
                  "  tokens.txt                                           corrupt  0 MiB\n"
                  "3 file(s) need downloading: parlow-voice model download");

    for (const LockedFile& file : lock.file) {
        // The encoder and the wrong tokens.txt are already there, and copy_file fails on an
        // existing target unless told to overwrite.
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
    // Sixty characters overflow the 52-character name column. The name is printed whole, and one
    // space still separates it from the status.
    std::string long_name(60, 'n');
    // The sizes show that rounding goes down and happens once per printed number. The rows give 0,
    // 0 and 3 MiB, but the total is taken from the bytes: 1048575 + 1048575 + 3145733 = 5242883,
    // which is 5 MiB.
    std::vector<FileCheck> files = {
        {long_name, "", FileStatus::Present, 1'048'575},
        {"b", "", FileStatus::Corrupt, 1'048'575},
        {"c", "", FileStatus::Missing, 3 * 1'048'576 + 5},
    };
    // The lock lists no files, so the rows can come from the checks alone.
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

// The handlers on the real locks, with the folder chosen by the override.
class ModelCommands : public ::testing::Test {
  protected:
    // Members are built in this order and destroyed in reverse, so the environment object goes
    // before the folder its variables point into.
    test::IsolatedHome home;
    TempDir dir;
    test::ScopedEnv env;

    void SetUp() override {
        // Sets paths without creating the folders; a test that needs a folder fills it itself.
        env.set("PARLOW_VOICE_MODEL_DIR", (dir / "batch").string());
        env.set("PARLOW_VOICE_STREAMING_MODEL_DIR", (dir / "streaming").string());
    }

    // What the handler printed, then its failure or "ok".
    std::string run(cli::Handler handler, bool streaming) {
        // The flag is set in both cases, true or false, and selects the package that the handler
        // works on.
        cli::Args args;
        args.set("streaming", streaming);
        // Captures standard output alone. The failure is not printed by the handler but returned,
        // so it is added in angle brackets below.
        testing::internal::CaptureStdout();
        auto result = handler(args);
        std::string out = testing::internal::GetCapturedStdout();
        return out + (result ? "<ok>" : "<" + result.error().format_line() + ">");
    }
};

// The batch folder does not exist at this point. Status treats its files as missing and still
// succeeds, where verify would fail.
TEST_F(ModelCommands, StatusOfAnEmptyBatchFolder) {
    EXPECT_EQ(run(cli::run_model_status, false),
              "package       v3-int8 (parakeet-v3-int8-v2)\n"
              "licence       CC-BY-4.0\n"
              "attribution   NVIDIA parakeet-tdt-0.6b-v3; ONNX export by k2-fsa/sherpa-onnx\n"
              "directory     " +
                  (dir / "batch").string() +
                  "\n"
                  "  encoder.int8.onnx                                    missing  0 MiB\n"
                  "  decoder.int8.onnx                                    missing  0 MiB\n"
                  "  joiner.int8.onnx                                     missing  0 MiB\n"
                  "  tokens.txt                                           missing  0 MiB\n"
                  "total         0 MiB\n<ok>");
}

TEST_F(ModelCommands, VerifyNamesTheFixForEachPackage) {
    // Two whole mebibytes of the wrong content: the row shows the size found on disk next to the
    // corrupt status.
    write_text(dir / "batch" / "tokens.txt", std::string(2 * 1'048'576, 't'));
    EXPECT_EQ(run(cli::run_model_verify, false),
              "  encoder.int8.onnx                                    missing  0 MiB\n"
              "  decoder.int8.onnx                                    missing  0 MiB\n"
              "  joiner.int8.onnx                                     missing  0 MiB\n"
              "  tokens.txt                                           corrupt  2 MiB\n"
              "<4 file(s) need downloading: parlow-voice model download>");
    // The advice has to name the package that was checked, so here the command ends in
    // --streaming.
    write_text(dir / "streaming" / "tokens.txt", "x");
    EXPECT_EQ(run(cli::run_model_verify, true),
              "  encoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx   missing  0 MiB\n"
              "  decoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx   missing  0 MiB\n"
              "  joiner-epoch-99-avg-1-chunk-16-left-128.int8.onnx    missing  0 MiB\n"
              "  tokens.txt                                           corrupt  0 MiB\n"
              "<4 file(s) need downloading: parlow-voice model download --streaming>");
}

TEST_F(ModelCommands, VerifyFailsOnAFolderInAFilesPlace) {
    // The expected text starts with the failure: no row is printed, not even for the encoder that
    // precedes the decoder, because an error while checking ends the report.
    fs::create_directories(dir / "batch" / "decoder.int8.onnx");
    EXPECT_EQ(run(cli::run_model_verify, false),
              "<open " + (dir / "batch" / "decoder.int8.onnx").string() + ": Is a directory>");
}

}  // namespace
}  // namespace parlow
