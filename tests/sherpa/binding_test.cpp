// The runtime binding against the stand-in runtime: finding, loading,
// reference counting, the recogniser's configuration and decoding.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "sherpa/offline.hpp"
#include "support/stub_support.hpp"

namespace parlow::test {
namespace {

// A std::string rather than the constant itself, so the tables below can build paths with +.
const std::string L(kSherpaLibraryName);

// One directory layout and the path the search should pick from it. Paths are relative to the
// case's own temporary folder; with_runtime_dir decides whether the search is given `sherpa` as
// its runtime folder or no folder at all.
struct FindCase {
    const char* name;
    bool with_runtime_dir;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, std::string>> links;  // link, target
    std::string expected;                                    // empty: not found
};

// The order is pinned by leaving out the winners of earlier rows. Taken together the rows put the
// runtime folder ahead of bin/, bin/ ahead of lib/parlow-voice/, and that ahead of the source
// tree. Within the runtime folder and bin/, the lib/ subfolder goes first.
TEST(FindRuntime, TakesTheFirstRegularFileInCandidateOrder) {
    const std::string vendor = "src/vendor/sherpa/lib/" + L;
    const FindCase cases[] = {
        {"runtime folder's lib/ wins over the executable's copy",
         true,
         {"sherpa/lib/" + L, "sherpa/" + L, "bin/lib/" + L, "bin/" + L, vendor},
         {},
         {},
         "sherpa/lib/" + L},
        {"runtime folder itself", true, {"sherpa/" + L, "bin/" + L, vendor}, {}, {}, "sherpa/" + L},
        {"runtime folder without the library falls to the executable's",
         true,
         {"bin/" + L, vendor},
         {"sherpa/lib"},
         {},
         "bin/" + L},
        {"executable's lib/ first", true, {"bin/lib/" + L, "bin/" + L}, {}, {}, "bin/lib/" + L},
        {"the executable's own folder before the installed runtime",
         true,
         {"bin/" + L, "lib/parlow-voice/" + L, vendor},
         {},
         {},
         "bin/" + L},
        {"the installed runtime before the source tree's",
         false,
         {"lib/parlow-voice/" + L, vendor},
         {},
         {},
         "lib/parlow-voice/" + L},
        {"folders and links to folders named like the library are skipped",
         true,
         {vendor},
         {"sherpa/lib/" + L, "bin/" + L, "elsewhere"},
         {{"bin/lib/" + L, "elsewhere"}},
         vendor},
        {"a link to a file counts",
         true,
         {"real.so"},
         {},
         {{"sherpa/" + L, "real.so"}},
         "sherpa/" + L},
        {"no runtime folder set", false, {"sherpa/lib/" + L, vendor}, {}, {}, vendor},
        {"nothing anywhere", true, {}, {"sherpa", "bin/lib", "src"}, {}, ""},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each row, since a file left over from an earlier row could win the
        // search.
        TempDir t;
        // Empty files are enough: the search goes by the kind of file, and contents matter only
        // when a library is loaded.
        for (const auto& file : c.files) {
            write_text(t / file, "");
        }
        for (const auto& folder : c.folders) {
            fs::create_directories(t / folder);
        }
        // Links come last, when their targets exist. The target is rooted at the temporary folder
        // because a relative one would be resolved from the link's own folder, such as bin/lib.
        // The parent is made first, as create_symlink does not create it.
        for (const auto& [link, target] : c.links) {
            fs::create_directories((t / link).parent_path());
            fs::create_symlink(t / target, t / link);
        }
        // The executable itself is not created in the tree, so its path alone has to lead the
        // search to the candidates in bin/.
        RuntimeSearch where{
            .sherpa_dir =
                c.with_runtime_dir ? std::optional((t / "sherpa").string()) : std::nullopt,
            .executable = t / "bin" / "parlow-voice",
            .source_dir = t / "src",
        };
        auto found = find_sherpa_runtime(where);
        // ASSERT leaves the test at once, which keeps the error from being read on a success and
        // the path from being read on a failure.
        if (c.expected.empty()) {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().format_line(),
                      "sherpa-onnx runtime not found; run scripts/fetch-sherpa.sh or set "
                      "PARLOW_VOICE_SHERPA_DIR");
        } else {
            ASSERT_TRUE(found) << found.error().format_line();
            EXPECT_EQ(*found, t / c.expected);
        }
    }
}

TEST(FindRuntime, ReadsOnlyTheNewPrefixForTheRuntimeFolder) {
    ScopedEnv env;
    // The old prefix is set while the new one is not, so a fallback to it would show up as /legacy
    // instead of nullopt.
    env.unset("PARLOW_VOICE_SHERPA_DIR").set("WALRUS_DICTATE_SHERPA_DIR", "/legacy");
    EXPECT_EQ(process_runtime_search().sherpa_dir, std::nullopt);
    env.set("PARLOW_VOICE_SHERPA_DIR", "/new");
    EXPECT_EQ(process_runtime_search().sherpa_dir, "/new");
}

// A folder that is set but empty differs from one that is not set: joined with lib/ it gives a
// relative path, which the system resolves against the current folder.
TEST(LoadRuntime, EmptyRuntimeFolderSearchesTheCurrentFolderAndLoadsByAbsolutePath) {
    TempDir t;
    fs::create_directories(t / "lib");
    fs::copy_file(stub_library(), t / "lib" / L);
    // The current folder belongs to the whole process. It is put back before the first ASSERT,
    // because a failing ASSERT returns at once and would leave later tests running in the
    // temporary folder.
    fs::path previous = fs::current_path();
    fs::current_path(t.path());
    auto found =
        find_sherpa_runtime({.sherpa_dir = "", .executable = {}, .source_dir = "/nowhere"});
    // Loading has to happen before the current folder is restored, since the path found is
    // relative to it.
    auto api = found ? load_sherpa_runtime(*found) : Result<SherpaApiRef>(fail("not found"));
    fs::current_path(previous);

    ASSERT_TRUE(found);
    // The search hands back the joined path as it is, while the loaded table reports an absolute
    // one that still holds after the current folder has changed.
    EXPECT_EQ(*found, fs::path("lib") / L);
    ASSERT_TRUE(api) << api.error().format_line();
    EXPECT_EQ((*api)->path(), t / "lib" / L);
    EXPECT_TRUE(library_loaded(t / "lib" / L));
    EXPECT_EQ((*api)->version(), "0.0-stub");
}

// The first link of the error chain names the file and what must sit beside it, the second carries
// the underlying cause. The cause's wording is left open; it just has to be there.
TEST(LoadRuntime, AFileThatIsNoLibraryFailsNamingTheRuntimeItNeeds) {
    TempDir t;
    write_text(t / L, "not a shared object");
    auto api = load_sherpa_runtime(t / L);
    ASSERT_FALSE(api);
    const auto& chain = api.error().chain();
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "load " + (t / L).string() +
                            " - its dependencies must sit beside it (libonnxruntime.so on Linux)");
    EXPECT_FALSE(chain[1].empty());
}

