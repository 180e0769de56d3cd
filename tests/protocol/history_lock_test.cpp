#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "protocol/history.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

constexpr uint64_t kCutoff = 1'700'000'000;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A clear that lands while a prune of a large history runs is never undone
// by the prune's rename.
TEST(HistoryLock, ClearDuringAPruneOfA40MiBHistoryStaysCleared) {
    test::TempDir dir;
    fs::path file = dir / "history.tsv";
    std::string rows;
    std::string line = "1800000000\t" + std::string(100, 'x') + "\n";
    while (rows.size() < 40u << 20) {
        rows += "1600000000\texpired\n";
        rows += line;
    }
    for (int round = 0; round < 3; ++round) {
        test::write_text(file, rows);
        std::thread prune([&] { EXPECT_TRUE(prune_history_file(file, kCutoff)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(clear_history_file(file));
        prune.join();
        EXPECT_FALSE(fs::exists(file)) << "round " << round;
    }
}

// What a prune killed before its rename leaves is removed by the next prune
// or clear.
TEST(HistoryLock, AKilledPrunesTemporaryFileIsRemovedNextTime) {
    test::TempDir dir;
    fs::path file = dir / "history.tsv";
    for (bool clear : {false, true}) {
        test::write_text(file, "1800000000\tkept\n");
        test::write_text(dir / ".history.tsv.Ab12Cd", "1800000000\tkept\n16");
        if (clear) {
            ASSERT_TRUE(clear_history_file(file));
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"history.lock"});
        } else {
            ASSERT_TRUE(prune_history_file(file, kCutoff));
            EXPECT_EQ(names_in(dir.path()),
                      (std::vector<std::string>{"history.lock", "history.tsv"}));
        }
    }
}

// Found by fuzzing: a prune rewrote a row ending in a carriage return so
// that it read back without it.
TEST(HistoryLock, APruneKeepsATextsTrailingCarriageReturn) {
    test::TempDir dir;
    fs::path file = dir / "history.tsv";
    test::write_text(file, "1600000000\texpired\n1800000000\tends in CR\r\r\n");
    auto before = read_history_file(file, kCutoff);
    ASSERT_TRUE(before);
    ASSERT_TRUE(prune_history_file(file, kCutoff));
    auto after = read_history_file(file, kCutoff);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before);
    EXPECT_EQ(before->at(0).text, "ends in CR\r");
}

}  // namespace
}  // namespace parlow
