/*
 * Checks the readers that choose the window's first page, from a request file or an environment
 * variable, and those that report on the model folder and on a download's progress. Each fixture
 * makes an isolated home and sets the environment to known values before a test writes files and
 * calls a reader. Reading a request also consumes it, so a second read gives a different answer. A
 * progress file counts only while its modification time is recent.
 */
#include "settings/core/page_request.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "model/lock.hpp"
#include "settings/core/model_status.hpp"
#include "support/support.hpp"

namespace parlow::settings {
namespace {

using test::write_text;

class PageRequest : public ::testing::Test {
  protected:
    PageRequest() {
        // Both names are cleared so that a value in the environment the tests are started from
        // cannot choose a page.
        for (const char* name : {"PARLOW_VOICE_START_PANE", "WALRUS_DICTATE_START_PANE"}) {
            env.unset(name);
        }
    }
    fs::path request() const { return home.data_dir() / "settings-request"; }

    test::IsolatedHome home;
    test::ScopedEnv env;
};

TEST_F(PageRequest, TheTrimmedRequestNamesAPageAndIsConsumedWhateverItSays) {
    struct Case {
        std::string_view text;
        std::optional<Tab> page;
    };
    // Spaces and line ends around the word are dropped, but its case counts: " history\n" names a
    // page and "History" does not. The word for the Dictation page is "settings".
    const Case cases[] = {
        {"settings", Tab::Dictation}, {" history\n", Tab::History}, {"\ttext\r\n", Tab::Text},
        {"History", std::nullopt},    {"", std::nullopt},           {"pages", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write_text(request(), c.text);
        EXPECT_EQ(read_settings_request(), c.page);
        // The file goes even when its text names no page, so a wrong request is not met again at
        // the next read.
        EXPECT_FALSE(fs::exists(request()));
        EXPECT_EQ(read_settings_request(), std::nullopt);
    }
}

TEST_F(PageRequest, ARequestThatIsNotUtf8IsLeftAlone) {
    // The byte 0xff occurs in no UTF-8 text. Such a file is neither taken as a request nor
    // deleted, unlike one with an unknown page name.
    write_text(request(), "hist\xffory");
    EXPECT_EQ(read_settings_request(), std::nullopt);
    EXPECT_TRUE(fs::exists(request()));
}

TEST_F(PageRequest, TheVariableIsTakenUnchangedCurrentPrefixFirst) {
    EXPECT_EQ(read_start_pane_env(), std::nullopt);
    // This older name stays set for the rest of the test. An empty value under the current name
    // must therefore give "" and not fall back to "history".
    env.set("WALRUS_DICTATE_START_PANE", "history");
    EXPECT_EQ(read_start_pane_env(), "history");
    env.set("PARLOW_VOICE_START_PANE", " text");
    EXPECT_EQ(read_start_pane_env(), " text");
    env.set("PARLOW_VOICE_START_PANE", "");
    EXPECT_EQ(read_start_pane_env(), "");
    // Set under the current name, so the legacy one is not tried.
    env.set("PARLOW_VOICE_START_PANE", "te\xffxt");
    EXPECT_EQ(read_start_pane_env(), std::nullopt);
}

TEST_F(PageRequest, TheStartPageComesFromTheRequestThenTheVariable) {
    struct Case {
        std::optional<std::string_view> request;
        std::optional<std::string> variable;
        Tab page;
    };
    // A request that names no page gives way to the variable: "History" with "text" opens Text.
    // The variable is not trimmed, so " history" names no page and Dictation, the fallback, is
    // used.
    const Case cases[] = {
        {std::nullopt, std::nullopt, Tab::Dictation}, {std::nullopt, "text", Tab::Text},
        {std::nullopt, "history", Tab::History},      {std::nullopt, "settings", Tab::Dictation},
        {std::nullopt, "Text", Tab::Dictation},       {std::nullopt, " history", Tab::Dictation},
        {" history\n", "text", Tab::History},         {"History", "text", Tab::Text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable.value_or("(unset)"));
        if (c.request) {
            write_text(request(), *c.request);
        }
        if (c.variable) {
            env.set("PARLOW_VOICE_START_PANE", *c.variable);
        } else {
            // The environment lasts from one case to the next, so a case without a variable has to
            // clear the one before it.
            env.unset("PARLOW_VOICE_START_PANE");
        }
        EXPECT_EQ(start_page(), c.page);
        // Where a case wrote a request, start_page must have consumed it, or the next case would
        // read it instead of its own.
        EXPECT_FALSE(fs::exists(request()));
    }
}

class ModelStatus : public ::testing::Test {
  protected:
    ModelStatus() { env.set("PARLOW_VOICE_MODEL_DIR", models.string()); }
    fs::path progress() const { return models / "download-progress"; }
    // Sets both times of the file to the present less the given seconds, so a negative number puts
    // them in the future. The file must exist already. A failed ASSERT leaves only this function,
    // not the test that called it.
    void age_progress(int seconds) {
        timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= seconds;
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, progress().c_str(), times, 0), 0);
    }

