// The binding against the real runtime and the fixture models.

#include <gtest/gtest.h>

#include "real_runtime.hpp"
#include "sherpa/offline.hpp"

namespace parlow::test {
namespace {

TEST(RealRuntime, ProbeFindsTheFetchedRuntimeAndReportsItsVersion) {
    PV_NEEDS_RUNTIME();
    ScopedEnv env;
    // With the variable unset the probe has to locate the runtime by itself, and the path check
    // shows it picked the fetched one.
    env.unset("PARLOW_VOICE_SHERPA_DIR");
    auto api = probe_sherpa_runtime();
    ASSERT_TRUE(api) << api.error().format_line();
    EXPECT_EQ((*api)->version(), "1.13.4");
    EXPECT_EQ((*api)->path(), vendor_runtime());
}

TEST(RealRuntime, DecodesBurstsAndSilenceTheSameAcrossReloads) {
    PV_NEEDS_RUNTIME();
    // The second round loads and decodes again, to show that an earlier load leaves nothing behind
    // that changes the text.
    for (int round = 0; round < 2; ++round) {
        auto api = load_sherpa_runtime(vendor_runtime());
        ASSERT_TRUE(api) << api.error().format_line();
        auto recognizer = create_offline_recognizer(*api, fixture_batch_model(), 2);
        ASSERT_TRUE(recognizer) << recognizer.error().format_line();
        // Drops the test's own handle, so the recognizer alone has to keep the library loaded
        // during the decoding below.
        api->reset();

        auto three = decode_clip(*recognizer, burst_clip(3));
        ASSERT_TRUE(three) << three.error().format_line();
        EXPECT_EQ(*three, "hello hello hello");
        auto silence = decode_clip(*recognizer, std::vector<float>(32000, 0.0f));
        ASSERT_TRUE(silence);
        EXPECT_EQ(*silence, "");
    }
    // Both rounds' handles are gone by now, so the library must have been unloaded.
    EXPECT_FALSE(library_loaded(vendor_runtime()));
}

TEST(RealRuntime, AMissingOrDamagedModelFileIsRefusedInWords) {
    PV_NEEDS_RUNTIME();
    auto api = load_sherpa_runtime(vendor_runtime());
    ASSERT_TRUE(api);
    TempDir model;
    // Works on a copy, so the damage done below never touches the shared fixture.
    fs::copy(fixture_batch_model(), model.path(), fs::copy_options::recursive);

    fs::remove(model / "tokens.txt");
    auto recognizer = create_offline_recognizer(*api, model.path(), 1);
    ASSERT_FALSE(recognizer);
    EXPECT_EQ(recognizer.error().format_line(),
              "missing model file " + (model / "tokens.txt").string());

    // The runtime throws on an encoder it cannot parse; that must not end the program.
    fs::copy_file(fixture_batch_model() / "tokens.txt", model / "tokens.txt");
    // tokens.txt is back in place, which leaves the encoder as the only fault.
    fs::remove(model / "encoder.int8.onnx");
    write_text(model / "encoder.int8.onnx", "not a model");
    recognizer = create_offline_recognizer(*api, model.path(), 1);
    ASSERT_FALSE(recognizer);
    const auto& chain = recognizer.error().chain();
    // Guards the indexing below. The chain runs from the outer message to its cause, and the cause
    // is only searched for the file name, not compared in full.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "sherpa-onnx could not create a recognizer for " + model.path().string());
    EXPECT_NE(chain[1].find("encoder.int8.onnx"), std::string::npos) << chain[1];
}

}  // namespace
}  // namespace parlow::test