// Each name is tried with a stub library that lacks that one symbol, so a binding that skipped a
// lookup would load successfully and fail here. A name added to this list needs a matching
// `without-` variant of the stub.
TEST(LoadRuntime, EveryMissingEntryPointFailsAndLeavesNothingLoaded) {
    const char* names[] = {
        "SherpaOnnxGetVersionStr",
        "SherpaOnnxCreateOfflineRecognizer",
        "SherpaOnnxDestroyOfflineRecognizer",
        "SherpaOnnxCreateOfflineStream",
        "SherpaOnnxDestroyOfflineStream",
        "SherpaOnnxAcceptWaveformOffline",
        "SherpaOnnxDecodeOfflineStream",
        "SherpaOnnxGetOfflineStreamResult",
        "SherpaOnnxDestroyOfflineRecognizerResult",
        "SherpaOnnxCreateOnlineRecognizer",
        "SherpaOnnxDestroyOnlineRecognizer",
        "SherpaOnnxCreateOnlineStream",
        "SherpaOnnxDestroyOnlineStream",
        "SherpaOnnxOnlineStreamAcceptWaveform",
        "SherpaOnnxIsOnlineStreamReady",
        "SherpaOnnxDecodeOnlineStream",
        "SherpaOnnxGetOnlineStreamResult",
        "SherpaOnnxDestroyOnlineRecognizerResult",
        "SherpaOnnxOnlineStreamIsEndpoint",
        "SherpaOnnxOnlineStreamReset",
        "SherpaOnnxOnlineStreamInputFinished",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        fs::path library = stub_library(std::string("without-") + name);
        auto api = load_sherpa_runtime(library);
        ASSERT_FALSE(api);
        const auto& chain = api.error().chain();
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0], std::string("resolve ") + name);
        EXPECT_FALSE(chain[1].empty());
        // The library did open before the lookup failed, so this holds only if the failure path
        // closes it again.
        EXPECT_FALSE(library_loaded(library));
    }
}

