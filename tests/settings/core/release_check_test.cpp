/*
 * Tests the check for a newer release, from the request to the line the window shows. The
 * fixture's check runs release_check_job on the test's own thread and returns what it sent, and
 * describe turns that into a string for the tables to compare. Replies come from loopback servers
 * or from a fake curl with chosen output and exit status. One test follows the whole path, with
 * the job on another thread and its message fed back into update. The rest cover version parsing,
 * the status text and opening the download page.
 */
#include "settings/core/release_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "core/channel.hpp"
#include "settings/core/update.hpp"
#include "support/fake_curl.hpp"
#include "support/http_server.hpp"
#include "support/support.hpp"

namespace parlow::settings {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpServer;

// Folds the three outcomes into one string. A successful outcome that holds no version means up to
// date. The brackets make spaces kept around a version visible.
std::string describe(const ReleaseOutcome& outcome) {
    if (!outcome) {
        return "error: " + outcome.error();
    }
    return *outcome ? "newer: [" + **outcome + "]" : "up to date";
}

// The user's folders and a proxy-free environment, so every request goes
// straight to the test's own loopback server.
class ReleaseCheck : public ::testing::Test {
  protected:
    ReleaseCheck() {
        // CURL_HOME is in the list because curl looks there for a .curlrc, whose options could
        // change the request.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "ALL_PROXY", "all_proxy", "CURL_HOME"}) {
            env.unset(name);
        }
    }

    ReleaseOutcome check(const std::optional<ReleaseSite>& site) {
        std::optional<ReleaseOutcome> got;
        // The callback writes to a local of this function, so the job has to send before
        // release_check_job returns; a later send would write to a variable that is gone.
        release_check_job(site,
                          OneShotSender<ReleaseOutcome>([&](auto outcome) { got = outcome; }));
        EXPECT_TRUE(got) << "the job sent nothing";
        // The placeholder error lets the caller's comparison go on and fail in its own words after
        // the EXPECT above.
        return got ? std::move(*got) : ReleaseOutcome(std::unexpect, "nothing");
    }

    test::IsolatedHome home;
    test::ScopedEnv env;
};

