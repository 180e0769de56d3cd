/*
 * Runs package downloads with the real curl against local servers, then looks at the folder, the
 * log, the progress file and the requests the servers saw. The Download fixture keeps a small
 * package in memory: serve publishes its bytes, install pins the same bytes in a lock document and
 * installs them, and a test changes the server or the folder before or between the two. An install
 * first asks the source for a newer models.lock, which the FetchLock tests cover, and then fetches
 * what the folder lacks. Later tests add stalls, TLS, foreign file owners and killed parents.
 */
#include "model/download.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/fd.hpp"
#include "core/process.hpp"
#include "support/background_process.hpp"
#include "support/http_server.hpp"
#include "support/other_user.hpp"
#include "support/package_fixture.hpp"
#include "support/support.hpp"

namespace parlow {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpServer;
using test::PackageFile;
using test::read_text;
using test::write_text;

// The end of the message when no source could deliver a file.
constexpr std::string_view kAdvice =
    "retry; if it persists, the mirror no longer serves the bytes this build pins \u2014 "
    "report it with the output of `parlow-voice model verify`";

// The message of the last line of the log, without its time stamp.
std::string last_log_message(const test::IsolatedHome& home) {
    // Relies on the log ending in a newline.
    std::string text = read_text(home.data_dir() / "log");
    if (text.empty()) {
        return "";
    }
    // With the final newline gone, rfind finds the one before the last line. In a log of one line
    // it finds none, and npos + 1 wraps to 0, which takes the whole text.
    text.pop_back();
    std::string line = text.substr(text.rfind('\n') + 1);
    // Cuts at the first "] ", the end of the time stamp, so a later "] " in the message itself
    // stays.
    return line.substr(line.find("] ") + 2);
}

TEST(ContentLength, TakesTheLastResponsesUsableLength) {
    struct Case {
        const char* headers;
        std::optional<uint64_t> length;
    };
    // A new status line discards the length seen before it, so a redirect's 6 never stands in for
    // a final response without a length. Within one response the first usable value wins: "12a" is
    // passed over for 7, and 7 beats a later 8. The value ending in 616 is one more than a
    // uint64_t holds and counts as no length, while the one ending in 615 is its maximum.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 123\r\n\r\n", 123},
        {"HTTP/1.1 302 Found\r\nContent-Length: 6\r\nLocation: /b\r\n\r\n"
         "HTTP/2 200\r\ncontent-length: 999\r\n\r\n",
         999},
        {"HTTP/1.1 302 Found\r\nContent-Length: 6\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\nCONTENT-LENGTH :  +42 \n", 42},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12a\r\nContent-Length: 7\r\n", 7},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 8\r\n", 7},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nContent-Length: \r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n", UINT64_MAX},
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\nContent-Length-Hint: 5\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(last_content_length(c.headers), c.length) << c.headers;
    }
}

