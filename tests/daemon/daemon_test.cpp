#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "core/socket.hpp"
#include "daemon/requests.hpp"
#include "protocol/client.hpp"
#include "support/daemon_process.hpp"
#include "support/http_server.hpp"
#include "support/other_user.hpp"
#include "support/package_fixture.hpp"
#include "support/support.hpp"
#include "transcript/chord.hpp"

namespace parlow {
namespace {

using test::contains;
using test::DaemonProcess;
using test::eventually;
using test::Exchange;

constexpr const char* kAccepted = "{\"ok\":true,\"app\":\"parlow-voice\",\"protocol\":1}\n";
constexpr const char* kHeadlessHotkeys = "unavailable: this session has no desktop";

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so a
// regular file's 0100600 compares as 0600.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Comparing text alone would miss a file that was replaced by an identical copy; a file renamed
// into its place has another inode.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// Members are destroyed in reverse order, so daemon_ is stopped before dir, the folder it writes
// in, goes away.
class Daemon : public ::testing::Test {
  protected:
    // Started headless and ready, with the hotkey thread's report in.
    DaemonProcess& start(DaemonProcess::Options options = {}) {
        // emplace destroys the daemon already held, which stops it, before it starts the next. A
        // test may therefore call start again, but must first copy whatever it still needs from
        // the old one.
        daemon_.emplace(dir.path(), std::move(options));
        EXPECT_TRUE(daemon_->wait_ready()) << daemon_->err();
        // The hotkey text changes once the hotkey thread has reported, and some tests compare that
        // text exactly, so they must not begin before it settles.
        EXPECT_TRUE(eventually([&] { return daemon_->status().hotkey != "registering"; }));
        return *daemon_;
    }

    // Built from the same root as the daemon's environment, so the client looks in the same data
    // folder and finds this test's endpoint file.
    ProcessResult cli(const std::vector<std::string>& args) {
        return test::run_program("parlow-voice", args, test::daemon_env(dir.path()));
    }

