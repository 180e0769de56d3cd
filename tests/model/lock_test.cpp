/*
 * Checks the path from a lock's text to a verified package on disk: parsing and its error
 * messages, the two built-in locks, file digests, the choice of model folder, and the check of a
 * folder against its lock entries. Parser tests build their input from a shared block of valid
 * keys, adding or removing one piece at a time. The folder tests use two fixtures, one that clears
 * the variables that could redirect the lookup and one that holds package contents with matching
 * entries but leaves writing the files to each test.
 */
#include "model/lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/package_fixture.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Parentheses matter here: with braces this would be a string of two characters, not 64 copies of
// one. 64 is the length of a SHA-256 digest in hex.
const std::string kDigest(64, 'e');

// A valid lock's top-level keys, without its files.
const std::string kTop =
    "version = \"1\"\ndir = \"pkg\"\nbase = \"https://a.example/p\"\n"
    "license = \"MIT\"\nattribution = \"credit\"\n";

// Returns the formatted error. If the text parses after all, the failure is recorded and "" comes
// back, so error() is not called on a success and the caller's comparison fails as well.
std::string parse_failure(const std::string& text) {
    auto lock = parse_lock(text);
    EXPECT_FALSE(lock) << text;
    return lock ? "" : lock.error().format_line();
}

TEST(ParseLock, ReadsFilesAsTablesOrAsPairsAndIgnoresUnknownKeys) {
    const Lock expected{"1",
                        "pkg",
                        "https://a.example/p",
                        std::nullopt,
                        "MIT",
                        "credit",
                        {{"a.onnx", kDigest}, {"tokens.txt", kDigest}}};
    // Three spellings of the same two files: tables with their keys in either order, name and
    // digest pairs, and a list that mixes an inline table with a pair. The first also carries
    // unknown keys at the top level and inside a file table, which must not change the result.
    const std::string forms[] = {
        "# comment\n" + kTop + "extra = 3\n\n[[file]]\nname = \"a.onnx\"\nsha256 = \"" + kDigest +
            "\"\nsize = 9\n\n[[file]]\nsha256 = \"" + kDigest + "\"\nname = \"tokens.txt\"\n",
        kTop + "file = [[\"a.onnx\", \"" + kDigest + "\"], [\"tokens.txt\", \"" + kDigest +
            "\"]]\n",
        kTop + "file = [{name = \"a.onnx\", sha256 = \"" + kDigest + "\"}, [\"tokens.txt\", \"" +
            kDigest + "\"]]\n",
    };
    for (const std::string& text : forms) {
        auto lock = parse_lock(text);
        // The streamed message is evaluated just when the assertion fails, so error() is reached
        // only if there is an error to read.
        ASSERT_TRUE(lock) << text << "\n" << lock.error().format_line();
        EXPECT_EQ(*lock, expected) << text;
    }
    // The optional key is absent from the shared block, which is why the forms above expect
    // nullopt. An empty file list is accepted, unlike a missing one.
    auto with_fallback =
        parse_lock("fallback_base = \"https://b.example/p\"\n" + kTop + "file = []\n");
    ASSERT_TRUE(with_fallback);
    EXPECT_EQ(with_fallback->fallback_base, "https://b.example/p");
}