// The shared package, server and folder. Nothing is served and nothing is on disk until a test
// asks for it.
class Download : public ::testing::Test {
  protected:
    test::IsolatedHome home;
    test::TempDir dir;
    HttpServer server;
    // Built from dir, so it has to be declared after it. The folder itself does not exist yet.
    fs::path folder = dir / "models" / "test-package";
    // 43,500 bytes in all. The encoder is large enough to be cut off, resumed or throttled to
    // about a second, and the different seeds keep the files from matching each other.
    std::vector<PackageFile> files = {
        {"encoder.onnx", test::fixture_bytes(40'000, 1)},
        {"decoder.onnx", test::fixture_bytes(3'000, 2)},
        {"tokens.txt", test::fixture_bytes(500, 3)},
    };
    // Grows with every install of the same test and is never cleared.
    std::vector<std::string> fetched_names;

    std::string base() const { return server.url() + "/main"; }

    // Serves every file of the package under `prefix`, changed by `adjust`.
    void serve(const std::string& prefix, const std::function<void(HttpReply&)>& adjust = nullptr) {
        // Replaces what an earlier call set for the same files, which is how a test repairs a
        // broken source. It does not publish models.lock, so an install after it keeps the
        // built-in lock unless the test serves one.
        for (const PackageFile& file : files) {
            HttpReply reply{.body = file.bytes};
            if (adjust) {
                adjust(reply);
            }
            server.set(prefix + "/" + file.name, reply);
        }
    }

    // The lock is made from files at the time of the call, so a test that changes files also
    // changes the digests that are expected.
    Result<InstallResult> install(const std::optional<std::string>& fallback = std::nullopt) {
        std::string lock = test::lock_document(base(), fallback, files);
        // The callback runs on the thread that installs. A test that installs in the background
        // may read fetched_names only after it has the result.
        DownloadReport report{
            .fetching = [this](std::string_view name) { fetched_names.emplace_back(name); }};
        // The test server speaks plain http on loopback, which the default rule refuses.
        return install_package(lock, "models.lock", folder, report, SourceRule::AllowLoopbackHttp);
    }

    uint64_t package_bytes() const {
        uint64_t total = 0;
        for (const PackageFile& file : files) {
            total += file.bytes.size();
        }
        return total;
    }

    // The folder holds exactly the package's files with the right bytes, and
    // the lock that fetched them.
    void expect_complete() {
        // Comparing the whole listing also catches leftovers, such as a part or progress file.
        std::vector<std::string> expected{std::string(kPackageLockName)};
        for (const PackageFile& file : files) {
            EXPECT_EQ(read_text(folder / file.name), file.bytes) << file.name;
            expected.push_back(file.name);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(test::folder_names(folder), expected);
    }

    // Puts a right file in place as if an earlier run had installed it.
    void place(const PackageFile& file) { write_text(folder / file.name, file.bytes); }

    // On an unexpected success it records a failure and returns an empty string, for there is no
    // error to read.
    std::string failure_of(const Result<InstallResult>& result) {
        EXPECT_FALSE(result);
        return result ? "" : result.error().format_line();
    }
};

TEST_F(Download, FreshInstallFetchesEveryFileInLockOrder) {
    serve("/main");
    auto result = install();
    ASSERT_TRUE(result) << result.error().format_line();
    EXPECT_EQ(result->files, 3u);
    // 40,000 + 3,000 + 500 bytes.
    EXPECT_EQ(result->bytes, package_bytes());
    EXPECT_EQ(fetched_names,
              (std::vector<std::string>{"encoder.onnx", "decoder.onnx", "tokens.txt"}));
    expect_complete();
    // The lock is asked for once and is not served, so the install goes on with the built-in one
    // and logs why.
    EXPECT_EQ(server.count("GET", "/main/models.lock"), 1u);
    EXPECT_EQ(last_log_message(home),
              "model: keeping the built-in lock, " + base() + "/models.lock is unreachable");
}

TEST_F(Download, CompleteFolderFetchesNothing) {
    serve("/main");
    for (const PackageFile& file : files) {
        place(file);
    }
    auto result = install();
    ASSERT_TRUE(result) << result.error().format_line();
    // The result counts what this run fetched, not what the folder holds.
    EXPECT_EQ(result->files, 0u);
    EXPECT_EQ(result->bytes, 0u);
    EXPECT_TRUE(fetched_names.empty());
    // The listing includes the package lock, so that is written even when no file had to be
    // fetched.
    expect_complete();
    // Only the lock was asked for: no size probe, so no progress file and no meter.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/main/models.lock");
}

TEST_F(Download, OnlyTheMissingOrDamagedFileIsProbedAndFetched) {
    serve("/main");
    place(files[0]);
    // Has the right name but the wrong digest, which is enough for it to be fetched again.
    write_text(folder / files[1].name, "damaged");
    place(files[2]);
    auto result = install();
    ASSERT_TRUE(result) << result.error().format_line();
    EXPECT_EQ(result->files, 1u);
    EXPECT_EQ(result->bytes, files[1].bytes.size());
    EXPECT_EQ(fetched_names, std::vector<std::string>{"decoder.onnx"});
    // Files that are in place must not be asked for at all, neither their size nor their bytes.
    for (const auto& request : server.requests()) {
        if (request.target != "/main/models.lock") {
            EXPECT_EQ(request.target, "/main/decoder.onnx") << request.method;
        }
    }
    // One HEAD request finds the size for the progress total.
    EXPECT_EQ(server.count("HEAD", "/main/decoder.onnx"), 1u);
    expect_complete();
}

TEST_F(Download, PartFileIsResumedFromItsLength) {
    serve("/main");
    // Starts at 1 to leave the encoder as the one file to fetch.
    for (size_t i = 1; i < files.size(); ++i) {
        place(files[i]);
    }
    write_text(folder / "encoder.onnx.part", files[0].bytes.substr(0, 12'345));
    auto result = install();
    ASSERT_TRUE(result) << result.error().format_line();
    // Counts the whole file of 40,000 bytes, although just 27,655 were still to be sent.
    EXPECT_EQ(result->bytes, files[0].bytes.size());
    std::vector<std::string> ranges;
    for (const auto& request : server.requests()) {
        if (request.method == "GET" && request.target == "/main/encoder.onnx") {
            ranges.push_back(request.header("Range"));
        }
    }
    // A single request that starts right after the bytes on disk; a restart from zero would show
    // up as a second entry or an empty range.
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=12345-"});
    expect_complete();
}

// A part the source will not continue is dropped and fetched again from the start,
// so it cannot fail the same way on every later run.
TEST_F(Download, PartThatCannotBeResumedIsFetchedAfresh) {
    struct Case {
        const char* what;
        std::string part;
        bool server_ranges;
    };
    // Three ways in which resuming fails: the server sends the whole file instead of the rest, the
    // offset of 40,004 lies beyond the end, or the offset of 40,000 is the end and nothing is left
    // to send.
    const Case cases[] = {
        {"server ignores ranges", files[0].bytes.substr(0, 1000), false},
        {"part longer than the file", files[0].bytes + "tail", true},
        {"part already complete", files[0].bytes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the files of the previous case, which would otherwise leave nothing to fetch.
        fs::remove_all(folder);
        serve("/main", [&](HttpReply& reply) { reply.ranges = c.server_ranges; });
        for (size_t i = 1; i < files.size(); ++i) {
            place(files[i]);
        }
        write_text(folder / "encoder.onnx.part", c.part);
        auto result = install();
        ASSERT_TRUE(result) << result.error().format_line();
        EXPECT_EQ(result->files, 1u);
        expect_complete();
    }
}

TEST_F(Download, DroppedTransferKeepsItsPartForTheNextRun) {
    serve("/main");
    // Set after serve, since the later reply for a path replaces the earlier one.
    server.set("/main/encoder.onnx", {.body = files[0].bytes, .drop_after = 10'000});
    auto first = install();
    std::string message = failure_of(first);
    // The exit code is left open here and just the text around it is compared.
    EXPECT_TRUE(message.starts_with("encoder.onnx: no source could be reached (" + base() +
                                    ": curl exited with exit code: "))
        << message;
    EXPECT_TRUE(message.ends_with(std::string("). ") + std::string(kAdvice))) << message;
    EXPECT_FALSE(fs::exists(folder / "download-progress"));
    // How much reached the disk before the connection dropped is not fixed, so the test measures
    // it and expects the second run to go on from there.
    uint64_t kept = part_size(folder / "encoder.onnx.part");
    EXPECT_GT(kept, 0u);
    // The part has to be an exact beginning of the file, for the next run appends to it.
    EXPECT_TRUE(read_text(folder / "encoder.onnx.part") == files[0].bytes.substr(0, kept));

    serve("/main");
    // The server's list also holds the first run's requests, so the loop below starts after them.
    size_t before = server.requests().size();
    auto second = install();
    ASSERT_TRUE(second) << second.error().format_line();
    std::vector<std::string> ranges;
    auto requests = server.requests();
    for (size_t i = before; i < requests.size(); ++i) {
        const auto& request = requests[i];
        if (request.method == "GET" && request.target == "/main/encoder.onnx") {
            ranges.push_back(request.header("Range"));
        }
    }
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
    expect_complete();
}

TEST_F(Download, MismatchFromBaseIsRetriedThenFetchedFromTheFallback) {
    serve("/main");
    serve("/mirror");
    // The same length as the real decoder, so the digest alone can tell the difference.
    server.set("/main/decoder.onnx", {.body = test::fixture_bytes(3'000, 99)});
    auto result = install(server.url() + "/mirror");
    ASSERT_TRUE(result) << result.error().format_line();
    EXPECT_EQ(result->files, 3u);
    // The wrong bytes are fetched twice from base before the fallback gets its turn, and the
    // fallback is asked for that one file, not for the encoder that base delivered.
    EXPECT_EQ(server.count("GET", "/main/decoder.onnx"), 2u);
    EXPECT_EQ(server.count("GET", "/mirror/decoder.onnx"), 1u);
    EXPECT_EQ(server.count("GET", "/mirror/encoder.onnx"), 0u);
    expect_complete();
}

TEST_F(Download, MismatchWithoutASecondSourceFails) {
    // A fallback equal to base is no second source.
    for (std::optional<std::string> fallback :
         {std::optional<std::string>(), std::optional(base())}) {
        SCOPED_TRACE(fallback.value_or("no fallback"));
        // Each round starts without files, or the encoder from the first round would be taken as
        // in place.
        fs::remove_all(folder);
        serve("/main");
        server.set("/main/decoder.onnx", {.body = test::fixture_bytes(3'000, 99)});
        // The server's counts run on through both rounds, so the check below uses the difference.
        size_t before = server.count("GET", "/main/decoder.onnx");
        std::string message = failure_of(install(fallback));
        EXPECT_EQ(message,
                  "decoder.onnx: checksum mismatch = corrupted transfer or changed source (" +
                      base() + ": checksum mismatch). " + std::string(kAdvice));
        // A fallback that equals base would give four requests if it were tried as a source of its
        // own.
        EXPECT_EQ(server.count("GET", "/main/decoder.onnx") - before, 2u);
        // The file before it stays; nothing of the wrong bytes does.
        EXPECT_EQ(test::folder_names(folder), std::vector<std::string>{"encoder.onnx"});
    }
}

TEST_F(Download, UnreachableSourcesNameEveryAttempt) {
    test::ClosedPort closed;
    std::string closed_base = closed.url() + "/main";
    std::string lock = test::lock_document(closed_base, server.url() + "/gone", files);
    // The empty report shows that the callbacks are optional.
    auto result = install_package(lock, "models.lock", folder, {}, SourceRule::AllowLoopbackHttp);
    // Sources are listed in the order they were tried. From curl, 7 means that it could not
    // connect and 22 that the server answered with an HTTP error.
    EXPECT_EQ(failure_of(result), "encoder.onnx: no source could be reached (" + closed_base +
                                      ": curl exited with exit code: 7; " + server.url() +
                                      "/gone: curl exited with exit code: 22). " +
                                      std::string(kAdvice));
    EXPECT_EQ(last_log_message(home),
              "model: keeping the built-in lock, " + closed_base + "/models.lock is unreachable");
    EXPECT_FALSE(fs::exists(folder / "download-progress"));
    EXPECT_FALSE(fs::exists(folder / "download-progress.tmp"));
}

TEST_F(Download, RedirectedFilesArriveAndAreSizedByTheLastResponse) {
    serve("/cdn");
    // Each redirect has a body of 6 bytes, so a size taken from the first response would give a
    // total of 18 instead of 43,500.
    for (const PackageFile& file : files) {
        server.set(
            "/main/" + file.name,
            {.status = 302, .body = "moved\n", .location = server.url() + "/cdn/" + file.name});
    }
    // The progress total shows which length was taken: read it during a slow transfer.
    server.set("/cdn/encoder.onnx", {.body = files[0].bytes, .bytes_per_second = 40'000});
    // The install runs on its own thread so that this one can watch the progress file.
    auto running = std::async(std::launch::async, [this] { return install(); });
    std::string seen;
    // At 40,000 bytes a second the encoder takes about a second, which leaves room for many looks
    // 20 ms apart.
    while (running.wait_for(20ms) != std::future_status::ready) {
        std::string line = read_text(folder / "download-progress");
        // An empty read means that there is no progress file at that moment; the last real line is
        // kept.
        if (!line.empty()) {
            seen = line;
        }
    }
    auto result = running.get();
    ASSERT_TRUE(result) << result.error().format_line();
    expect_complete();
    ASSERT_FALSE(seen.empty());
    // A progress line is the bytes so far, a space, the total and a newline.
    EXPECT_TRUE(seen.ends_with(" " + std::to_string(package_bytes()) + "\n")) << seen;
}

TEST_F(Download, CurlThatCannotStartIsReported) {
    test::ScopedEnv env;
    // A PATH of one folder without curl in it makes the start itself fail, which is reported
    // differently from an exit code.
    env.set("PATH", (dir / "empty").string());
    auto result = curl_download(base() + "/tokens.txt", dir / "tokens.txt.part", true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().format_line(), "run curl: No such file or directory");
}

TEST_F(Download, FolderInAFilesPlaceEndsTheDownloadWithTheSystemError) {
    serve("/main");
    fs::create_directories(folder / "decoder.onnx");
    auto result = install();
    EXPECT_EQ(failure_of(result), "Is a directory");
    // The encoder comes before the decoder in the lock, so it was already installed and stays.
    EXPECT_EQ(read_text(folder / "encoder.onnx"), files[0].bytes);
}

// The progress file while a throttled transfer runs, and after it.
TEST_F(Download, ProgressFileFollowsTheTransferAndIsRemovedAfter) {
    struct Case {
        const char* what;
        bool send_length;
    };
    for (const Case c : {Case{"lengths announced", true}, Case{"no length", false}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        serve("/main", [&](HttpReply& reply) {
            // Without a length from the server the total is unknown, and the progress line shows
            // "-" in its place.
            reply.send_length = c.send_length;
            reply.bytes_per_second = 40'000;
        });
        auto running = std::async(std::launch::async, [this] { return install(); });
        std::vector<std::string> lines;
        while (running.wait_for(20ms) != std::future_status::ready) {
            std::string line = read_text(folder / "download-progress");
            // Keeps a line once for as long as it does not change, so the count below is one of
            // different lines.
            if (!line.empty() && (lines.empty() || lines.back() != line)) {
                lines.push_back(line);
            }
        }
        auto result = running.get();
        ASSERT_TRUE(result) << result.error().format_line();
        std::string total = c.send_length ? std::to_string(package_bytes()) : "-";
        ASSERT_GE(lines.size(), 2u);
        uint64_t previous = 0;
        bool midway = false;
        for (const std::string& line : lines) {
            ASSERT_TRUE(line.ends_with(" " + total + "\n")) << line;
            // stoull stops at the space, so this reads the bytes so far and not the total.
            uint64_t bytes = std::stoull(line);
            // The count runs over the whole package and must not fall back when the next file
            // starts.
            EXPECT_GE(bytes, previous);
            // Needs a value strictly between nothing and 43,500, since a meter that jumps from
            // start to end would pass the other checks.
            midway = midway || (bytes > 0 && bytes < package_bytes());
            previous = bytes;
        }
        EXPECT_TRUE(midway);
        EXPECT_FALSE(fs::exists(folder / "download-progress"));
        EXPECT_FALSE(fs::exists(folder / "download-progress.tmp"));
        expect_complete();
    }
}

TEST_F(Download, TwoDownloadsIntoOneFolderBothEndWithCorrectFiles) {
    // Slow replies keep the first download busy while the second one starts.
    serve("/main", [](HttpReply& reply) { reply.bytes_per_second = 60'000; });
    std::string lock = test::lock_document(base(), std::nullopt, files);
    auto run = [&] {
        // Passes an empty report rather than using install, whose callback would append to
        // fetched_names from two threads at once.
        return install_package(lock, "models.lock", folder, {}, SourceRule::AllowLoopbackHttp);
    };
    auto first = std::async(std::launch::async, run);
    auto second = std::async(std::launch::async, run);
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error().format_line();
    ASSERT_TRUE(b) << b.error().format_line();
    // Whichever comes second waits, then finds the files in place and fetches none: 3 + 0, in
    // either order.
    EXPECT_EQ(a->files + b->files, 3u);
    for (const PackageFile& file : files) {
        EXPECT_EQ(server.count("GET", "/main/" + file.name), 1u) << file.name;
    }
    expect_complete();
}

// A download that finds another one holding its folder says so and waits
// for it before fetching anything.
TEST_F(Download, ADownloadWaitsForTheOneHoldingItsFolder) {
    serve("/main");
    fs::create_directories(folder);
    // Locks the folder itself, as a running download does. A flock belongs to the open file and
    // not to the process, so it also blocks an install in this same process that opens the folder
    // anew.
    UniqueFd held(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
    std::mutex mutex;
    std::vector<fs::path> waited;
    // Called on the installing thread while this one reads the list, hence the mutex.
    DownloadReport report{.waiting = [&](const fs::path& f) {
        std::lock_guard lock(mutex);
        waited.push_back(f);
    }};
    std::string lock = test::lock_document(base(), std::nullopt, files);
    auto running = std::async(std::launch::async, [&] {
        return install_package(lock, "models.lock", folder, report, SourceRule::AllowLoopbackHttp);
    });
    EXPECT_TRUE(test::eventually([&] {
        std::lock_guard lock(mutex);
        return !waited.empty();
    }));
    // It is still waiting after the notice and has not asked for a file.
    EXPECT_EQ(running.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(server.count("GET", "/main/encoder.onnx"), 0u);
    // Closing the descriptor releases the lock and lets the install go on.
    held.reset();
    auto result = running.get();
    ASSERT_TRUE(result) << result.error().format_line();
    EXPECT_EQ(result->files, 3u);
    // One notice for the whole wait, naming the folder.
    EXPECT_EQ(waited, std::vector<fs::path>{folder});
    expect_complete();
}

// Tests of the choice between the built-in lock and the one the source publishes.
class FetchLock : public Download {
  protected:
    // Built from the current base and files, so it changes when a test changes files.
    Lock builtin() {
        auto lock = parse_lock(test::lock_document(base(), std::nullopt, files));
        EXPECT_TRUE(lock);
        return *lock;
    }

    // The fetched lock with every entry's digest changed and `tweak` applied.
    std::string fetched_text(const std::function<void(std::string&)>& tweak) {
        std::string text = test::lock_document(base(), std::nullopt, files);
        tweak(text);
        return text;
    }
};

TEST_F(FetchLock, RejectedLocksLeaveTheBuiltInOneInUse) {
    const std::string digest(64, 'a');
    struct Case {
        const char* what;
        std::string body;
        std::string reason;
    };
    std::string good = test::lock_document(base(), std::nullopt, files);
    // The fields around the entries are valid, so a rejection can come from the entries alone.
    auto with_files = [&](const std::string& entries) {
        return "version = \"2\"\ndir = \"x\"\nbase = \"" + base() +
               "\"\nlicense = \"MIT\"\nattribution = \"x\"\n" + entries;
    };
    auto entry = [](const std::string& name, const std::string& sha) {
        return "[[file]]\nname = \"" + name + "\"\nsha256 = \"" + sha + "\"\n";
    };
    // Each case breaks one rule and names the reason expected in the log. Apart from the first,
    // the cases with entries list exactly three files, so the count is right and the later checks
    // are reached; the repeated name, for one, also adds up to three.
    const Case cases[] = {
        {"too few files", with_files(entry("encoder.onnx", digest) + entry("decoder.onnx", digest)),
         "it lists 2 file(s), this build installs 3"},
        {"a name twice",
         with_files(entry("encoder.onnx", digest) + entry("decoder.onnx", digest) +
                    entry("encoder.onnx", digest)),
         "it lists \"encoder.onnx\" twice"},
        {"a name the build lacks",
         with_files(entry("encoder.onnx", digest) + entry("decoder.onnx", digest) +
                    entry("extra.bin", digest)),
         "it names \"extra.bin\", which this build does not install"},
        {"a name that would forge a log line",
         with_files(entry("encoder.onnx", digest) + entry("decoder.onnx", digest) +
                    entry("x\\\"\\n\\u001b\\\\", digest)),
         "it names \"x\\\"\\n\\u{1b}\\\\\", which this build does not install"},
        {"uppercase digest",
         with_files(entry("encoder.onnx", digest) + entry("decoder.onnx", digest) +
                    entry("tokens.txt", std::string(64, 'A'))),
         "\"tokens.txt\" has a malformed sha256"},
        {"short digest",
         with_files(entry("encoder.onnx", digest) + entry("decoder.onnx", std::string(63, 'a')) +
                    entry("tokens.txt", digest)),
         "\"decoder.onnx\" has a malformed sha256"},
        {"plain http base", fetched_text([&](std::string& text) {
             text.replace(text.find(base()), base().size(), "http://mirror.example/pkg");
         }),
         "base \"http://mirror.example/pkg\" is not an https address"},
        {"loopback look-alike", fetched_text([&](std::string& text) {
             // This host name starts with the loopback address, so a check that compares just the
             // beginning would let it through.
             text.replace(text.find(base()), base().size(), "http://127.0.0.1.example/pkg");
         }),
         "base \"http://127.0.0.1.example/pkg\" is not an https address"},
        {"other fallback scheme", fetched_text([&](std::string& text) {
             // Goes in before the first [[file]] header, because in TOML a key after that header
             // would belong to the file entry.
             text.insert(text.find("license"), "fallback_base = \"ftp://mirror.example/pkg\"\n");
         }),
         "fallback_base \"ftp://mirror.example/pkg\" is not an https address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.set("/main/models.lock", {.body = c.body});
        Lock used = fetch_lock(builtin(), "models.lock", SourceRule::AllowLoopbackHttp);
        // A rejected lock is dropped as a whole; none of its fields are mixed into the one in use.
        EXPECT_EQ(used, builtin());
        EXPECT_EQ(last_log_message(home), "model: keeping the built-in lock, " + base() +
                                              "/models.lock was rejected: " + c.reason);
    }

    // The reader's message quotes the server's text: it stays on its one log line.
    server.set("/main/models.lock", {.body = "version = \n"});
    EXPECT_EQ(fetch_lock(builtin(), "models.lock", SourceRule::AllowLoopbackHttp), builtin());
    EXPECT_EQ(last_log_message(home),
              "model: keeping the built-in lock, " + base() +
                  "/models.lock was rejected: parse the fetched manifest: TOML parse error at "
                  "line 1, column 11\\n1 | version = \\n  |           ^\\nError while parsing "
                  "key-value pair: expected value, saw '\\n'");

    // Without the test rule, loopback HTTP is no better than any other plain HTTP.
    server.set("/main/models.lock", {.body = good});
    // The lock has no other fault, so leaving out the rule argument is what makes the difference.
    EXPECT_EQ(fetch_lock(builtin(), "models.lock"), builtin());
    EXPECT_EQ(last_log_message(home), "model: keeping the built-in lock, " + base() +
                                          "/models.lock was rejected: base \"" + base() +
                                          "\" is not an https address");
}

TEST_F(FetchLock, LockThatOnlyMovesSourcesOrDigestsIsUsed) {
    std::vector<PackageFile> moved_files = files;
    // New bytes give the third entry a digest that the built-in lock does not have.
    moved_files[2].bytes = "a re-published token table\n";
    const std::string moved = server.url() + "/moved";
    struct Case {
        const char* what;
        std::string body;
        SourceRule rule;
    };
    const Case cases[] = {
        {"https sources",
         test::lock_document("https://mirror.example/pkg", "https://backup.example/pkg", files),
         SourceRule::HttpsOnly},
        {"new digests and a loopback base", test::lock_document(moved, std::nullopt, moved_files),
         SourceRule::AllowLoopbackHttp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.set("/main/models.lock", {.body = c.body});
        // An accepted lock leaves the log as it was, so the text before and after has to match.
        std::string log_before = read_text(home.data_dir() / "log");
        Lock used = fetch_lock(builtin(), "models.lock", c.rule);
        EXPECT_EQ(used, *parse_lock(c.body));
        EXPECT_EQ(read_text(home.data_dir() / "log"), log_before);
    }

    // The fetched lock's sources and digests are the ones the download uses.
    std::string built_in_text = test::lock_document(base(), std::nullopt, files);
    // The built-in text above had to be made first, so that it still pins the old token table.
    // From here on serve and expect_complete use the new one, and models.lock on the server is
    // still that of the last case.
    files = moved_files;
    serve("/moved");
    auto result =
        install_package(built_in_text, "models.lock", folder, {}, SourceRule::AllowLoopbackHttp);
    ASSERT_TRUE(result) << result.error().format_line();
    // The built-in lock points at /main, so a request under /moved proves that the fetched base
    // was followed.
    EXPECT_EQ(server.count("GET", "/moved/tokens.txt"), 1u);
    expect_complete();
}

// The permission bits without the file type. If stat fails, the test is marked as failed and the
// zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A server that stops sending ends the attempt; the part keeps its bytes for
// the next run to resume.
TEST_F(Download, AServerThatStallsAfter1000BytesEndsTheAttempt) {
    test::ScopedEnv env;
    // Shortens the wait for a silent server to 2 seconds, so the test stays quick.
    env.set("PARLOW_VOICE_DOWNLOAD_STALL_SECONDS", "2");
    // The real curl with its retries off (the last --retry given wins), so
    // the attempt ends once, after one stall, instead of four times.
    auto curl = find_in_path("curl");
    ASSERT_TRUE(curl);
    fs::path bin = dir / "bin";
    // The full path of the real curl is written into the script. A search through PATH at run time
    // would find the script again.
    write_text(bin / "curl", "#!/bin/sh\nexec '" + *curl + "' \"$@\" --retry 0\n");
    fs::permissions(bin / "curl", fs::perms::owner_all);
    // Put in front, so this curl is found first, while the rest of PATH still serves other
    // programs.
    env.set("PATH", bin.string() + ":" + getenv("PATH"));
    server.set("/main/encoder.onnx", {.body = files[0].bytes, .stall_after = 1'000});
    fs::create_directories(folder);
    fs::path part = folder / "encoder.onnx.part";
    // Without the stall limit this would wait for ever.
    auto result = curl_download(base() + "/encoder.onnx", part, true);
    ASSERT_FALSE(result);
    // Exit code 28 is curl's timeout, which the stall limit ends in.
    EXPECT_EQ(result.error().format_line(), "curl exited with exit code: 28");
    // Exactly what was sent before the stall, with nothing dropped or added.
    EXPECT_EQ(part_size(part), 1'000u);
}

// A source that stops sending, or never answers, costs one stall limit (and
// its retries) in the whole download, not one per file, before the fallback
// source serves the package.
TEST_F(Download, AStalledOrSilentSourceGivesWayToTheFallbackOnce) {
    test::ScopedEnv env;
    env.set("PARLOW_VOICE_DOWNLOAD_STALL_SECONDS", "2");
    struct Case {
        const char* name;
        HttpReply base;
    };
    const Case cases[] = {{"stalled", {.stall_after = 100}}, {"silent", {.hang = true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers the paths that are not set below, so in the silent case the requests under /main
        // hang.
        HttpServer local([&](const test::HttpRequest&) { return c.base; });
        for (const PackageFile& file : files) {
            local.set("/mirror/" + file.name, {.body = file.bytes});
            // The stalled source needs real bodies of which 100 bytes arrive; the silent one is
            // left to the handler above.
            if (c.base.stall_after) {
                local.set("/main/" + file.name, {.body = file.bytes, .stall_after = 100});
            }
        }
        std::error_code ec;
        // The folder may not exist in the first round, and the error code form does not throw.
        fs::remove_all(folder, ec);
        std::string lock =
            test::lock_document(local.url() + "/main", local.url() + "/mirror", files);
        std::vector<std::string> stalls;
        // Called with the source's base address rather than that of a file.
        DownloadReport report{
            .stalled = [&](std::string_view source) { stalls.emplace_back(source); }};
        auto start = std::chrono::steady_clock::now();
        auto result =
            install_package(lock, "models.lock", folder, report, SourceRule::AllowLoopbackHttp);
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(result) << result.error().format_line();
        expect_complete();
        // One stall of 2 s and the retries it allows (up to 4 s), then the fallback.
        EXPECT_LT(seconds.count(), 9.0);
        // Starts at 1 because the encoder is where the stall is met. After that the source is
        // skipped, so the other two files never ask it.
        for (size_t i = 1; i < files.size(); ++i) {
            EXPECT_EQ(local.count("GET", "/main/" + files[i].name), 0u) << files[i].name;
        }
        // One notice, although three files were fetched from the fallback.
        EXPECT_EQ(stalls, std::vector<std::string>{local.url() + "/main"});
    }
}

TEST_F(Download, RedirectsEndAtTheLimit) {
    // Paths 0 to 9 each point to the next one, so the file lies behind ten redirects.
    for (int i = 0; i < 10; ++i) {
        server.set("/hop/" + std::to_string(i),
                   {.status = 302,
                    .body = "moved\n",
                    .location = server.url() + "/hop/" + std::to_string(i + 1)});
    }
    server.set("/hop/10", {.body = "arrived"});
    auto result = curl_download(server.url() + "/hop/0", dir / "hop.part", false);
    ASSERT_FALSE(result);
    // Exit code 47 means too many redirects: the limit is below ten, and the file at the end is
    // not reached.
    EXPECT_EQ(result.error().format_line(), "curl exited with exit code: 47");
}

// Relays each TLS connection to the loopback HTTP server on the same address,
// one request each, so that the real curl meets https sources with everything
// HttpServer can send.
constexpr std::string_view kTlsRelay = R"(import os, socket, ssl, sys
cert, key, host, backend, port_file = sys.argv[1:]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
listener = socket.create_server((host, 0))
with open(port_file + ".tmp", "w") as out:
    out.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
while True:
    raw, _ = listener.accept()
    try:
        with context.wrap_socket(raw, server_side=True) as client:
            request = b""
            while b"\r\n\r\n" not in request:
                data = client.recv(65536)
                if not data:
                    break
                request += data
            with socket.create_connection((host, int(backend))) as server:
                server.sendall(request)
                while data := server.recv(65536):
                    client.sendall(data)
    except OSError:
        raw.close()
)";

// A certificate for 127.0.0.1 and 127.0.0.2 that only the test trusts.
struct TestCertificate {
    fs::path cert;
    fs::path key;
};

// Makes a self-signed certificate, so that naming the file itself as curl's CA bundle is enough to
// trust it. A failure is recorded, but the paths are returned all the same.
TestCertificate make_certificate(const fs::path& dir) {
    TestCertificate made{dir / "cert.pem", dir / "key.pem"};
    ProcessOptions options;
    // The key is left unencrypted because the relay loads it without a passphrase. Both addresses
    // are listed as alternative names, for curl compares the address it connects to with them.
    options.argv = {"openssl",
                    "req",
                    "-x509",
                    "-newkey",
                    "ec",
                    "-pkeyopt",
                    "ec_paramgen_curve:prime256v1",
                    "-nodes",
                    "-subj",
                    "/CN=127.0.0.1",
                    "-addext",
                    "subjectAltName=IP:127.0.0.1,IP:127.0.0.2",
                    "-days",
                    "1",
                    "-keyout",
                    made.key.string(),
                    "-out",
                    made.cert.string()};
    auto result = run_process(options);
    EXPECT_TRUE(result && result->success()) << (result ? result->err : "openssl did not start");
    return made;
}

// An https origin on `host` in front of `backend`.
class TlsFront {
  public:
    // Starts the relay and waits until it can be reached, so url is usable as soon as the
    // constructor returns.
    TlsFront(const fs::path& dir, const TestCertificate& certificate, const std::string& host,
             const HttpServer& backend)
        : host_(host) {
        fs::path script = dir / "tls_relay.py";
        write_text(script, kTlsRelay);
        // Named after the host, so that two relays in one folder do not read each other's port.
        fs::path port_file = dir / ("tls-port-" + host);
        auto started = test::BackgroundProcess::start(
            {.argv = {"python3", script.string(), certificate.cert.string(),
                      certificate.key.string(), host, std::to_string(backend.port()),
                      port_file.string()},
             .out = dir / ("tls-relay-" + host + ".log")});
        EXPECT_TRUE(started) << "python3 did not start";
        if (started) {
            relay_ = std::move(*started);
        }
        // The relay binds a free port, writes it to a temporary file and renames that, so a port
        // file that exists is complete.
        EXPECT_TRUE(test::eventually([&] { return fs::exists(port_file); }));
        // A relay that did not come up gives port 0; the failure is already recorded and the test
        // can go on without a crash.
        port_ = fs::exists(port_file) ? read_text(port_file) : "0";
    }

    std::string url() const { return "https://" + host_ + ":" + port_; }

  private:
    std::string host_;
    std::string port_;
    test::BackgroundProcess relay_;
};

// Redirects that start on https may only go on to https: the plain http
// server never hears from curl, and the part keeps only what it had.
TEST_F(Download, RedirectsFromHttpsStayOnHttps) {
    TestCertificate certificate = make_certificate(dir.path());
    TlsFront origin(dir.path(), certificate, "127.0.0.1", server);
    HttpServer far_backend(nullptr, "127.0.0.2");
    TlsFront far(dir.path(), certificate, "127.0.0.2", far_backend);
    HttpServer plain;
    plain.set("/plain/encoder.onnx", {.body = files[0].bytes});
    server.set("/tls/encoder.onnx", {.body = files[0].bytes});
    far_backend.set("/far/encoder.onnx", {.body = files[0].bytes});
    // Served without a redirect, for the last check, where nothing but the certificate may cause
    // the failure.
    server.set("/direct/encoder.onnx", {.body = files[0].bytes});
    test::ScopedEnv env;
    // Reaches curl through the environment it inherits from the test.
    env.set("CURL_CA_BUNDLE", certificate.cert.string());

    struct Case {
        const char* name;
        std::string location;
        std::string error;  // "" when the file arrives
    };
    const Case cases[] = {
        // Exit code 1: curl refuses the protocol of the redirect target.
        {"to http", plain.url() + "/plain/encoder.onnx", "curl exited with exit code: 1"},
        {"to https on the same origin", origin.url() + "/tls/encoder.onnx", ""},
        // Leaving https is what is refused; another https host is followed.
        {"to https on another host", far.url() + "/far/encoder.onnx", ""},
    };
    const std::string kept = files[0].bytes.substr(0, 1'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set("/main/encoder.onnx",
                   {.status = 302, .body = "moved\n", .location = c.location});
        fs::path part = dir / "encoder.onnx.part";
        // Written anew for each case, since a successful one leaves the whole file here.
        write_text(part, kept);
        auto result = curl_download(origin.url() + "/main/encoder.onnx", part, true);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error().format_line();
            // The first 1,000 bytes were on disk and the rest came through the redirect, so
            // resuming works across it.
            EXPECT_EQ(read_text(part), files[0].bytes);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().format_line(), c.error);
            // Neither the redirect's own body nor an empty file may replace what was there.
            EXPECT_EQ(read_text(part), kept);
        }
    }
    // Counts connections and not just requests: curl has to refuse before it contacts the plain
    // server.
    EXPECT_EQ(plain.connections(), 0);
    EXPECT_EQ(far_backend.count("GET", "/far/encoder.onnx"), 1u);

    // The certificate is trusted only through the test's environment: without
    // it, curl checks the peer and refuses.
    env.unset("CURL_CA_BUNDLE");
    auto untrusted =
        curl_download(origin.url() + "/direct/encoder.onnx", dir / "untrusted.part", false);
    ASSERT_FALSE(untrusted);
    // Exit code 60 means that curl could not verify the server's certificate.
    EXPECT_EQ(untrusted.error().format_line(), "curl exited with exit code: 60");
}

// A part file that is a link is removed, never written through.
TEST_F(Download, APartFileLinkedToAUserFileIsRemovedFirst) {
    serve("/main");
    fs::create_directories(folder);
    fs::path victim = dir / "victim.txt";
    write_text(victim, "the user's own file\n");
    // Opening the part for writing would follow this link and change the file it points to.
    fs::create_symlink(victim, folder / "encoder.onnx.part");
    auto result = install();
    ASSERT_TRUE(result) << result.error().format_line();
    EXPECT_EQ(read_text(victim), "the user's own file\n");
    expect_complete();
}

TEST_F(Download, APackageFolderOfAnotherUserIsRefused) {
    // Changing owners and acting as another user need rights that a normal test run may lack.
    if (auto missing = test::other_user_missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    serve("/main");
    fs::create_directories(folder);
    // The other user has to be able to reach the folder to plant the link below.
    test::open_to_others(folder);
    fs::path victim = dir / "victim.txt";
    write_text(victim, "the user's own file\n");
    ASSERT_EQ(chown(folder.c_str(), test::kOtherUid, test::kOtherUid), 0);
    // Plants the link as the other user, as the owner of such a folder could do at any time.
    auto planted = test::run_as_other_user(
        {"ln", "-s", victim.string(), (folder / "encoder.onnx.part").string()});
    ASSERT_EQ(planted.exit_code, 0) << planted.err;
    auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().format_line(),
              "the folder " + folder.string() +
                  " belongs to another user (uid 65534); refusing to write into it");
    // The refusal has to come before any write, or the link would have carried the bytes here.
    EXPECT_EQ(read_text(victim), "the user's own file\n");
}

// A right file that another user owns, or that others may write, in the
// user's own folder is not taken as in place: it is fetched again and replaced.
TEST_F(Download, FilesAnotherUserCouldHaveWrittenAreReplaced) {
    if (auto missing = test::other_user_missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    serve("/main");
    for (const PackageFile& file : files) {
        place(file);
    }
    // The bytes stay right in both files; one gets a foreign owner, the other a mode that lets
    // others write.
    ASSERT_EQ(chown((folder / files[0].name).c_str(), test::kOtherUid, test::kOtherUid), 0);
    ASSERT_EQ(chmod((folder / files[2].name).c_str(), 0666), 0);
    auto result = install();
    ASSERT_TRUE(result) << result.error().format_line();
    // The decoder was left alone and is not fetched, so the owner and the mode are what made the
    // difference.
    EXPECT_EQ(fetched_names, (std::vector<std::string>{files[0].name, files[2].name}));
    expect_complete();
    for (const PackageFile& file : files) {
        struct stat info {};
        ASSERT_EQ(stat((folder / file.name).c_str(), &info), 0);
        // The replacements are new files of the current user, not the old ones with new content.
        EXPECT_EQ(info.st_uid, geteuid()) << file.name;
        EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0u) << file.name;
    }
}

TEST_F(Download, AFetchedLockAbove1MiBIsRefused) {
    // The limit has to hold both when the server announces the size and when it becomes known only
    // while the bytes arrive.
    for (bool length : {true, false}) {
        std::string lock = test::lock_document(base(), std::nullopt, files);
        // The padding is a TOML comment, so the lock is valid apart from its size.
        lock += "# " + std::string(kMaxLockBytes, 'x') + "\n";
        server.set("/main/models.lock", {.body = lock, .send_length = length});
        Lock builtin = *parse_lock(test::lock_document(base(), std::nullopt, files));
        EXPECT_EQ(fetch_lock(builtin, "models.lock", SourceRule::AllowLoopbackHttp), builtin);
        EXPECT_NE(test::read_text(home.data_dir() / "log").find("it is larger than 1 MiB"),
                  std::string::npos);
    }
}

// Status and verify check against the lock the download used, so a package
// the source re-pinned reads as present, not corrupt.
TEST_F(Download, TheLockADownloadUsedIsKeptForStatusAndVerify) {
    serve("/main");
    ASSERT_TRUE(install());
    // Readable and writable by the owner alone.
    EXPECT_EQ(mode_of(folder / kPackageLockName), 0600u);
    std::vector<PackageFile> old_pins = files;
    // Gives the built-in lock a digest that the installed encoder does not match. Checked against
    // that lock, the encoder would read as corrupt.
    old_pins[0].bytes = "an earlier encoder";
    Lock builtin = *parse_lock(test::lock_document(base(), std::nullopt, old_pins));
    // Prefers the lock kept in the folder to the built-in one passed in.
    Lock kept = package_lock(builtin, folder);
    auto checks = check_package_files(kept.file, folder, true);
    ASSERT_TRUE(checks);
    for (const auto& check : *checks) {
        EXPECT_EQ(check.status, FileStatus::Present) << check.name;
    }
}

// A curl started for a command line or daemon that is killed dies with it.
TEST(ProcessRunner, ChildrenEndWhenTheirParentIsKilled) {
    test::TempDir dir;
    fs::path pid_file = dir / "child.pid";
    // The forked process stands in for the daemon: it starts a child and is then killed, while the
    // test watches from outside.
    pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ProcessOptions options;
        // The shell writes its own process id and then becomes sleep through exec, which keeps the
        // id, so the file names the process to watch.
        options.argv = {"sh", "-c", "echo $$ > " + pid_file.string() + "; exec sleep 60"};
        (void)run_process(options);
        // Leaves without running the exit handlers and destructors of the copied test process,
        // which would clean up the parent's files.
        _exit(0);
    }
    // The shell creates the file before it writes the number, so existence alone could mean an
    // empty file, on which stoi throws.
    ASSERT_TRUE(
        test::eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
    pid_t child = std::stoi(test::read_text(pid_file));
    // SIGKILL gives the process no chance to clean up, so the child's end must not depend on code
    // that runs in it.
    kill(parent, SIGKILL);
    // Collects the killed process, so it does not stay behind as a zombie.
    waitpid(parent, nullptr, 0);
    EXPECT_TRUE(test::eventually([&] {
        std::string status = "/proc/" + std::to_string(child) + "/stat";
        if (!fs::exists(status)) {
            return true;
        }
        std::string text = test::read_text(status);
        // The state follows the command name in parentheses. Z is a zombie, which has ended but
        // has not been collected by its new parent, and it counts as gone.
        return text.find(") Z ") != std::string::npos;
    }));
}

}  // namespace
}  // namespace parlow
