// The installed tree: `cmake --install` into a temporary prefix gives
// programs that find the runtime installed beside them, not the source tree's.

#include <gtest/gtest.h>

#include <regex>

#include "audio/wav.hpp"
#include "core/process.hpp"
#include "support/real_runtime.hpp"

namespace parlow::test {
namespace {

// gtest's ASSERT macros need a function returning void, so a program that cannot be started is
// recorded with ADD_FAILURE and an empty result is returned. The caller still has to check
// success() itself.
ProcessResult run(const std::vector<std::string>& argv,
                  const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
    ProcessOptions options;
    options.argv = argv;
    options.env = env;
    options.timeout = std::chrono::seconds(120);
    auto result = run_process(options);
    if (!result) {
        ADD_FAILURE() << "could not run " << argv[0] << ": " << result.error().format_line();
        return {};
    }
    EXPECT_FALSE(result->timed_out) << argv[0] << " did not finish in time";
    return *result;
}

// The libraries the dynamic loader initialised, from LD_DEBUG=libs output.
std::vector<std::string> initialised_libraries(const std::string& loader_log) {
    // Takes the run of non-space characters after the marker: "calling init: /p/lib/libx.so" gives
    // "/p/lib/libx.so". A path with a space in it would be cut there.
    static const std::regex init(R"(calling init: (\S+))");
    std::vector<std::string> paths;
    for (std::sregex_iterator it(loader_log.begin(), loader_log.end(), init), end; it != end;
         ++it) {
        paths.push_back((*it)[1]);
    }
    return paths;
}

TEST(Install, InstalledTranscribeRunsOnTheInstalledRuntime) {
    PV_NEEDS_RUNTIME();
    TempDir t;
    fs::path prefix = t / "prefix";
    // The install step copies what the build tree already holds and builds nothing, so the
    // programs must have been built before this test runs.
    auto installed = run({CMAKE_COMMAND, "--install", PARLOW_BIN_DIR, "--prefix", prefix}, {});
    ASSERT_TRUE(installed.success()) << installed.out << installed.err;
    fs::path runtime = prefix / "lib/parlow-voice";
    for (const fs::path& file : {prefix / "bin/parlow-voice", prefix / "bin/parlow-voice-daemon",
                                 runtime / kSherpaLibraryName, runtime / "libonnxruntime.so"}) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }

    // Nothing the program reads may come from the source tree: the model is a copy.
    fs::copy(fixture_batch_model(), t / "model");
    fs::path clip = t / "clip.wav";
    ASSERT_TRUE(write_wav(clip, burst_clip(3), 16000));
    write_text(t / "config.toml", "cleanup = false\n");
    auto env = isolated_env(t.path());
    env.emplace_back("PARLOW_VOICE_MODEL_DIR", (t / "model").string());
    env.emplace_back("PARLOW_VOICE_CONFIG", (t / "config.toml").string());
    // Left without a value so that no override can point the program at a runtime other than the
    // installed one.
    env.emplace_back("PARLOW_VOICE_SHERPA_DIR", std::nullopt);
    // The loader writes this log to standard error, so standard output can still be compared
    // exactly.
    env.emplace_back("LD_DEBUG", "libs");
    auto transcribed = run({(prefix / "bin/parlow-voice").string(), "transcribe", clip}, env);
    ASSERT_TRUE(transcribed.success()) << transcribed.err;
    EXPECT_EQ(transcribed.out, "hello hello hello\n");

    auto loaded = initialised_libraries(transcribed.err);
    for (const fs::path& library : {runtime / kSherpaLibraryName, runtime / "libonnxruntime.so"}) {
        // Paths are compared as plain text, so the loader must have opened the library under this
        // very spelling.
        EXPECT_NE(std::find(loaded.begin(), loaded.end(), library.string()), loaded.end())
            << library << " was not loaded";
    }
    // The check above would still pass if a second copy were loaded from the source tree; this one
    // rules that out for every initialised library.
    for (const std::string& path : loaded) {
        EXPECT_FALSE(path.starts_with(PARLOW_SOURCE_DIR)) << path << " is in the source tree";
    }
}

}  // namespace
}  // namespace parlow::test