TEST(ParseLock, RefusesWithTheReadersMessages) {
    struct Case {
        std::string text;
        std::string reason;  // the message's last line
    };
    // A TOML key after a table header belongs to that table, so cases that add a top-level key put
    // it ahead of this section.
    const std::string file = "\n[[file]]\nname = \"a\"\nsha256 = \"" + kDigest + "\"\n";
    // Cuts one whole line, from the key through its line feed. For "dir" that removes the line dir
    // = "pkg" and leaves its neighbours untouched, so the missing key is the sole fault in the
    // text.
    auto without = [&](const std::string& key) {
        std::string text = kTop + file;
        size_t at = text.find(key + " = ");
        return text.erase(at, text.find('\n', at) + 1 - at);
    };
    const Case cases[] = {
        {without("version"), "missing field `version`"},
        {without("dir"), "missing field `dir`"},
        {without("base"), "missing field `base`"},
        {without("license"), "missing field `license`"},
        {without("attribution"), "missing field `attribution`"},
        {kTop, "missing field `file`"},
        {kTop + "[[file]]\nsha256 = \"" + kDigest + "\"\n", "missing field `name`"},
        {kTop + "[[file]]\nname = \"a\"\n", "missing field `sha256`"},
        {kTop + "dir = \"again\"\n" + file, "duplicate field `dir`"},
        {kTop + "[[file]]\nname = \"a\"\nname = \"b\"\n", "duplicate field `name`"},
        {kTop + "file = [[\"a\", \"" + kDigest + "\", \"c\"]]\n",
         "invalid length 3, expected struct LockedFile with 2 elements"},
        {kTop + "file = [[\"a\"]]\n",
         "invalid length 1, expected struct LockedFile with 2 elements"},
        {kTop + "file = [[]]\n", "invalid length 0, expected struct LockedFile with 2 elements"},
        {"version = 5\n" + without("version"), "invalid type: integer `5`, expected a string"},
        {kTop + "fallback_base = true\n" + file, "invalid type: boolean `true`, expected a string"},
        {kTop + "file = \"a\"\n", "invalid type: string \"a\", expected a sequence"},
        {kTop + "file = [1]\n", "invalid type: integer `1`, expected struct LockedFile"},
        {kTop + "file = [[\"a\", 2]]\n", "invalid type: integer `2`, expected a string"},
        // The first bad value in the file is the one reported.
        {"license = 1\n" + without("license") + "version = 2\n",
         "invalid type: integer `1`, expected a string"},
    };
    for (const Case& c : cases) {
        std::string message = parse_failure(c.text);
        // The reason is the text after the last line feed. For a message of one line rfind gives
        // npos, and npos + 1 wraps to 0, so the whole message is compared.
        EXPECT_EQ(message.substr(message.rfind('\n') + 1), c.reason) << c.text;
    }
}

TEST(ParseLock, PlacesTheFaultInTheText) {
    EXPECT_EQ(parse_failure("version = \"1\"\ndir = \"a\"\ndir = \"b\"\n"),
              "TOML parse error at line 3, column 1\n"
              "3 | dir = \"b\"\n"
              "  | ^^^\n"
              "duplicate field `dir`");
    EXPECT_EQ(parse_failure(kTop + "file = [[\"a\"]]\n"),
              "TOML parse error at line 6, column 9\n"
              "6 | file = [[\"a\"]]\n"
              "  |         ^^^^^\n"
              "invalid length 1, expected struct LockedFile with 2 elements");
    // The value is missing after the 10 characters of "version = ", hence column 11. Just the
    // start of the message is compared, which leaves the explanation of the syntax error open.
    std::string syntax = parse_failure("version = \n");
    EXPECT_TRUE(syntax.starts_with("TOML parse error at line 1, column 11\n1 | version = \n"))
        << syntax;
}