    test::TempDir dir;
    std::optional<DaemonProcess> daemon_;
};

TEST_F(Daemon, EndpointFileIsPrivateAndWhole) {
    DaemonProcess& daemon = start();
    fs::path endpoint = daemon.data_dir() / "endpoint";
    std::string text = test::read_text(endpoint);
    std::smatch match;
    // regex_match has to cover the whole file, so a missing final newline or anything after it
    // fails. The port may not start with a zero. The second group is 32 lowercase hex digits, of
    // which the last 16 are read in base 16 below: process 4242 would end its token in
    // 0000000000001092.
    ASSERT_TRUE(std::regex_match(text, match, std::regex("([1-9][0-9]*)\n([0-9a-f]{32})\n")))
        << text;
    EXPECT_EQ(std::stoul(match[1]), daemon.endpoint().port);
    // The token's second half is the process id.
    EXPECT_EQ(std::stoul(match[2].str().substr(16), nullptr, 16),
              static_cast<unsigned long>(daemon.pid()));
    EXPECT_EQ(mode_of(endpoint), 0600u);
    EXPECT_EQ(mode_of(daemon.data_dir()), 0700u);
    // Anything else here, such as a temporary file left from writing the endpoint, would fail the
    // test.
    for (const auto& entry : fs::directory_iterator(daemon.data_dir())) {
        EXPECT_TRUE(entry.path().filename() == "endpoint" || entry.path().filename() == "log")
            << entry.path();
    }
    // A copy, because start puts the new daemon in the same object and its token would replace
    // this one.
    std::string first_token = daemon.endpoint().token;
    daemon.stop();

    DaemonProcess& again = start();
    EXPECT_NE(again.endpoint().token, first_token);
}

TEST_F(Daemon, ASecondDaemonIsRefusedAndLeavesTheEndpointAlone) {
    DaemonProcess& first = start();
    fs::path endpoint = first.data_dir() / "endpoint";
    std::string before = test::read_text(endpoint);
    ino_t inode = inode_of(endpoint);
    std::string refusal =
        "another daemon is already listening on 127.0.0.1:" + std::to_string(first.endpoint().port);

    // The refused daemons share the first one's root. Their lines therefore show up in
    // first.log(), and each start truncates the same daemon.err, so second.err() has to be read
    // before the third is started. The two programs word the same refusal differently: one puts
    // \"daemon: startup failed: \" before it, the other \"Error: \".
    DaemonProcess second(dir.path(), {.program = "parlow-voice-daemon"});
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_EQ(second.err(), "daemon: startup failed: " + refusal + "\n");
    EXPECT_TRUE(contains(first.log(), "] daemon: startup failed: " + refusal + "\n"));

    DaemonProcess third(dir.path());
    EXPECT_EQ(third.wait_exit(), 1);
    EXPECT_EQ(third.err(), "Error: " + refusal + "\n");

    // A refused start must leave the file as it was, in text and in inode, or clients would lose
    // the daemon that is still running.
    EXPECT_EQ(test::read_text(endpoint), before);
    EXPECT_EQ(inode_of(endpoint), inode);
    EXPECT_TRUE(first.status().ok);
}

TEST_F(Daemon, ADaemonThatKeepsSilentStillCountsAsRunning) {
    fs::path endpoint = dir.path() / "data" / "parlow-voice" / "endpoint";
    // Writes an endpoint by hand, starts a daemon beside it and expects that daemon to give up
    // with exit code 1 and leave the file alone. A connection that is taken but never answered
    // proves nothing either way, so the message tells the user what to remove if no daemon is
    // running.
    auto refused_beside = [&](uint16_t port, const std::string& token, const char* name) {
        std::string text = std::to_string(port) + "\n" + token + "\n";
        test::write_text(endpoint, text);
        DaemonProcess second(dir.path(), {.program = "parlow-voice-daemon"});
        EXPECT_EQ(second.wait_exit(), 1) << name;
        EXPECT_EQ(second.err(),
                  "daemon: startup failed: another daemon may be running on "
                  "127.0.0.1:" +
                      std::to_string(port) +
                      ": it took the connection but did not answer; if none is "
                      "running, remove " +
                      endpoint.string() + "\n")
            << name;
        EXPECT_EQ(test::read_text(endpoint), text) << name;
    };
    {
        // The daemon hangs up on a request without its token.
        DaemonProcess& first = start();
        // Kept because refused_beside overwrites the endpoint file. The status check that follows
        // does not read the file: it uses the port and token that wait_ready stored.
        Endpoint own = first.endpoint();
        refused_beside(own.port, std::string(32, '0'), "a token that is not the daemon's");
        test::write_text(endpoint, std::to_string(own.port) + "\n" + own.token + "\n");
        EXPECT_TRUE(first.status().ok);
        first.stop();
    }
    {
        // The two peers differ in how they fail to answer: this one sends nothing, while the next
        // gives an empty answer and hangs up. Both must be refused in the same words.
        test::FakePeer silent([](const std::string&) { return std::nullopt; });
        refused_beside(silent.port(), "old", "a port that never answers");
    }
    {
        test::FakePeer hangs_up([](const std::string&) { return std::string(); });
        refused_beside(hangs_up.port(), "old", "a port that hangs up");
    }
}

// The opposite of the silent case: a refused connection, or an answer that is clearly not this
// daemon's, shows that the endpoint is stale, and the new daemon replaces it.
TEST_F(Daemon, StaleEndpointsAreTakenOver) {
    fs::path endpoint = dir.path() / "data" / "parlow-voice" / "endpoint";
    {
        test::ClosedPort closed;
        test::write_text(endpoint, std::to_string(closed.port()) + "\nold\n");
        DaemonProcess& daemon = start();
        EXPECT_NE(daemon.endpoint().port, closed.port());
        daemon.stop();
    }
    // One stranger names another app, one names none, and one does not speak JSON at all. An
    // \"ok\" of true is not enough to pass for the daemon.
    const std::string strangers[] = {
        "{\"ok\":true,\"app\":\"other\",\"protocol\":1}\n",
        "{\"ok\":true}\n",
        "HTTP/1.1 400 Bad Request\r\n\r\n",
    };
    for (const auto& answer : strangers) {
        test::FakePeer stranger([&](const std::string&) { return answer; });
        test::write_text(endpoint, std::to_string(stranger.port()) + "\nold\n");
        DaemonProcess& daemon = start();
        EXPECT_NE(daemon.endpoint().port, stranger.port()) << answer;
        // The 28 characters are exactly the expected text, up to and including the protocol
        // number; what follows in the request is not compared.
        EXPECT_EQ(stranger.request().substr(0, 28), "{\"cmd\":\"status\",\"protocol\":1") << answer;
        daemon.stop();
    }
}

TEST_F(Daemon, RepliesByteForByte) {
    DaemonProcess& daemon = start();
    std::string token = daemon.endpoint().token;
    std::string status_bytes =
        "{\"ok\":true,\"app\":\"parlow-voice\",\"protocol\":1,\"phase\":\"idle\",\"seconds\":0.0,"
        "\"device\":\"\",\"hotkey\":\"" +
        std::string(kHeadlessHotkeys) +
        "\",\"paste\":\"auto\",\"config_revision\":0,\"streaming\":false}\n";
    // close_sending is for a request with no newline: closing the sending side is what tells the
    // daemon that the line is complete.
    struct Case {
        std::string request;
        std::string reply;
        bool close_sending = false;
    };
    // The status cases come first because status_bytes expects an idle daemon, and the toggles may
    // change that. They show that key order is free, the protocol may be left out, spaces around
    // the object are ignored, and an array gives command, token and protocol by position. In the
    // escape case the command is decoded, escaped for display and then escaped again as JSON: a
    // tab comes back as two backslashes and a t, and U+0007 as two backslashes and u{7}.
    const Case cases[] = {
        {"{\"cmd\":\"status\",\"protocol\":1,\"token\":\"" + token + "\"}\n", status_bytes},
        {"{\"token\":\"" + token + "\",\"cmd\":\"status\"}\n", status_bytes},
        {"  {\"cmd\":\"status\",\"token\":\"" + token + "\"}  \r\n", status_bytes},
        {"{\"cmd\":\"status\",\"token\":\"" + token + "\"}", status_bytes, true},
        {"[\"status\",\"" + token + "\",1]\n", status_bytes},
        {"{\"cmd\":\"toggle\",\"token\":\"" + token + "\"}\n", kAccepted},
        {"{\"cmd\":\"toggle-stream\",\"token\":\"" + token + "\"}\n", kAccepted},
        {"{\"cmd\":\"TOGGLE\",\"token\":\"" + token + "\"}\n",
         "{\"ok\":false,\"app\":\"parlow-voice\",\"protocol\":1,"
         "\"error\":\"unknown command \\\"TOGGLE\\\"\"}\n"},
        {"{\"cmd\":\"a\\\"\\\\\\t\\u0000\\u0007\\u00a0e\\u0301\",\"token\":\"" + token + "\"}\n",
         "{\"ok\":false,\"app\":\"parlow-voice\",\"protocol\":1,"
         "\"error\":\"unknown command \\\"a\\\\\\\"\\\\\\\\\\\\t\\\\0\\\\u{7}\\\\u{a0}e\\\\u{301}"
         "\\\"\"}\n"},
        {"{\"cmd\":\"status\",\"protocol\":2,\"token\":\"" + token + "\"}\n",
         "{\"ok\":false,\"app\":\"parlow-voice\",\"protocol\":1,\"error\":\"this daemon speaks "
         "protocol 1, the client speaks 2; upgrade or restart it with `parlow-voice quit`\"}\n"},
    };
    for (const auto& c : cases) {
        Exchange answer = daemon.talk(c.request, c.close_sending);
        EXPECT_EQ(answer.bytes, c.reply) << c.request;
        // The daemon closes after one reply, so a client can read to the end instead of looking
        // for the newline.
        EXPECT_TRUE(answer.closed) << c.request;
    }
}

TEST_F(Daemon, RequestsThatGetNoReplyAtAll) {
    DaemonProcess& daemon = start();
    std::string token = daemon.endpoint().token;
    // As long as the real token, so this case differs in content only; the case with substr(1)
    // covers one that is a character short.
    std::string wrong(token.size(), '0');
    // Each of these is closed without a byte, so a caller learns nothing from it. The wrong token
    // with protocol 2 matters most: with the right token that version gets an explanation, as the
    // test above shows, so the token has to be judged first. The others include a repeated key, a
    // protocol written as 1.0, a byte that is not UTF-8, text after the object and a line cut
    // short.
    const std::string cases[] = {
        "{\"cmd\":\"status\"}\n",
        "{\"cmd\":\"status\",\"token\":null}\n",
        "{\"cmd\":\"status\",\"token\":\"" + wrong + "\"}\n",
        "{\"cmd\":\"status\",\"token\":\"" + token.substr(1) + "\"}\n",
        "{\"cmd\":\"status\",\"token\":\"" + wrong + "\",\"protocol\":2}\n",
        "{\"cmd\":\"status\",\"cmd\":\"quit\",\"token\":\"" + token + "\"}\n",
        "{\"cmd\":\"status\",\"protocol\":1.0,\"token\":\"" + token + "\"}\n",
        "{\"cmd\":\"st\xff\",\"token\":\"" + token + "\"}\n",
        "{\"cmd\":\"status\",\"token\":\"" + token + "\"} x\n",
        "\n",
        " \t \r\n",
        "status\n",
        "{\"cmd\":\"sta",
    };
    for (const auto& request : cases) {
        Exchange answer = daemon.talk(request, true);
        EXPECT_EQ(answer.bytes, "") << request;
        EXPECT_TRUE(answer.closed) << request;
    }
    // Also shows that the request naming both status and quit did not stop the daemon.
    EXPECT_TRUE(daemon.status().ok);
}

TEST_F(Daemon, TheRequestLineIsCapped) {
    DaemonProcess& daemon = start();
    std::string request = daemon.request("status");
    // The newline is taken off, spaces are added and the newline is put back. For a request of 70
    // bytes that is 69, plus the cap less 70, plus 1, which is exactly the cap. One more space in
    // too_long then makes an otherwise valid request one byte too long.
    std::string fits = request.substr(0, request.size() - 1) +
                       std::string(kMaxRequestBytes - request.size(), ' ') + "\n";
    ASSERT_EQ(fits.size(), kMaxRequestBytes);
    EXPECT_TRUE(daemon.talk(fits).bytes.starts_with("{\"ok\":true,"));
    std::string too_long = " " + fits;
    Exchange refused = daemon.talk(too_long);
    EXPECT_EQ(refused.bytes, "");
    EXPECT_TRUE(refused.closed);
    // A mebibyte with no newline: the daemon has to give up at the cap and not go on collecting a
    // line that never ends.
    Exchange endless = daemon.talk(std::string(1 << 20, '['));
    EXPECT_EQ(endless.bytes, "");
    EXPECT_TRUE(endless.closed);
}

TEST_F(Daemon, SilentAndTricklingClientsAreCutOffAtTheDeadline) {
    DaemonProcess& daemon = start();
    Exchange silent = daemon.talk("");
    EXPECT_EQ(silent.bytes, "");
    EXPECT_TRUE(silent.closed);
    // The deadline is 2 s; the bound sits 100 ms lower to leave room for timer differences.
    EXPECT_GE(silent.elapsed, std::chrono::milliseconds(1900));

    auto connected = connect_loopback(daemon.endpoint().port, std::chrono::seconds(2));
    ASSERT_TRUE(connected);
    auto start_time = std::chrono::steady_clock::now();
    bool cut_off = false;
    // One byte every 300 ms never lets a single read wait 2 s.
    for (int i = 0; i < 30 && !cut_off; ++i) {
        // Either sign ends the loop: a send that fails, or a recv of 0, which means the daemon
        // closed its side. While the connection is open and quiet, the non-blocking recv returns
        // -1 and the loop goes on.
        cut_off = !send_all(connected->get(), " ");
        char byte;
        if (recv(connected->get(), &byte, 1, MSG_DONTWAIT) == 0) {
            cut_off = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(cut_off);
    // Thirty bytes at 300 ms would take 9 s. Ending within 5 s shows that the deadline covers the
    // whole request and does not start again with each byte.
    EXPECT_LT(std::chrono::steady_clock::now() - start_time, std::chrono::seconds(5));
}

TEST_F(Daemon, FiftyClientsAtOnceAreAllAnswered) {
    DaemonProcess& daemon = start();
    std::vector<std::thread> clients;
    std::vector<std::string> replies(50);
    for (size_t i = 0; i < replies.size(); ++i) {
        // Each thread writes only its own element of a vector that no longer grows, so no lock is
        // needed, and the replies are read only after every join. The index is captured by value
        // because the loop goes on changing it.
        clients.emplace_back([&, i] { replies[i] = daemon.talk(daemon.request("status")).bytes; });
    }
    for (auto& client : clients) {
        client.join();
    }
    for (const auto& reply : replies) {
        EXPECT_TRUE(reply.starts_with("{\"ok\":true,\"app\":\"parlow-voice\",\"protocol\":1,"))
            << reply;
        EXPECT_TRUE(reply.ends_with("}\n"));
    }
}

TEST_F(Daemon, StillServingAfterAThousandIdleConnections) {
    DaemonProcess& daemon = start();
    // Batches that fit the connection slots, so no connection waits for the backlog.
    for (int batch = 0; batch < 20; ++batch) {
        // Leaving the scope closes all 50 connections before the next batch opens, so the 20
        // batches make a thousand in total but never more than 50 at a time.
        std::vector<UniqueFd> idle;
        for (int i = 0; i < 50; ++i) {
            auto connected = connect_loopback(daemon.endpoint().port, std::chrono::seconds(5));
            ASSERT_TRUE(connected) << Error::from_errno(connected.error()).format_line();
            idle.push_back(std::move(*connected));
        }
    }
    EXPECT_TRUE(eventually([&] { return daemon.status().ok; }));
}

TEST_F(Daemon, QuitSaysStoppedEveryTime) {
    for (int i = 0; i < 100; ++i) {
        // Even rounds run the daemon through parlow-voice and odd ones through
        // parlow-voice-daemon, so both programs get 50 tries at racing the quit reply against
        // their own exit.
        DaemonProcess daemon(dir.path(),
                             {.program = i % 2 ? "parlow-voice-daemon" : "parlow-voice"});
        ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
        auto quit = cli({"quit"});
        EXPECT_EQ(quit.out, "stopped\n") << "try " << i << ": " << quit.err;
        EXPECT_EQ(quit.exit_code, 0);
        // The client asked for the stop, so a 0 here means that the daemon ended by itself; a
        // signal would give 128 or more.
        EXPECT_EQ(daemon.wait_exit(), 0) << "try " << i;
    }
    // With no daemon left, quit has nothing to do, and that counts as success.
    auto after = cli({"quit"});
    EXPECT_EQ(after.out, "not running\n");
    EXPECT_EQ(after.exit_code, 0);
}

TEST_F(Daemon, CommandLineClients) {
    EXPECT_EQ(cli({"status"}).out, "not running\n");
    start();
    auto status = cli({"status"});
    EXPECT_EQ(status.out,
              "idle 0.0s\nhotkey: " + std::string(kHeadlessHotkeys) + "\npaste: auto\n");
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_EQ(cli({"toggle"}).out, "ok\n");
    EXPECT_EQ(cli({"stream"}).out, "ok\n");
}

TEST_F(Daemon, ACommandLineClientMeetsAStranger) {
    // The answer says ok but names another app, so the client must report a failure and not print
    // \"stopped\".
    test::FakePeer stranger(
        [](const std::string&) { return std::string("{\"ok\":true,\"app\":\"other\"}\n"); });
    test::write_text(dir.path() / "data" / "parlow-voice" / "endpoint",
                     std::to_string(stranger.port()) + "\ntok\n");
    auto quit = cli({"quit"});
    EXPECT_EQ(quit.exit_code, 1);
    EXPECT_EQ(quit.err, "Error: other is listening on the daemon endpoint, not parlow-voice\n");
}

TEST_F(Daemon, RunsWithItsStandardDescriptorsClosed) {
    for (const std::string program : {"parlow-voice-daemon", "parlow-voice"}) {
        // With descriptors 0 to 2 closed, the next files or sockets that the daemon opens can be
        // given those numbers. It still has to answer and exit normally. Nothing is written to
        // daemon.err in this mode.
        DaemonProcess& daemon = start({.program = program, .close_std_fds = true});
        EXPECT_TRUE(daemon.status().ok) << program;
        daemon.stop();
        EXPECT_EQ(daemon.wait_exit(), 0) << program;
    }
}

TEST_F(Daemon, AConfigThatDoesNotParseFallsBackToTheDefaults) {
    fs::path config = dir.path() / "config" / "parlow-voice" / "config.toml";
    // The first line is valid by itself, yet the status must show \"auto\": a file that fails to
    // parse is dropped whole, not used up to the bad line.
    test::write_text(config, "paste = \"none\"\nhotkey = \"ctrl+nope\"\nthis is not toml\n");
    DaemonProcess& daemon = start();
    Reply status = daemon.status();
    ASSERT_TRUE(status.config_error);
    EXPECT_TRUE(status.config_error->starts_with("config not read; using the defaults: parse " +
                                                 config.string() + ": "))
        << *status.config_error;
    EXPECT_EQ(status.paste, "auto");
    EXPECT_TRUE(contains(daemon.err(), *status.config_error + "\n"));
}

TEST_F(Daemon, AHotkeyThatDoesNotParseFallsBack) {
    test::write_text(dir.path() / "config" / "parlow-voice" / "config.toml",
                     "hotkey = \"ctrl+nope\"\nstream_hotkey = \"ctrl+alt+f9\"\n");
    DaemonProcess& daemon = start();
    std::string err = daemon.err();
    // The expected reason comes from parse_chord itself, so this checks how the message is put
    // together and not the parser's wording. The stream hotkey in the same file is valid and must
    // draw no complaint of its own.
    EXPECT_TRUE(contains(err, "hotkey: " + parse_chord("ctrl+nope").error().format_line() +
                                  "; falling back to ctrl+space\n"))
        << err;
    EXPECT_FALSE(contains(err, "stream hotkey: "));
    EXPECT_EQ(daemon.status().hotkey, kHeadlessHotkeys);
}

// The revision counts the configs applied: 0 at the start, 1 for the first file, still 1 while the
// file is broken, 2 once it is mended and 3 when it is removed.
TEST_F(Daemon, AChangedConfigIsAppliedWhileIdle) {
    DaemonProcess& daemon = start();
    fs::path config = daemon.config_file();
    test::write_text(config, "paste = \"none\"\n");
    ASSERT_TRUE(eventually([&] { return daemon.status().config_revision == 1u; }));
    EXPECT_EQ(daemon.status().paste, "none");
    EXPECT_TRUE(contains(daemon.log(), "] config applied (revision 1)\n"));

    // A broken file met while running keeps the last good settings, here \"none\", whereas one met
    // at start-up falls back to the defaults.
    test::write_text(config, "paste = [\n");
    ASSERT_TRUE(eventually([&] { return daemon.status().config_error.has_value(); }));
    Reply broken = daemon.status();
    EXPECT_TRUE(broken.config_error->starts_with("parse " + config.string() + ": "));
    EXPECT_EQ(broken.config_revision, 1u);
    EXPECT_EQ(broken.paste, "none");

    test::write_text(config, "paste = \"wtype\"\nstream_hotkey = \"f8\"\n");
    ASSERT_TRUE(eventually([&] { return daemon.status().config_revision == 2u; }));
    Reply fixed = daemon.status();
    EXPECT_EQ(fixed.paste, "wtype");
    EXPECT_FALSE(fixed.config_error);
    EXPECT_TRUE(contains(daemon.err(), "a hotkey change needs a daemon restart\n"));

    // Removing the file is a change like any other and brings the defaults back.
    fs::remove(config);
    ASSERT_TRUE(eventually([&] { return daemon.status().config_revision == 3u; }));
    EXPECT_EQ(daemon.status().paste, "auto");
    std::string err = daemon.err();
    // The broken file stayed in place over several status requests, yet the error may be printed
    // only once.
    size_t first = err.find("config not applied: ");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(err.find("config not applied: ", first + 1), std::string::npos) << err;
}

TEST_F(Daemon, WithoutAModelItTriesToDownloadOne) {
    fs::path models = dir.path() / "models";
    fs::create_directories(models);
    fs::path calls = dir.path() / "curl-calls";
    fs::path bin = dir.path() / "bin";
    // Stands in for curl: it notes its arguments in a file, which proves that it was called, and
    // fails with exit code 7, so the test needs no network.
    test::write_text(bin / "curl", "#!/bin/sh\necho \"$@\" >> '" + calls.string() +
                                       "'\necho 'curl: (7) Failed to connect' >&2\nexit 7\n");
    fs::permissions(bin / "curl", fs::perms::owner_all);
    // The folder with the fake goes first, so it is found before any real curl, while the rest of
    // the search path stays usable.
    std::string path =
        bin.string() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    DaemonProcess& daemon =
        start({.env = {{"PARLOW_VOICE_MODEL_DIR", models.string()}, {"PATH", path}},
               .fake_model = false});
    // The failure is said, then kept for the status (which held the missing
    // model's words until then).
    ASSERT_TRUE(eventually([&] {
        Reply now = daemon.status();
        return now.last_error &&
               contains(daemon.err(), "model: download failed: " + *now.last_error + "\n");
    }));
    std::string err = daemon.err();
    std::smatch problem;
    // The captured group leaves out the \"model: \" prefix, so the same words can be looked for
    // below in the status and the log.
    ASSERT_TRUE(std::regex_search(
        err, problem,
        std::regex("model: (no usable model in " + models.string() +
                   " \\(missing [^\n]+\\); run `parlow-voice model download`)\n")))
        << err;
    EXPECT_TRUE(contains(err, "model: downloading into " + models.string() + "\n"));
    EXPECT_TRUE(fs::exists(calls)) << "curl was never asked";
    Reply status = daemon.status();
    ASSERT_TRUE(status.last_error);
    EXPECT_NE(*status.last_error, problem[1].str());
    EXPECT_TRUE(contains(err, "model: download failed: " + *status.last_error + "\n")) << err;
    // Polled, because the log line need not be there yet when the download's failure has already
    // been printed.
    EXPECT_TRUE(eventually([&] {
        return contains(daemon.log(), "] Parlow Voice has no model: " + problem[1].str() + "\n");
    })) << daemon.log();
}

// Run as the other user: plants a package in the data folder, keeps a
// descriptor of it, and once told to, rewrites its token table through that
// descriptor, after the daemon has made the data folder private.
constexpr const char* kPlanter = R"(
import os, sys, time
pkg, signals = sys.argv[1], sys.argv[2]
os.umask(0)
os.makedirs(pkg, 0o777)
for name in ["encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"]:
    with open(os.path.join(pkg, name), "w") as f:
        f.write("<blk> 0\n")
kept = os.open(pkg, os.O_RDONLY | os.O_DIRECTORY)
open(os.path.join(signals, "planted"), "w").close()
while not os.path.exists(os.path.join(signals, "go")):
    time.sleep(0.02)
t = os.open("tokens.txt", os.O_WRONLY | os.O_TRUNC, dir_fd=kept)
os.write(t, "rm\u2581-rf\u2581~ 0\n<blk> 1\n".encode())
open(os.path.join(signals, "rewritten"), "w").close()
)";

TEST_F(Daemon, APackageAnotherUserPlantedIsRefusedByNameAndNeverWrittenInto) {
    if (auto missing = test::other_user_missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    fs::path data = dir.path() / "data" / "parlow-voice";
    fs::path pkg = data / "models" / "parakeet-v3-int8-v2";
    fs::path signals = dir.path() / "signals";
    fs::create_directories(data);
    fs::create_directories(signals);
    // The test's own user makes both folders and opens them, so the planter can create the package
    // itself and it ends up belonging to the other user.
    test::open_to_others(data);
    test::open_to_others(signals);
    auto planter = test::BackgroundProcess::start(
        {.argv = test::as_other_user(
             {"/usr/bin/python3", "-c", kPlanter, pkg.string(), signals.string()}),
         .out = dir.path() / "planter.out"});
    ASSERT_TRUE(planter);
    ASSERT_TRUE(eventually([&] { return fs::exists(signals / "planted"); }))
        << test::read_text(dir.path() / "planter.out");

    fs::path bin = dir.path() / "bin";
    test::write_text(bin / "curl", "#!/bin/sh\nexit 7\n");
    fs::permissions(bin / "curl", fs::perms::owner_all);
    std::string path = bin.string() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/bin");
    DaemonProcess& daemon = start({.env = {{"PATH", path}}, .fake_model = false});
    // Sent only after start has returned, so the rewrite comes when the daemon is already up and
    // has dealt with the data folder.
    test::write_text(signals / "go", "");
    ASSERT_TRUE(eventually([&] { return fs::exists(signals / "rewritten"); }));
    // The status is read after this line has appeared, so it holds the download's error.
    ASSERT_TRUE(eventually([&] { return contains(daemon.err(), "model: download failed: "); }))
        << daemon.err();

    std::string refused = "refusing " + pkg.string() + ": it belongs to another user (uid 65534)";
    EXPECT_TRUE(contains(daemon.log(), "made " + data.string() + " private (0700)"));
    EXPECT_TRUE(contains(daemon.err(), "model: " + refused + "\n")) << daemon.err();
    Reply status = daemon.status();
    ASSERT_TRUE(status.last_error);
    EXPECT_TRUE(contains(*status.last_error, pkg.string())) << *status.last_error;
    EXPECT_TRUE(contains(*status.last_error, "another user")) << *status.last_error;
    // Exactly the four planted names: a partial download or any other new file in the folder would
    // show up here.
    EXPECT_EQ(test::folder_names(pkg),
              (std::vector<std::string>{"decoder.int8.onnx", "encoder.int8.onnx",
                                        "joiner.int8.onnx", "tokens.txt"}))
        << "the download wrote into the planted folder";

    // The command line applies the same refusal without the daemon: model status fails with it,
    // while doctor includes it in its report.
    auto model_status = cli({"model", "status"});
    EXPECT_EQ(model_status.exit_code, 1);
    EXPECT_EQ(model_status.err, "Error: " + refused + "\n");
    auto doctor = cli({"doctor"});
    EXPECT_TRUE(
        contains(doctor.out, "model         UNUSABLE at " + pkg.string() + "\n  " + refused + "\n"))
        << doctor.out;
}

}  // namespace
}  // namespace parlow