// Two loads of one file give two separate tables, each holding the library open. The recogniser
// shares the table it was made from, so the library goes when both tables are gone.
TEST(LoadRuntime, TheLibraryStaysLoadedUntilTheLastReferenceGoes) {
    TempDir model;
    make_stub_model(model.path());
    fs::path library = stub_library();
    auto first = load_sherpa_runtime(library);
    auto second = load_sherpa_runtime(library);
    ASSERT_TRUE(first && second);
    // The control block lives inside the library, so it is reached through the reference that is
    // dropped last and must not be read after that one is reset.
    StubControl& control = stub_control_of(**second);
    {
        auto recognizer = create_offline_recognizer(*first, model.path(), 1);
        ASSERT_TRUE(recognizer) << recognizer.error().format_line();
        // The two owners are `first` and the recogniser; `second` has a table of its own and is
        // not counted.
        EXPECT_EQ(first->use_count(), 2);
        // From here the recogniser is the sole owner of its table, and has to keep it usable until
        // its own destruction at the end of the block.
        first->reset();
        EXPECT_EQ(control.recognizers_alive, 1);
    }
    EXPECT_EQ(control.recognizers_alive, 0);
    // Both owners of the first table are gone, yet the library stays because `second` still holds
    // it.
    EXPECT_TRUE(library_loaded(library));
    second->reset();
    EXPECT_FALSE(library_loaded(library));
}

// Gives each test a complete stub model, a loaded stub runtime and its control block, through
// which the test sets failures and reads back what the runtime was given. control_ points into the
// library that api_ keeps loaded, so it must not be used once api_ is released.
class StubRecognizer : public ::testing::Test {
  protected:
    void SetUp() override {
        make_stub_model(model_.path());
        auto api = load_sherpa_runtime(stub_library());
        ASSERT_TRUE(api) << api.error().format_line();
        api_ = *api;
        // The block is then set to its defaults, so switches and counters from an earlier test
        // cannot leak into this one.
        control_ = &stub_control_of(*api_);
        *control_ = StubControl{};
    }

    // Creates through the binding itself, so afterwards the control block shows the configuration
    // the runtime received. EXPECT is used because ASSERT does not compile in a function that
    // returns a value.
    OfflineRecognizer recognizer(int32_t threads = 1) {
        auto made = create_offline_recognizer(api_, model_.path(), threads);
        EXPECT_TRUE(made) << made.error().format_line();
        return std::move(*made);
    }

    TempDir model_;
    SherpaApiRef api_;
    StubControl* control_ = nullptr;
};

TEST_F(StubRecognizer, ThreadCountsBelowTwoConfigureOneThread) {
    // Values below one are raised to one and the rest pass through unchanged: -5 gives 1, 16 stays
    // 16, and there is no upper cap even at INT32_MAX.
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 1}, {1, 1}, {-5, 1}, {INT32_MIN, 1}, {2, 2}, {16, 16}, {INT32_MAX, INT32_MAX},
    };
    for (auto [asked, configured] : cases) {
        SCOPED_TRACE(asked);
        OfflineRecognizer made = recognizer(asked);
        EXPECT_EQ(control_->config.model_config.num_threads, configured);
    }
}