TEST(BuiltInLocks, ParseToThePinnedPackages) {
    // Spelled out by hand instead of derived from the lock text, so a changed address, digest or
    // file name fails here until this copy is changed too. The values follow the field order of
    // Lock, with the fallback address right after the main one.
    Lock batch{
        "v3-int8",
        "parakeet-v3-int8-v2",
        "https://huggingface.co/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/resolve/main",
        "https://hf-mirror.com/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/resolve/main",
        "CC-BY-4.0",
        "NVIDIA parakeet-tdt-0.6b-v3; ONNX export by k2-fsa/sherpa-onnx",
        {
            {"encoder.int8.onnx",
             "269c3819b33395c9a85b68afa6378d76cb52ccb2f38cb9e657285c23e0a1ebe8"},
            {"decoder.int8.onnx",
             "0222a86147299d4dee90edf95b6d13827edb42ad8b7c9cf0b2582f030937c0b5"},
            {"joiner.int8.onnx",
             "cbd02f3696e9944970111fb439d9c3fd365a80374565f13f2b9c7007d253fc98"},
            {"tokens.txt", "d58544679ea4bc6ac563d1f545eb7d474bd6cfa467f0a6e2c1dc1c7d37e3c35d"},
        },
    };
    Lock streaming{
        "en-2023-06-26-int8",
        "streaming-zipformer-en-int8",
        "https://huggingface.co/csukuangfj/sherpa-onnx-streaming-zipformer-en-2023-06-26/resolve/"
        "main",
        "https://hf-mirror.com/csukuangfj/sherpa-onnx-streaming-zipformer-en-2023-06-26/resolve/"
        "main",
        "Apache-2.0",
        "k2-fsa/icefall streaming zipformer (en-2023-06-26); ONNX export by k2-fsa/sherpa-onnx",
        {
            {"encoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx",
             "563fde436d16cf7607cf408cd6b30909819d03162652ef389c2450ced3f45ac1"},
            {"decoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx",
             "98da299f471e38bb4e1a8df579b8cc9122d6039576a77e357b3c60f17dd83b02"},
            {"joiner-epoch-99-avg-1-chunk-16-left-128.int8.onnx",
             "d944208d660d67c8d72cd2acaeac971fa5ceb8c80e76c1968148846fedd6e297"},
            {"tokens.txt", "49e3c2646595fd907228b3c6787069658f67b17377c60aeb8619c4551b2316fb"},
        },
    };
    auto parsed_batch = batch_lock();
    auto parsed_streaming = streaming_lock();
    ASSERT_TRUE(parsed_batch) << parsed_batch.error().format_line();
    ASSERT_TRUE(parsed_streaming) << parsed_streaming.error().format_line();
    EXPECT_EQ(*parsed_batch, batch);
    EXPECT_EQ(*parsed_streaming, streaming);
}

TEST(BuiltInLocks, AreLaidOutAsLockFiles) {
    for (std::string_view text : {kBatchLockText, kStreamingLockText}) {
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                // Every line feed must follow a carriage return. The test for i > 0 comes first so
                // that a text starting with a line feed fails without reading before its
                // beginning.
                ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at byte " << i;
            }
        }
        // The six keys first, in their order, then the file sections after blank lines.
        size_t previous = 0;
        // The leading line break ties each key to the start of a line and keeps "base = " from
        // matching inside "fallback_base = ". It also means that something must come before the
        // version line, since a match at offset 0 would not be greater than previous.
        for (std::string_view key :
             {"\r\nversion = ", "\r\ndir = ", "\r\nbase = ", "\r\nfallback_base = ",
              "\r\nlicense = ", "\r\nattribution = "}) {
            size_t at = text.find(key);
            ASSERT_NE(at, std::string_view::npos) << key;
            EXPECT_GT(at, previous) << key;
            previous = at;
        }
        // previous now holds the place of the last key, attribution. If there were no file section
        // at all, find would give npos and this would pass; the count below catches that.
        EXPECT_LT(previous, text.find("[[file]]"));
        size_t sections = 0;
        for (size_t at = text.find("[[file]]"); at != std::string_view::npos;
             at = text.find("[[file]]", at + 1)) {
            // Two line breaks in a row make a blank line ahead of the section. Stepping back 4
            // bytes stays inside the text as long as the keys come first, as checked above.
            EXPECT_EQ(text.substr(at - 4, 4), "\r\n\r\n");
            ++sections;
        }
        EXPECT_EQ(sections, 4u);
    }
}

