// The binding against the real runtime and the fixture models.

#include <gtest/gtest.h>

#include "daemon/streaming.hpp"
#include "sherpa/offline.hpp"
#include "support/real_runtime.hpp"

namespace parlow::test {
namespace {

// With the override variable unset, the probe has to find the library by its own search, so the
// path check fails if it picks up another copy. The version literal belongs to the fetched runtime
// and changes with it.
TEST(RealRuntime, ProbeFindsTheFetchedRuntimeAndReportsItsVersion) {
    PV_NEEDS_RUNTIME();
    ScopedEnv env;
    env.unset("PARLOW_VOICE_SHERPA_DIR");
    auto api = probe_sherpa_runtime();
    ASSERT_TRUE(api) << api.error().format_line();
    EXPECT_EQ((*api)->version(), "1.13.4");
    EXPECT_EQ((*api)->path(), vendor_runtime());
}

// Both rounds run in one process, so the second shows that nothing left from the first load
// hinders another one.
TEST(RealRuntime, DecodesBurstsAndSilenceTheSameAcrossReloads) {
    PV_NEEDS_RUNTIME();
    for (int round = 0; round < 2; ++round) {
        auto api = load_sherpa_runtime(vendor_runtime());
        ASSERT_TRUE(api) << api.error().format_line();
        auto recognizer = create_offline_recognizer(*api, fixture_batch_model(), 2);
        ASSERT_TRUE(recognizer) << recognizer.error().format_line();
        // Drops the test's own handle to the runtime. The decodes below then depend on the
        // recognizer alone keeping the library loaded; without that they would call into unmapped
        // code.
        api->reset();

        auto three = decode_clip(*recognizer, burst_clip(3));
        ASSERT_TRUE(three) << three.error().format_line();
        EXPECT_EQ(*three, "hello hello hello");
        // Silence has to succeed with an empty text rather than come back as an error.
        auto silence = decode_clip(*recognizer, std::vector<float>(32000, 0.0f));
        ASSERT_TRUE(silence);
        EXPECT_EQ(*silence, "");
    }
    // Checked after the loop, when the recognizer of the last round is destroyed too; one
    // reference left behind would keep the library mapped.
    EXPECT_FALSE(library_loaded(vendor_runtime()));
}

TEST(RealRuntime, AMissingOrDamagedModelFileIsRefusedInWords) {
    PV_NEEDS_RUNTIME();
    auto api = load_sherpa_runtime(vendor_runtime());
    ASSERT_TRUE(api);
    TempDir model;
    fs::copy(fixture_batch_model(), model.path(), fs::copy_options::recursive);

    // This failure is a single line that names the file, without the "could not create a
    // recognizer" context the later failures carry.
    fs::remove(model / "tokens.txt");
    auto recognizer = create_offline_recognizer(*api, model.path(), 1);
    ASSERT_FALSE(recognizer);
    EXPECT_EQ(recognizer.error().format_line(),
              "missing model file " + (model / "tokens.txt").string());

    // The runtime throws on an encoder it cannot parse; that must not end the program.
    fs::copy_file(fixture_batch_model() / "tokens.txt", model / "tokens.txt");
    // The token table is back in place by now, which leaves the encoder as the only thing wrong
    // with the model.
    fs::remove(model / "encoder.int8.onnx");
    write_text(model / "encoder.int8.onnx", "not a model");
    recognizer = create_offline_recognizer(*api, model.path(), 1);
    ASSERT_FALSE(recognizer);
    const auto& chain = recognizer.error().chain();
    // The chain runs from the outer context to the cause. The cause is matched only by file name,
    // since the rest of its wording is not the binding's own.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "sherpa-onnx could not create a recognizer for " + model.path().string());
    EXPECT_NE(chain[1].find("encoder.int8.onnx"), std::string::npos) << chain[1];
}

// The runtime ends the whole process on a token table it cannot use, so each
// of these must be refused before it sees one.
struct TokenCase {
    const char* what;
    std::string tokens;
    std::string reason;  // after the path of tokens.txt
};

const std::vector<TokenCase>& unusable_token_tables() {
    static const std::vector<TokenCase> cases = {
        {"empty", "", " holds no tokens"},
        {"only blank lines", "\n \r\n", " holds no tokens"},
        {"no blank token", "\u2581hello 0\n<unk> 1\n", " has no blank token <blk>"},
        {"an id that is not a number", "\u2581hello 0\n<blk> x\n",
         " line 2 is not a token and its id: <blk> x"},
        {"a token without an id", "\u2581hello\n<blk> 1\n",
         " line 1 is not a token and its id: \u2581hello"},
        {"three fields", "<blk> 0 1\n", " line 1 is not a token and its id: <blk> 0 1"},
        {"a negative id", "<blk> -1\n", " line 1 is not a token and its id: <blk> -1"},
    };
    return cases;
}

TEST(RealRuntime, ABatchTokenTableTheRuntimeCannotUseIsRefusedFirst) {
    PV_NEEDS_RUNTIME();
    auto api = load_sherpa_runtime(vendor_runtime());
    ASSERT_TRUE(api);
    TempDir model;
    fs::copy(fixture_batch_model(), model.path(), fs::copy_options::recursive);
    fs::path tokens = model / "tokens.txt";
    // A copy, because the case added below holds for the batch model only and must not reach the
    // table the streaming test reads.
    std::vector<TokenCase> cases = unusable_token_tables();
    // The batch model's blank must be its last token.
    cases.push_back({"blank not last", "<blk> 0\n\u2581hello 1\n",
                     ": the blank token <blk> must have the largest id"});
    for (const auto& c : cases) {
        fs::remove(tokens);
        write_text(tokens, c.tokens);
        auto recognizer = create_offline_recognizer(*api, model.path(), 1);
        ASSERT_FALSE(recognizer) << c.what;
        // Comparing the whole chain also fixes its length at two: the context, then the reason
        // with the path of the token table.
        EXPECT_EQ(recognizer.error().chain(),
                  (std::vector<std::string>{
                      "sherpa-onnx could not create a recognizer for " + model.path().string(),
                      tokens.string() + c.reason}))
            << c.what;
    }
    // Tables the runtime reads: the space token as a bare id, carriage returns,
    // the blank's line anywhere as long as its id is the largest.
    for (std::string usable :
         {"0\n<blk> 1\n", "\u2581hello 0\r\n<blk> 1\r\n", "<blk> 1\n\u2581hello\t0\n"}) {
        fs::remove(tokens);
        write_text(tokens, usable);
        auto recognizer = create_offline_recognizer(*api, model.path(), 1);
        // gtest evaluates the streamed message only when the check fails, so error() is not called
        // on a good result.
        EXPECT_TRUE(recognizer) << usable << ": " << recognizer.error().format_line();
    }
}

// The same tables must give the same reasons here; only the context line differs, as it speaks of
// a streaming recognizer.
TEST(RealRuntime, AStreamingTokenTableTheRuntimeCannotUseIsRefusedFirst) {
    PV_NEEDS_RUNTIME();
    auto api = load_sherpa_runtime(vendor_runtime());
    ASSERT_TRUE(api);
    TempDir model;
    fs::copy(fs::path(PARLOW_FIXTURES_DIR) / "streaming", model.path(),
             fs::copy_options::recursive);
    fs::path tokens = model / "tokens.txt";
    for (const auto& c : unusable_token_tables()) {
        fs::remove(tokens);
        write_text(tokens, c.tokens);
        auto recognizer = create_online_recognizer(*api, model.path());
        ASSERT_FALSE(recognizer) << c.what;
        EXPECT_EQ(
            recognizer.error().chain(),
            (std::vector<std::string>{
                "sherpa-onnx could not create a streaming recognizer for " + model.path().string(),
                tokens.string() + c.reason}))
            << c.what;
    }
    // The streaming model takes its blank wherever it stands.
    fs::remove(tokens);
    // The blank has id 1 while the largest id is 3, which the batch model's rule would refuse. The
    // second <unk> shows that a repeated token is accepted as well.
    write_text(tokens, "<unk> 0\n<blk> 1\n\u2581hello 2\n<unk> 3\n");
    auto recognizer = create_online_recognizer(*api, model.path());
    EXPECT_TRUE(recognizer) << recognizer.error().format_line();
}

}  // namespace
}  // namespace parlow::test