// Checks the members set on purpose, clears them in a copy, and compares the rest with zero byte
// by byte. A member that the binding starts to set must be checked and cleared here too, or the
// final comparison fails.
TEST_F(StubRecognizer, ConfiguresTheBatchTransducerAndLeavesEveryOtherMemberZero) {
    OfflineRecognizer made = recognizer(4);
    // Each file is reached through the folder that was checked, held open
    // while the runtime reads.
    for (const auto& [given, name] : {std::pair{control_->encoder, "encoder.int8.onnx"},
                                      {control_->decoder, "decoder.int8.onnx"},
                                      {control_->joiner, "joiner.int8.onnx"},
                                      {control_->tokens, "tokens.txt"}}) {
        // The middle part is a descriptor number that differs from run to run, so just the two
        // ends are compared, as in /proc/self/fd/7/tokens.txt.
        EXPECT_TRUE(given.starts_with("/proc/self/fd/") && given.ends_with(std::string("/") + name))
            << given;
    }
    EXPECT_EQ(control_->provider, "cpu");
    EXPECT_EQ(control_->model_type, "nemo_transducer");
    EXPECT_EQ(control_->modeling_unit, "cjkchar");
    EXPECT_EQ(control_->bpe_vocab, "");
    EXPECT_EQ(control_->decoding_method, "greedy_search");

    SherpaOnnxOfflineRecognizerConfig rest;
    // A byte copy brings the padding along with the members, and memcmp below looks at both.
    std::memcpy(&rest, &control_->config, sizeof rest);
    EXPECT_EQ(rest.feat_config.sample_rate, 16000);
    EXPECT_EQ(rest.feat_config.feature_dim, 80);
    EXPECT_EQ(rest.max_active_paths, 4);
    auto& model = rest.model_config;
    model.transducer = {};
    // The strings were checked through the stub's separate fields above; these pointers are
    // cleared without being followed.
    model.tokens = model.provider = model.model_type = model.modeling_unit = model.bpe_vocab =
        nullptr;
    model.num_threads = 0;
    rest.feat_config = {};
    rest.decoding_method = nullptr;
    rest.max_active_paths = 0;
    SherpaOnnxOfflineRecognizerConfig zero;
    // memset also zeroes the padding, which an initialiser need not do.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&rest, &zero, sizeof zero), 0);
}

// Each row damages a complete model. With several files gone, the one named comes first in the
// order of checking: without joiner and tokens the error names the joiner, without all four it
// names the encoder.
TEST_F(StubRecognizer, AMissingModelFileIsNamedBeforeTheRuntimeIsCalled) {
    struct Case {
        std::vector<std::string> removed;
        bool tokens_is_folder;
        std::string named;
    };
    const Case cases[] = {
        {{"tokens.txt"}, false, "tokens.txt"},
        {{"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"},
         false,
         "encoder.int8.onnx"},
        {{"joiner.int8.onnx", "tokens.txt"}, false, "joiner.int8.onnx"},
        {{"tokens.txt"}, true, "tokens.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        TempDir dir;
        make_stub_model(dir.path());
        for (const auto& name : c.removed) {
            fs::remove(dir / name);
        }
        // Works because tokens.txt is also listed as removed in this row; a folder cannot be
        // created over an existing file.
        if (c.tokens_is_folder) {
            fs::create_directory(dir / "tokens.txt");
        }
        auto made = create_offline_recognizer(api_, dir.path(), 1);
        ASSERT_FALSE(made);
        // A folder where a file should be is no file: refused as such.
        EXPECT_EQ(made.error().format_line(),
                  c.tokens_is_folder ? "refusing " + (dir / c.named).string() +
                                           ": it is a folder, not a regular file"
                                     : "missing model file " + (dir / c.named).string());
    }
    // Checked after all rows: the stub saw neither a creation nor a path, and no failed attempt
    // kept a reference to the table, leaving the fixture's as the only one.
    EXPECT_EQ(control_->recognizers_created, 0);
    EXPECT_EQ(control_->encoder, "");
    EXPECT_EQ(api_.use_count(), 1);
}

// The runtime can fail by returning null or by throwing. Both give the same message with the model
// folder, and a thrown exception adds its own text after a colon.
TEST_F(StubRecognizer, ARefusedOrThrowingCreationNamesTheModelFolder) {
    const std::string refused =
        "sherpa-onnx could not create a recognizer for " + model_.path().string();
    control_->null_recognizer = true;
    auto made = create_offline_recognizer(api_, model_.path(), 1);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().format_line(), refused);

    // Cleared first so that the second attempt tests the throw alone.
    control_->null_recognizer = false;
    control_->throw_on_create = true;
    made = create_offline_recognizer(api_, model_.path(), 1);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().format_line(), refused + ": corrupt model");
    EXPECT_EQ(api_.use_count(), 1);
}