TEST(Sha256File, DigestsKnownContents) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* digest;
    };
    // The sizes sit around a chunk of 1'048'576 bytes: nothing at all, much less than one, one
    // chunk plus a single byte that needs another read, and an exact multiple, where the data ends
    // right on a boundary.
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"one byte past a chunk", std::string(1'048'577, 'a'),
         "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a"},
        {"three whole chunks", std::string(3 * 1'048'576, '\0'),
         "bbd05cf6097ac9b1f89ea29d2542c1b7b67ee46848393895f5a9e43fa1f621e5"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_text(dir / "file", c.bytes);
        auto digest = sha256_file(dir / "file");
        ASSERT_TRUE(digest) << c.what << ": " << digest.error().format_line();
        EXPECT_EQ(*digest, c.digest) << c.what;
    }
}

TEST(Sha256File, ReportsWhatCannotBeOpened) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    struct Case {
        fs::path path;
        const char* reason;
    };
    // On Linux a folder can be opened for reading and fails only when read, yet both cases must
    // give the same "open" message with the path in it.
    for (const Case& c : {Case{dir / "absent", "No such file or directory"},
                          Case{dir / "folder", "Is a directory"}}) {
        auto digest = sha256_file(c.path);
        ASSERT_FALSE(digest);
        EXPECT_EQ(digest.error().format_line(), "open " + c.path.string() + ": " + c.reason);
    }
}

// Gives each test a data folder and a source tree of its own, with neither package folder created
// yet. The two paths are built from home and source_tree, so those members must stay declared
// ahead of them.
class ModelDir : public ::testing::Test {
  protected:
    test::IsolatedHome home;
    TempDir source_tree;
    test::ScopedEnv env;
    fs::path in_data = home.data_dir() / "models" / "pkg";
    fs::path in_source = source_tree / "vendor" / "models" / "pkg";

    void SetUp() override {
        // Both prefixes are cleared for both names, four variables in all; one left over from the
        // developer's shell would override the folders under test.
        for (const char* prefix : {"PARLOW_VOICE_", "WALRUS_DICTATE_"}) {
            env.unset(std::string(prefix) + "MODEL_DIR");
            env.unset(std::string(prefix) + "STREAMING_MODEL_DIR");
        }
    }

    // An error is recorded as a test failure and then turned into an empty path, so tests that
    // expect an error call resolve_model_dir themselves.
    fs::path resolve() {
        auto dir = resolve_model_dir("pkg", "MODEL_DIR", source_tree.path());
        EXPECT_TRUE(dir) << dir.error().format_line();
        return dir.value_or("");
    }
};

TEST_F(ModelDir, DataFolderWinsOverTheSourceTreeWhichWinsOverNothing) {
    // With neither folder on disk the answer is still the data folder's path and not an error. The
    // steps then add the source tree, which wins while it is alone, and last the data folder,
    // which takes over again.
    EXPECT_EQ(resolve(), in_data);
    fs::create_directories(in_source);
    EXPECT_EQ(resolve(), in_source);
    fs::create_directories(in_data);
    EXPECT_EQ(resolve(), in_data);
}

TEST_F(ModelDir, OverrideIsTakenUnchanged) {
    fs::create_directories(in_data);
    env.set("WALRUS_DICTATE_MODEL_DIR", "/legacy/models");
    EXPECT_EQ(resolve(), "/legacy/models");
    // The older variable is still set at this point, so this shows that the PARLOW_VOICE_ name
    // wins over it. Neither path exists: an override is not checked against the disk, and it beats
    // the data folder created above.
    env.set("PARLOW_VOICE_MODEL_DIR", "/nowhere/models");
    EXPECT_EQ(resolve(), "/nowhere/models");

    env.set("PARLOW_VOICE_STREAMING_MODEL_DIR", "/nowhere/streaming");
    // The two models read different variables, so setting one must not move the other. An error
    // would show up here as an empty path.
    EXPECT_EQ(batch_model_dir().value_or(""), "/nowhere/models");
    EXPECT_EQ(streaming_model_dir().value_or(""), "/nowhere/streaming");
}

