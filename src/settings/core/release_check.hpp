#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "settings/core/jobs.hpp"

// Whether the release site knows of a newer version than this build, asked
// through curl; every failure becomes one line that tells the user what to do.
namespace parlow::settings {

inline constexpr std::string_view kRunningVersion = PARLOW_VERSION;

inline constexpr std::string_view kNoReleaseSite =
    "No release site is configured in this build, so there is nothing to check.";
inline constexpr std::string_view kReleaseTimedOut =
    "The store did not answer in time. Check your connection and try again.";

struct ReleaseSite {
    // Scheme and host, without a trailing "/".
    std::string origin;
    // curl's limits for connecting and for the whole request.
    uint32_t connect_timeout_seconds = 10;
    uint32_t max_time_seconds = 30;

    // The origin without its scheme, as the texts name the site.
    std::string_view host() const;
};

// The site this build was configured with; nothing when it was given none.
std::optional<ReleaseSite> configured_release_site();

struct SiteReply {
    uint16_t status = 0;
    std::string body;
};

// One request through curl: the status and body, or the text for the user.
std::variant<SiteReply, std::string> site_request(const ReleaseSite& site, std::string_view method,
                                                  std::string_view url);

// The pieces of a dotted version such as "0.2.10"; nothing when it is not one.
std::optional<std::vector<uint64_t>> parse_version(std::string_view text);

// Sends a newer version, nothing when this build is current, or a failure
// text; with no site, says so without asking anyone.
void release_check_job(const std::optional<ReleaseSite>& site,
                       OneShotSender<ReleaseOutcome> sender);

// The line shown for a check that succeeded.
std::string update_status_text(std::string_view host, const std::optional<std::string>& newer);

// Opens the site's download page in the user's browser with xdg-open.
Result<void> open_download_page(const std::optional<ReleaseSite>& site);

}  // namespace parlow::settings
