#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "settings/core/jobs.hpp"
#include "settings/core/proposal.hpp"
#include "transcript/ollama.hpp"

// Text rules proposed by the local language model from the user's own recent
// transcripts. The prompt never leaves this machine: only a loopback server
// is asked, through the client that ignores proxies and curl's configuration.
namespace parlow::settings {

inline constexpr size_t kProposalLimit = 8;

inline constexpr std::string_view kEmptyBaseUrl = "ollama: empty base URL";
inline constexpr std::string_view kListModelsFailed =
    "suggest: list the models the local server has";
inline constexpr std::string_view kNoHistory =
    "suggest: no history to read; turn history on in Settings and dictate something first";
inline constexpr std::string_view kNoJson = "suggest: the reply had no JSON in it";
inline constexpr std::string_view kNotProposals = "suggest: the reply was not a proposal document";

// The job body: sends the proposals, or the outermost message of what went
// wrong, and never fails itself.
void suggest_job(Config config, OneShotSender<SuggestionOutcome> sender);

// Everything after the base URL check: the models, the history, the prompt,
// the generate request and the reading of its answer.
Result<std::vector<Proposal>> suggest(const OllamaClient& server, std::string_view model,
                                      uint32_t history_days, const Config& config);

// The prompt for these transcripts (oldest first), bounded in size whatever
// the history holds.
std::string build_suggestion_prompt(const std::vector<std::string>& texts, const Config& config);

// The proposals in the answer of /api/generate: the JSON cut out of its
// response, read as a proposal document, filtered, limited and without the
// rules already configured.
Result<std::vector<Proposal>> proposals_from_reply(std::string_view reply, const Config& config);

// The same for the response text alone.
Result<std::vector<Proposal>> proposals_from_response(std::string_view response,
                                                      const Config& config);

// The text's runs of white space as single spaces, none at either end.
std::string normalize_spaces(std::string_view text);

}  // namespace parlow::settings