TEST_F(ModelDir, PackagesLiveUnderTheirLockFolderNames) {
    EXPECT_EQ(batch_model_dir().value_or(""), home.data_dir() / "models" / "parakeet-v3-int8-v2");
    EXPECT_EQ(streaming_model_dir().value_or(""),
              home.data_dir() / "models" / "streaming-zipformer-en-int8");
}

TEST_F(ModelDir, DataDirectoryErrorIsTheResult) {
    // Without these two variables there is no data directory to look in, and with no override set
    // that failure is returned as it is, not replaced by a path in the source tree.
    env.unset("XDG_DATA_HOME").unset("HOME");
    auto dir = resolve_model_dir("pkg", "MODEL_DIR", source_tree.path());
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().format_line(), "neither XDG_DATA_HOME nor HOME is set");
}

// files and entries run in parallel: entries[i] holds the name and digest of files[i], and tests
// rely on the order encoder, decoder, joiner, tokens when they index. SetUp creates the folder but
// writes none of the files into it.
class PackageCheck : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path folder = dir / "pkg";
    std::vector<test::PackageFile> files = {
        {"encoder.onnx", test::fixture_bytes(1'048'577, 1)},
        {"decoder.onnx", test::fixture_bytes(300, 2)},
        {"joiner.onnx", test::fixture_bytes(200, 3)},
        {"tokens.txt", "a\nb\n"},
    };
    std::vector<LockedFile> entries;

    void SetUp() override {
        fs::create_directories(folder);
        for (const auto& file : files) {
            entries.push_back({file.name, test::digest_of(file.bytes)});
        }
    }

    std::vector<FileCheck> check(bool verify) {
        auto checks = check_package_files(entries, folder, verify);
        EXPECT_TRUE(checks) << checks.error().format_line();
        return checks.value_or(std::vector<FileCheck>{});
    }

    // "name status size" for each entry, in order.
    std::vector<std::string> summary(bool verify) {
        std::vector<std::string> out;
        for (const FileCheck& c : check(verify)) {
            out.push_back(c.name + " " + std::string(file_status_name(c.status)) + " " +
                          std::to_string(c.size));
        }
        return out;
    }
};

TEST_F(PackageCheck, EmptyOrAbsentFolderHasEveryFileMissing) {
    const std::vector<std::string> missing = {"encoder.onnx missing 0", "decoder.onnx missing 0",
                                              "joiner.onnx missing 0", "tokens.txt missing 0"};
    EXPECT_EQ(summary(false), missing);
    EXPECT_EQ(summary(true), missing);
    // A folder that does not exist is no error; it gives the same list as an empty one, with size
    // 0 for each entry.
    folder = dir / "does-not-exist";
    EXPECT_EQ(summary(true), missing);
}

TEST_F(PackageCheck, DigestsCountOnlyWhenVerifying) {
    write_text(folder / "encoder.onnx", files[0].bytes);
    // The replacement is 7 bytes where the entry was made from 300. Without verifying it still
    // counts as present, so a wrong size alone is not reported; verifying turns it into corrupt.
    write_text(folder / "decoder.onnx", "damaged");
    write_text(folder / "tokens.txt", files[3].bytes);
    EXPECT_EQ(summary(false),
              (std::vector<std::string>{"encoder.onnx present 1048577", "decoder.onnx present 7",
                                        "joiner.onnx missing 0", "tokens.txt present 4"}));
    EXPECT_EQ(summary(true),
              (std::vector<std::string>{"encoder.onnx present 1048577", "decoder.onnx corrupt 7",
                                        "joiner.onnx missing 0", "tokens.txt present 4"}));
    auto checks = check(true);
    // For a corrupt file the result carries the digest the lock asks for, not that of the damaged
    // contents.
    EXPECT_EQ(checks[1].sha256, entries[1].sha256);
}