TEST(ReleaseVersions, ParseVersion) {
    using V = std::vector<uint64_t>;
    // The text is split at its dots. Each part is trimmed and may have one plus sign, so "0 . 2"
    // gives {0, 2} and "+1.+2" gives {1, 2}. One empty part or one other character makes the whole
    // text no version. A part has to fit 64 bits, which 18446744073709551616 misses by one.
    const std::pair<std::string, std::optional<V>> cases[] = {
        {"0.2.7", V{0, 2, 7}},
        {" 0.3.0 ", V{0, 3, 0}},
        {"0 . 2", V{0, 2}},
        {"+1.+2", V{1, 2}},
        {"18446744073709551615", V{18446744073709551615u}},
        {"18446744073709551616", std::nullopt},
        {"0.2.x", std::nullopt},
        {"0..3", std::nullopt},
        {"0.3.", std::nullopt},
        {".3", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {"v1.2", std::nullopt},
        {"1.2-beta", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(parse_version(text), want) << text;
    }
}

TEST_F(ReleaseCheck, TheManifestsVersionAgainstThisOne) {
    // The results wanted below are worked out against 0.2.7. When the running version moves on,
    // the test stops here instead of failing row by row.
    ASSERT_EQ(kRunningVersion, "0.2.7");
    // The version is passed as raw JSON with its own quotes, so a row can also send a bare 3. The
    // 9.9 of the other app would show up as newer if the wrong entry were read.
    auto voice = [](std::string version) {
        return R"({"apps":{"dictate":{"version":"9.9"},"voice":{"version":)" + version +
               R"(,"notes":"x"}},"released":1})";
    };
    struct Case {
        std::string body;
        // "reach" stands for the Could-not-reach text, "json" for the start of
        // the not-JSON one.
        std::string want;
    };
    const Case cases[] = {
        {voice("\"0.2.7\""), "up to date"},
        {voice("\"0.2.10\""), "newer: [0.2.10]"},
        {voice("\"0.3\""), "newer: [0.3]"},
        {voice("\"0.2.7.0\""), "up to date"},
        {voice("\"0.2.7.1\""), "newer: [0.2.7.1]"},
        {voice("\"0.2\""), "up to date"},
        {voice("\"0.2.6\""), "up to date"},
        {voice("\" 0.3.0 \""), "newer: [ 0.3.0 ]"},
        {voice("\"+0.+3\""), "newer: [+0.+3]"},
        {voice("\"0.2.x\""), "reach"},
        {voice("\"0..3\""), "reach"},
        {voice("\"0.3.\""), "reach"},
        {voice("\"  \""), "reach"},
        {voice("3"), "reach"},
        {R"({"apps":{"voice":null}})", "reach"},
        {R"({"apps":{"dictate":{"version":"1.0"}}})", "reach"},
        {R"({"apps":{"voice":{}}})", "reach"},
        {R"({"apps":{"voice":{"version":"1.0","version":"2.0"}}})", "json"},
        {R"({"voice":{"version":"1.0"}})", "reach"},
        {R"({"apps":[]})", "reach"},
        {"<html>maintenance</html>", "json"},
        {"", "json"},
    };
    HttpServer server;
    ReleaseSite site{server.url()};
    const std::string reach = "error: Could not reach " + std::string(site.host()) +
                              ". Check your connection and try again.";
    const std::string json =
        "error: " + std::string(site.host()) + " sent a release list that is not valid JSON (";
    for (const auto& c : cases) {
        server.set("/api/releases", HttpReply{200, c.body});
        std::string got = describe(check(site));
        if (c.want == "json") {
            EXPECT_TRUE(got.starts_with(json)) << c.body << ": " << got;
        } else {
            EXPECT_EQ(got, c.want == "reach" ? reach : c.want) << c.body;
        }
    }
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // The target is compared whole, so a query added to the path would fail here.
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "GET /api/releases");
}

TEST_F(ReleaseCheck, StatusesOtherThan200AndRedirectsAreNotFollowed) {
    // Offers 9.0 to whoever follows the redirect, so following it would also show as a newer
    // version.
    HttpServer elsewhere([](const test::HttpRequest&) {
        return HttpReply{200, R"({"apps":{"voice":{"version":"9.0"}}})"};
    });
    HttpServer server;
    ReleaseSite site{server.url()};
    const std::string reach = "error: Could not reach " + std::string(site.host()) +
                              ". Check your connection and try again.";
    // The 404 comes with a good manifest that names a newer version, so the status has to be
    // heeded and not the body alone. Redirects get a text of their own that gives the code.
    const std::pair<HttpReply, std::string> replies[] = {
        {{404, R"({"apps":{"voice":{"version":"9.0"}}})"}, reach},
        {{500, "oops"}, reach},
        {{302, "", elsewhere.url() + "/api/releases"},
         "error: " + std::string(site.host()) +
             " answered with a redirect (HTTP 302), which is not followed. Try again later."},
        {{301, "", "http://127.0.0.1:9/api/releases"},
         "error: " + std::string(site.host()) +
             " answered with a redirect (HTTP 301), which is not followed. Try again later."},
    };
    for (const auto& [reply, want] : replies) {
        server.set("/api/releases", reply);
        EXPECT_EQ(describe(check(site)), want) << reply.status;
    }
    // The error text alone would not prove that the other server was left alone, so its
    // connections are counted too.
    EXPECT_EQ(elsewhere.connections(), 0);

    test::ClosedPort closed;
    ReleaseSite gone{closed.url()};
    // A port where nothing listens gets the same words as a 404 or a 500, and the host is named
    // with its port.
    EXPECT_EQ(describe(check(gone)),
              "error: Could not reach 127.0.0.1:" + std::to_string(closed.port()) +
                  ". Check your connection and try again.");
}

// A site that answers with something other than a manifest is told apart
// from one that cannot be reached, and what it sent is never repeated whole.
TEST_F(ReleaseCheck, AHostileSiteIsCutShortAndNamedForWhatItSent) {
    HttpServer server;
    ReleaseSite site{server.url()};
    const std::string host(site.host());
    const std::string too_large =
        "error: " + host + " sent a release list larger than 1 MiB. Try again later.";
    auto manifest = [](const std::string& version) {
        return R"({"apps":{"voice":{"version":)" + version + "}}}";
    };
    // A manifest that is valid and newer, with 2 MiB of filling in a string after the version.
    // Read whole it would give 9.0, so it is the size limit that has to refuse it.
    std::string padded = R"({"apps":{"voice":{"version":"9.0"}},"notes":")";
    padded += std::string(2 << 20, 'x') + "\"}";
    struct Case {
        std::string label;
        HttpReply reply;
        std::string want;
    };
    // With no length announced, the limit has to be applied to what has arrived. The two rows with
    // control characters are valid JSON, since the characters are escaped there, so the check has
    // to look at the decoded version. The line feed is refused although plain spaces around a
    // version are accepted.
    const Case cases[] = {
        {"2 MiB announced", {200, padded}, too_large},
        {"8 MiB without a length",
         {200, padded + std::string(6 << 20, ' '), "", true, false},
         too_large},
        {"not UTF-8",
         {200, "{\"apps\":{\"voice\":{\"version\":\"9.0\"}},\"notes\":\"caf\xe9\"}"},
         "error: " + host + " sent a reply that is not UTF-8 text. Try again later."},
        {"a JSON bomb",
         {200, std::string(100000, '[')},
         "error: " + host +
             " sent a release list that is not valid JSON (\"nesting deeper than 128 "
             "levels\"). Try again later."},
        {"an escaped control character",
         {200, manifest(R"("0.3.0\u001b[2J")")},
         "error: " + host + " sent a version with control characters in it. Try again later."},
        {"a line feed around the version",
         {200, manifest(R"(" 0.3.0\n")")},
         "error: " + host + " sent a version with control characters in it. Try again later."},
    };
    for (const auto& c : cases) {
        server.set("/api/releases", c.reply);
        EXPECT_EQ(describe(check(site)), c.want) << c.label;
    }

    // A raw control character is no JSON; the parser's complaint is quoted,
    // bounded whatever the site sent.
    server.set("/api/releases", {200, manifest("\"0.3\x01\"") + std::string(500000, ' ')});
    std::string raw = describe(check(site));
    EXPECT_TRUE(raw.starts_with("error: " + host + " sent a release list that is not valid JSON ("))
        << raw;
    EXPECT_LT(raw.size(), 700u) << raw;

    // A huge version that is still a version: newer, but its message quotes
    // only the first 200 characters.
    std::string huge = "0.3." + std::string(1000000, '0') + "1";
    server.set("/api/releases", {200, manifest("\"" + huge + "\"")});
    ReleaseOutcome newer = check(site);
    ASSERT_TRUE(newer && *newer) << describe(newer);
    EXPECT_EQ(**newer, huge);
    // The outcome carries the version in full; it is update_status_text that cuts it to 200
    // characters and adds the ellipsis.
    EXPECT_EQ(update_status_text(host, *newer),
              huge.substr(0, 200) + "\u2026 is available (you have 0.2.7). Download it from " +
                  host + "/download.");
}

TEST_F(ReleaseCheck, WhatCurlPrintsAndHowItEnds) {
    test::FakeCurl curl;
    ReleaseSite site{"https://releases.example.org"};
    // What curl prints is the body, then a line feed and the status code, in the form that
    // --write-out asks for below.
    curl.answer("{\"apps\":{\"voice\":{\"version\":\"1.0\"}}}\n200");
    EXPECT_EQ(describe(check(site)), "newer: [1.0]");
    // The whole list is compared, so an added option fails here. Without --location curl does not
    // follow redirects, which the redirect test above relies on. The 10 and 30 seconds are what a
    // site gets when it names no limits itself.
    EXPECT_EQ(
        curl.arguments(),
        (std::vector<std::string>{"--silent", "--show-error", "--connect-timeout", "10",
                                  "--max-time", "30", "--request", "GET", "--write-out",
                                  "\n%{http_code}", "https://releases.example.org/api/releases"}));
    EXPECT_TRUE(curl.input_was_null());

    const std::string reach =
        "error: Could not reach releases.example.org. Check your connection and try again.";
    const std::string unreadable =
        "error: releases.example.org sent an unreadable reply. Try again later.";
    struct Case {
        std::string out;
        int status;
        std::string want;
    };
    // The text after the last line feed is the status, trimmed and with an optional plus sign, so
    // "\n +200 \r" reads as 200. In "{}\n200\n" nothing follows the last line feed, and 65536 is
    // one more than 16 bits hold; both are unreadable. curl's exit status outranks its output: 28
    // is its code for a timeout, and after a 7 even a good body with a 200 is ignored.
    const Case cases[] = {
        {"{\"apps\":{\"voice\":{\"version\":\"0.2.7\"}}}\n +200 \r", 0, "up to date"},
        {"{\"apps\":{\"voice\":{\"version\":\"0.2.8\"}}}\n\n200", 0, "newer: [0.2.8]"},
        {"{}\n200\n", 0, unreadable},
        {"{\"apps\":{}}200", 0, unreadable},
        {"{}\nabc", 0, unreadable},
        {"{}\n65536", 0, unreadable},
        {"{}\n-200", 0, unreadable},
        {"{}\n", 0, unreadable},
        {"{}\n000", 28, "error: " + std::string(kReleaseTimedOut)},
        {"", 6, reach},
        {"{\"apps\":{\"voice\":{\"version\":\"9\"}}}\n200", 7, reach},
    };
    for (const auto& c : cases) {
        curl.answer(c.out, "curl: something", c.status);
        EXPECT_EQ(describe(check(site)), c.want) << c.out;
    }

    test::TempDir empty;
    // An empty folder is now the whole of PATH, so curl cannot be found. That reads like a site
    // that cannot be reached.
    env.set("PATH", empty.path().string());
    EXPECT_EQ(describe(check(site)), reach) << "no curl";
}

TEST_F(ReleaseCheck, WithoutASiteNothingIsAsked) {
    test::FakeCurl curl;
    EXPECT_EQ(describe(check(std::nullopt)), "error: " + std::string(kNoReleaseSite));
    // The missing site has to be noticed before curl is started, not through a request that fails.
    EXPECT_FALSE(curl.ran());
    // Either state passes: with no site configured the job has to say so, and a configured one has
    // to use https.
    if (!configured_release_site()) {
        EXPECT_EQ(describe(check(configured_release_site())),
                  "error: " + std::string(kNoReleaseSite));
    } else {
        EXPECT_TRUE(configured_release_site()->origin.starts_with("https://"));
    }
}

TEST_F(ReleaseCheck, AStalledSiteEndsTheJobWithinItsLimitAndTheWindowHearsWhy) {
    // The server takes the request and leaves it hanging, so the job ends only through its own
    // time limit.
    HttpServer stalled([](const test::HttpRequest&) { return HttpReply{.hang = true}; });
    ReleaseSite site{stalled.url(), 1, 1};

    State state;
    Services services;
    // Started through update, so the state is marked as checking just as it is in the window; the
    // job's message has to clear that mark again.
    update(state, msg::CheckForUpdates{}, services);
    ASSERT_TRUE(state.checking_update);
    auto [sender, receiver] = make_channel<Message>();
    auto started = std::chrono::steady_clock::now();
    // The body keeps its own copy of the site, as it runs on another thread.
    run_job_on_thread(ReleaseCheckJob{[site](OneShotSender<ReleaseOutcome> s) {
                          release_check_job(site, std::move(s));
                      }},
                      [sender = sender](Message message) { sender.send(std::move(message)); });
    std::optional<Message> message;
    ASSERT_EQ(receiver.recv_for(20s, message), RecvStatus::Value);
    // Far below the 30 s that curl is given by default, so this shows that the limits set on the
    // site were used.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    update(state, std::move(*message), services);
    EXPECT_FALSE(state.checking_update);
    // A failure goes into update_error alone, and no status line stays beside it.
    EXPECT_FALSE(state.update_status);
    EXPECT_EQ(state.update_error, std::string(kReleaseTimedOut));
}

TEST(ReleaseTexts, StatusLines) {
    EXPECT_EQ(update_status_text("releases.example.org", std::nullopt),
              "You're on the latest version (0.2.7).");
    EXPECT_EQ(update_status_text("releases.example.org", "0.3.0"),
              "0.3.0 is available (you have 0.2.7). Download it from "
              "releases.example.org/download.");
    // The host is the origin without its scheme, and a port stays part of it.
    EXPECT_EQ(ReleaseSite{"https://releases.example.org"}.host(), "releases.example.org");
    EXPECT_EQ(ReleaseSite{"http://127.0.0.1:8080"}.host(), "127.0.0.1:8080");
}

TEST(ReleaseDownloadPage, OpenedWithXdgOpen) {
    test::TempDir dir;
    fs::path bin = dir / "bin";
    // A shell script that writes each of its arguments as a line to dir/args and exits with the
    // number in dir/status. The test can then read what it was called with and choose how it ends.
    test::write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                           (dir / "args").string() + "'\nexit \"$(cat '" +
                                           (dir / "status").string() + "')\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    test::write_text(dir / "status", "0");
    test::ScopedEnv env;
    // The script's folder comes first so that it is found before a real xdg-open. The old PATH
    // stays behind it because the script calls cat.
    env.set("PATH", bin.string() + ":" + std::getenv("PATH"));

    ReleaseSite site{"https://releases.example.org"};
    auto opened = open_download_page(site);
    EXPECT_TRUE(opened) << opened.error().format_line();
    EXPECT_EQ(test::read_text(dir / "args"), "https://releases.example.org/download\n");

    test::write_text(dir / "status", "4");
    EXPECT_EQ(open_download_page(site).error().format_line(),
              "Could not open the download page: xdg-open refused to open the page");

    // The folder does not exist, so there is no xdg-open to start. That is worded differently from
    // one that ran and returned a failure.
    env.set("PATH", (dir / "nothing").string());
    EXPECT_EQ(open_download_page(site).error().format_line(),
              "Could not open the download page: xdg-open could not be started");
    // PATH still leads to no xdg-open here, yet the message is about the site, so the site is
    // looked at first.
    EXPECT_EQ(open_download_page(std::nullopt).error().format_line(),
              "Could not open the download page: no release site is configured");
}

}  // namespace
}  // namespace parlow::settings