    test::IsolatedHome home;
    test::ScopedEnv env;
    // Built from home, so it has to stay declared after it: members are initialised in the order
    // they are declared, and before the constructor's body uses this path.
    fs::path models = home.root() / "models";
};

TEST_F(ModelStatus, NamesTheFolderAndWhetherEveryLockedFileIsThere) {
    fs::create_directories(models);
    EXPECT_EQ(model_status(), "incomplete at " + models.string());
    Lock lock = *batch_lock();
    // Empty files are enough for "installed", so the status goes by the names being there and not
    // by size or content.
    for (const LockedFile& file : lock.file) {
        write_text(models / file.name, "");
    }
    EXPECT_EQ(model_status(), "installed at " + models.string());
}

TEST_F(ModelStatus, AMissingDataFolderIsWordedIntoTheText) {
    // This undoes what the fixture set and also clears the variables that a data folder could be
    // derived from.
    for (const char* name :
         {"PARLOW_VOICE_MODEL_DIR", "WALRUS_DICTATE_MODEL_DIR", "XDG_DATA_HOME", "HOME"}) {
        env.unset(name);
    }
    EXPECT_TRUE(model_status().starts_with("missing: ")) << model_status();
    EXPECT_EQ(read_download_progress(), std::nullopt);
}

TEST(DownloadProgressText, TwoNumbersOrANumberAndADash) {
    struct Case {
        std::string_view text;
        std::optional<DownloadProgress> progress;
    };
    // The first two fields decide and a third is ignored; a dash may stand only in second place,
    // and a number may have one leading plus sign. 18446744073709551615 is the largest 64-bit
    // value, and one more gives no progress instead of wrapping to 0. "1O 200" has the letter O
    // where a zero would be.
    const Case cases[] = {
        {"10 200\n", DownloadProgress{10, 200}},
        {"10 -\n", DownloadProgress{10, std::nullopt}},
        {"  10   200  300\n", DownloadProgress{10, 200}},
        {"+10\t+200", DownloadProgress{10, 200}},
        {"18446744073709551615 -", DownloadProgress{18446744073709551615ull, std::nullopt}},
        {"10", std::nullopt},
        {"", std::nullopt},
        {"1O 200", std::nullopt},
        {"10 2x0", std::nullopt},
        {"18446744073709551616 -", std::nullopt},
        {"- 200", std::nullopt},
        {"+ 200", std::nullopt},
        {"10 ++200", std::nullopt},
        {"-10 200", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_download_progress(c.text), c.progress);
    }
}

TEST_F(ModelStatus, AProgressFileCountsForTwentySeconds) {
    EXPECT_EQ(read_download_progress(), std::nullopt);
    write_text(progress(), "512 -\n");
    EXPECT_EQ(read_download_progress(), (DownloadProgress{512, std::nullopt}));
    // The two ages lie a second either side of the limit: 19 s still counts and 21 s does not.
    // Each call reckons from the present, not from the time set before.
    age_progress(19);
    EXPECT_EQ(read_download_progress(), (DownloadProgress{512, std::nullopt}));
    // A minute in the future: a file newer than the clock counts as fresh.
    age_progress(-60);
    EXPECT_EQ(read_download_progress(), (DownloadProgress{512, std::nullopt}));
    age_progress(21);
    EXPECT_EQ(read_download_progress(), std::nullopt);
}

}  // namespace
}  // namespace parlow::settings
