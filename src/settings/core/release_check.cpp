#include "settings/core/release_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <span>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/quote.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace parlow::settings {
namespace {

constexpr int kCurlTimedOut = 28;

// A manifest is a few hundred bytes; a site that sends more is cut off here.
constexpr size_t kManifestLimit = size_t{1} << 20;
// What "--write-out" adds after the body: a line feed and three digits.
constexpr size_t kStatusLineBytes = 4;

// The opener usually hands the page to a running browser at once; one that
// runs a browser in the foreground must not hold the window longer than this.
constexpr std::chrono::seconds kOpenerWait{5};

std::string could_not_reach(std::string_view host) {
    return fmt::format("Could not reach {}. Check your connection and try again.", host);
}

std::string unreadable(std::string_view host) {
    return fmt::format("{} sent an unreadable reply. Try again later.", host);
}

bool has_control_character(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = next_code_point(text, pos);
        if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
            return true;
        }
    }
    return false;
}

// Decimal digits, optionally led by one "+", that fit in T.
template <class T>
std::optional<T> parse_number(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    T value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The manifest's version of the dictation app; nothing when it names none.
Result<std::optional<std::string>> manifest_version(std::string_view body) {
    json::Value manifest = PV_TRY(json::parse(body));
    PV_TRY(manifest.expect_object());
    const json::Value* apps = manifest.find("apps");
    if (apps == nullptr) {
        return fail("missing member \"apps\"");
    }
    PV_TRY(apps->expect_object());
    const json::Value* voice = apps->find("voice");
    if (voice == nullptr || voice->is_null()) {
        return std::optional<std::string>();
    }
    PV_TRY(voice->expect_object());
    return PV_TRY(voice->required<std::string>("version"));
}

bool is_newer(const std::vector<uint64_t>& offered, const std::vector<uint64_t>& running) {
    for (size_t i = 0; i < std::max(offered.size(), running.size()); ++i) {
        uint64_t a = i < offered.size() ? offered[i] : 0;
        uint64_t b = i < running.size() ? running[i] : 0;
        if (a != b) {
            return a > b;
        }
    }
    return false;
}

ReleaseOutcome check(const ReleaseSite& site) {
    auto reply = site_request(site, "GET", site.origin + "/api/releases");
    if (auto* failure = std::get_if<std::string>(&reply)) {
        return std::unexpected(std::move(*failure));
    }
    const auto& answer = std::get<SiteReply>(reply);
    // The site did answer: a redirect or a manifest that is not JSON says so,
    // rather than blaming the connection.
    if (answer.status >= 300 && answer.status < 400) {
        return std::unexpected(fmt::format(
            "{} answered with a redirect (HTTP {}), which is not followed. Try again later.",
            site.host(), answer.status));
    }
    if (answer.status != 200) {
        return std::unexpected(could_not_reach(site.host()));
    }
    if (auto manifest = json::parse(answer.body); !manifest) {
        return std::unexpected(
            fmt::format("{} sent a release list that is not valid JSON ({}). Try again later.",
                        site.host(), quote_excerpt(manifest.error().format_line())));
    }
    auto version = manifest_version(answer.body);
    if (!version || !*version || trim(**version).empty()) {
        return std::unexpected(could_not_reach(site.host()));
    }
    if (has_control_character(**version)) {
        return std::unexpected(fmt::format(
            "{} sent a version with control characters in it. Try again later.", site.host()));
    }
    auto offered = parse_version(**version);
    if (!offered) {
        return std::unexpected(could_not_reach(site.host()));
    }
    if (is_newer(*offered, *parse_version(kRunningVersion))) {
        return std::move(*version);
    }
    return std::optional<std::string>();
}

}  // namespace

std::string_view ReleaseSite::host() const {
    std::string_view text = origin;
    if (size_t scheme = text.find("://"); scheme != std::string_view::npos) {
        text.remove_prefix(scheme + 3);
    }
    return text;
}

std::optional<ReleaseSite> configured_release_site() {
    std::string_view origin = PARLOW_RELEASE_ORIGIN;
    if (origin.empty()) {
        return std::nullopt;
    }
    return ReleaseSite{std::string(origin)};
}

std::variant<SiteReply, std::string> site_request(const ReleaseSite& site, std::string_view method,
                                                  std::string_view url) {
    ProcessOptions options;
    options.argv = {"curl",
                    "--silent",
                    "--show-error",
                    "--connect-timeout",
                    std::to_string(site.connect_timeout_seconds),
                    "--max-time",
                    std::to_string(site.max_time_seconds),
                    "--request",
                    std::string(method),
                    "--write-out",
                    "\n%{http_code}",
                    std::string(url)};
    options.max_output = kManifestLimit + kStatusLineBytes + 1;
    auto result = run_process(options);
    if (!result) {
        return could_not_reach(site.host());
    }
    if (result->out.size() >= *options.max_output) {
        return fmt::format("{} sent a release list larger than 1 MiB. Try again later.",
                           site.host());
    }
    if (result->exit_code == kCurlTimedOut) {
        return std::string(kReleaseTimedOut);
    }
    if (!result->success()) {
        return could_not_reach(site.host());
    }
    bool was_utf8 = is_valid_utf8(result->out);
    std::string out = lossy_utf8(result->out);
    size_t line_feed = out.rfind('\n');
    if (line_feed == std::string::npos) {
        return unreadable(site.host());
    }
    auto status = parse_number<uint16_t>(trim(std::string_view(out).substr(line_feed + 1)));
    if (!status) {
        return unreadable(site.host());
    }
    out.resize(line_feed);
    if (!was_utf8) {
        return fmt::format("{} sent a reply that is not UTF-8 text. Try again later.", site.host());
    }
    return SiteReply{*status, std::move(out)};
}

std::optional<std::vector<uint64_t>> parse_version(std::string_view text) {
    text = trim(text);
    std::vector<uint64_t> pieces;
    while (true) {
        size_t dot = text.find('.');
        auto piece = parse_number<uint64_t>(trim(text.substr(0, dot)));
        if (!piece) {
            return std::nullopt;
        }
        pieces.push_back(*piece);
        if (dot == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(dot + 1);
    }
}

void release_check_job(const std::optional<ReleaseSite>& site,
                       OneShotSender<ReleaseOutcome> sender) {
    if (!site) {
        sender.send(std::unexpected(std::string(kNoReleaseSite)));
        return;
    }
    sender.send(check(*site));
}

std::string update_status_text(std::string_view host, const std::optional<std::string>& newer) {
    if (!newer) {
        return fmt::format("You're on the latest version ({}).", kRunningVersion);
    }
    // The version is the site's text: only its start is worth showing.
    return fmt::format("{} is available (you have {}). Download it from {}/download.",
                       excerpt(*newer), kRunningVersion, host);
}

Result<void> open_download_page(const std::optional<ReleaseSite>& site) {
    constexpr std::string_view kCannotOpen = "Could not open the download page: ";
    if (!site) {
        return fail(fmt::format("{}no release site is configured", kCannotOpen));
    }
    ProcessOptions options;
    options.argv = {"xdg-open", site->origin + "/download"};
    options.stdout_mode = StreamMode::Null;
    options.stderr_mode = StreamMode::Null;
    options.new_session = true;
    options.timeout = kOpenerWait;
    auto result = run_process(options);
    if (!result) {
        return fail(fmt::format("{}xdg-open could not be started", kCannotOpen));
    }
    if (!result->success() && !result->timed_out) {
        return fail(fmt::format("{}xdg-open refused to open the page", kCannotOpen));
    }
    return {};
}

}  // namespace parlow::settings