// Surrounding blanks are trimmed, including the multi-byte ones around `hi`, while the two spaces
// inside `hello  world` stay. A byte that is not valid UTF-8 is replaced rather than refused, and
// a null text reads as empty.
TEST_F(StubRecognizer, ResultTextsAreCleanedAndEverythingIsFreed) {
    const std::pair<const char*, std::string> cases[] = {
        {"hello", "hello"},
        {"  hello  world \n", "hello  world"},
        {" \t\n ", ""},
        {"", ""},
        {nullptr, ""},
        {"\xe3\x80\x80hi\xc2\xa0", "hi"},
        {"\xffok", "\xef\xbf\xbdok"},
    };
    OfflineRecognizer made = recognizer();
    // At the expected rate of 16000 samples a second, 1600 samples make a tenth of a second.
    std::vector<float> clip(1600, 0.1f);
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given ? given : "null");
        control_->text = given;
        auto text = decode_clip(made, clip);
        ASSERT_TRUE(text) << text.error().format_line();
        EXPECT_EQ(*text, expected);
        EXPECT_EQ(control_->sample_rate, 16000);
        EXPECT_EQ(control_->sample_count, 1600);
        // One recogniser serves all rows, so a stream or result left behind shows up at the row
        // that leaked it.
        EXPECT_EQ(control_->streams_alive, 0);
        EXPECT_EQ(control_->results_alive, 0);
    }
    // No result at all counts as an empty text, not as an error, and the stream still has to be
    // freed.
    control_->null_result = true;
    auto text = decode_clip(made, clip);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "");
    EXPECT_EQ(control_->streams_alive, 0);
}

TEST_F(StubRecognizer, AnEmptyClipNeverReachesTheRuntime) {
    OfflineRecognizer made = recognizer();
    // Both failures are armed so that any call that did reach the runtime would turn the empty
    // answer into an error.
    control_->null_stream = true;
    control_->throw_on_decode = true;
    auto text = decode_clip(made, {});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "");
    EXPECT_EQ(control_->decodes, 0);
    // -1 is the value from the reset control block, so no samples were handed over.
    EXPECT_EQ(control_->sample_count, -1);
}

TEST_F(StubRecognizer, StreamAndDecodeFailuresAreReportedAndCleanedUp) {
    OfflineRecognizer made = recognizer();
    std::vector<float> clip(800, 0.0f);
    control_->null_stream = true;
    auto text = decode_clip(made, clip);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().format_line(), "sherpa-onnx could not create a stream");

    // Without a stream the decode is not reached, so this switch must be off for the throw to be
    // tested.
    control_->null_stream = false;
    control_->throw_on_decode = true;
    text = decode_clip(made, clip);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().format_line(),
              "sherpa-onnx failed to decode the clip: decoder state lost");
    // The second attempt did create a stream, which must be destroyed even though the decode
    // threw.
    EXPECT_EQ(control_->streams_alive, 0);
}

// Address space that faults when touched stands in for a clip too long to
// allocate: the length check must come before any use of the samples.
TEST_F(StubRecognizer, AClipLongerThanI32SamplesIsRefusedWithoutTouchingIt) {
    const size_t limit = INT32_MAX;
    // The sum is done in size_t, where 2147483647 + 1 does not overflow; times four bytes that is
    // 8 GiB of addresses.
    const size_t bytes = (limit + 1) * sizeof(float);
    void* reserved =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    const auto* samples = static_cast<const float*>(reserved);
    OfflineRecognizer made = recognizer();

    // Exactly INT32_MAX samples are still accepted. This works on untouchable memory because the
    // stub records the count without reading the samples.
    auto longest = decode_clip(made, std::span(samples, limit));
    ASSERT_TRUE(longest) << longest.error().format_line();
    EXPECT_EQ(control_->sample_count, INT32_MAX);

    // Put back to -1 so that a second call into the runtime would be noticed.
    control_->sample_count = -1;
    auto too_long = decode_clip(made, std::span(samples, limit + 1));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().format_line(), "clip longer than i32 samples");
    EXPECT_EQ(control_->sample_count, -1);
    munmap(reserved, bytes);
}

// The streaming calls are made directly through the entry table, and the stub accepts a null
// configuration. Trimming, a null text and a null result are to behave as in the batch path.
TEST_F(StubRecognizer, OnlineResultTextsReadLikeBatchOnes) {
    const auto* recognizer = api_->entry().SherpaOnnxCreateOnlineRecognizer(nullptr);
    const auto* stream = api_->entry().SherpaOnnxCreateOnlineStream(recognizer);
    control_->text = "  HELLO THERE ";
    EXPECT_EQ(online_result_text(*api_, recognizer, stream), "HELLO THERE");
    control_->text = nullptr;
    EXPECT_EQ(online_result_text(*api_, recognizer, stream), "");
    control_->null_result = true;
    EXPECT_EQ(online_result_text(*api_, recognizer, stream), "");
    // Covers the calls above together: each result the stub gave out was freed.
    EXPECT_EQ(control_->results_alive, 0);
}

}  // namespace
}  // namespace parlow::test