TEST_F(PackageCheck, UppercaseDigestNeverMatches) {
    write_text(folder / "tokens.txt", files[3].bytes);
    // The file itself is intact and just the entry's digest changes case, so the outcome shows
    // that digests are compared letter for letter.
    for (char& c : entries[3].sha256) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(check(true)[3].status, FileStatus::Corrupt);
}

// Anything another user could have written, or that is not a plain file of
// the user's, ends the check with a refusal that names it, verifying or not.
TEST_F(PackageCheck, WhatAnotherUserCouldHaveWrittenIsRefusedByName) {
    // Giving a file to another user takes root, so the cases marked needs_root are passed over in
    // an ordinary run.
    bool as_root = geteuid() == 0;
    fs::path joiner = folder / "joiner.onnx";
    struct Case {
        std::string name;
        std::function<void()> make;
        fs::path refused;
        std::string why;
        bool needs_root = false;
    };
    // Each make step spoils a freshly built folder in one way, and refused names the path the
    // message must blame. The link points at the package's own tokens.txt, so it is the link that
    // is refused and not what it leads to.
    const Case cases[] = {
        {"folder in a file's place", [&] { fs::create_directories(joiner); }, joiner,
         "it is a folder, not a regular file"},
        {"link", [&] { fs::create_symlink(folder / "tokens.txt", joiner); }, joiner,
         "it is a link, which is not followed"},
        {"pipe", [&] { ASSERT_EQ(mkfifo(joiner.c_str(), 0600), 0); }, joiner,
         "it is a pipe, not a regular file"},
        {"file others may write",
         [&] {
             write_text(joiner, files[2].bytes);
             // chmod sets the bits outright, whereas a mode given at creation would be narrowed by
             // the umask.
             ASSERT_EQ(chmod(joiner.c_str(), 0666), 0);
         },
         joiner, "group or others may write to it (mode 0666)"},
        {"folder others may write", [&] { ASSERT_EQ(chmod(folder.c_str(), 0777), 0); }, folder,
         "group or others may write into it (mode 0777)"},
        {"file of another user",
         [&] {
             write_text(joiner, files[2].bytes);
             ASSERT_EQ(chown(joiner.c_str(), 65534, 65534), 0);
         },
         joiner, "it belongs to another user (uid 65534)", true},
        {"folder of another user", [&] { ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0); },
         folder, "it belongs to another user (uid 65534)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !as_root) {
            continue;
        }
        // Rebuilt for each case so that no pipe, link, mode or owner is carried over from the one
        // before.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Under a umask of 0002 the new folder would have mode 0775, and the check would refuse
        // the folder itself instead of the path the case is about.
        ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
        write_text(folder / "tokens.txt", files[3].bytes);
        // A failed ASSERT inside make leaves just that function, not the test, and the macro needs
        // a void return type there.
        c.make();
        for (bool verify : {false, true}) {
            auto checks = check_package_files(entries, folder, verify);
            ASSERT_FALSE(checks);
            EXPECT_EQ(checks.error().format_line(),
                      "refusing " + c.refused.string() + ": " + c.why);
        }
    }
}

// The folder is there but empty, so both checks succeed and list what is missing. The names and
// their order must be those of the built-in locks, not of this fixture's entries.
TEST_F(PackageCheck, BuiltInChecksWalkTheirLocks) {
    auto batch = check_batch_model(folder, false);
    auto streaming = check_streaming_model(folder, true);
    ASSERT_TRUE(batch && streaming);
    std::vector<std::string> names;
    for (const FileCheck& c : *batch) {
        names.push_back(c.name);
        EXPECT_EQ(c.status, FileStatus::Missing);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"encoder.int8.onnx", "decoder.int8.onnx",
                                               "joiner.int8.onnx", "tokens.txt"}));
    EXPECT_EQ(streaming->size(), 4u);
    EXPECT_EQ((*streaming)[0].name, "encoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx");
}

}  // namespace
}  // namespace parlow
