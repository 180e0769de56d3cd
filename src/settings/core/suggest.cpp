/*
 * Asks a language model on a loopback server for text rules that would fix recurring dictation
 * mistakes, and turns its answer into a short list of proposals. suggest_job checks the base URL,
 * then suggest picks a model, gathers the history, builds the prompt and posts it. The reply then
 * passes through stages that narrow it: the generation is parsed, the JSON cut out, the rows read,
 * the usable ones accepted and the ones already configured removed. Failures travel back as Error
 * values with context added on the way, and suggest_job sends the outermost message.
 */
#include "settings/core/suggest.hpp"

#include <fmt/format.h>

#include <optional>
#include <span>

#include "core/json.hpp"
#include "core/quote.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "protocol/history.hpp"
#include "transcript/text.hpp"

namespace parlow::settings {
namespace {

// Limits for the transcript part of the prompt: a count of transcripts, then sizes in code points
// rather than bytes. Sixty transcripts averaging 97 code points cost 60 * (97 + 3) = 6000 and just
// fill the budget. A cut transcript costs at most 400 + 1 for the ellipsis + 3 = 404, so 14 lines
// fit whatever their length.
constexpr size_t kTranscriptLimit = 60;
constexpr size_t kTranscriptBudget = 6000;
constexpr size_t kTranscriptCut = 400;
constexpr size_t kTranscriptLineCost = 3;  // "- " and the line feed
// Counted per section, so replacements and snippets can list 40 each.
constexpr size_t kConfiguredLimit = 40;
// A few proposals are a few hundred bytes; a server sending more than this
// is cut off rather than read.
constexpr size_t kAnswerLimit = size_t{4} << 20;

// An fmt format string with one placeholder, filled with kProposalLimit. Literal braces have to be
// doubled, as in the JSON shape at the end, or fmt would take them for placeholders. The member
// names in that shape are the ones read_document and read_row look up, so they must change
// together.
constexpr std::string_view kInstructions =
    "You tune a dictation cleanup pipeline. The transcripts below were produced by a speech "
    "model and delivered with the rules listed. Propose at most {} rules that would fix mistakes "
    "that recur.\n"
    "\n"
    "A \"replacement\" maps a word or phrase the speech model got wrong to the correct form. It "
    "matches whole words, case-insensitively, and is the right kind for a name, an acronym or a "
    "homophone.\n"
    "A \"snippet\" maps a phrase the user says verbatim to fixed text. Use it only when a whole "
    "phrase repeats; do not use it for a correction.\n"
    "\n"
    "Rules:\n"
    "- Prefer an exact recurring mistake over a matter of style.\n"
    "- Do not propose filler removal, punctuation or formatting: those are handled already.\n"
    "- Do not propose anything already configured.\n"
    "- `say` is short, and lowercase as it was heard.\n"
    "- `becomes` is what the user would have typed.\n"
    "- `reason` is one line, at most twelve words.\n"
    "- If there is nothing worth proposing, return an empty list.\n"
    "\n"
    "Reply with JSON only, in this shape:\n"
    "{{\"proposals\":[{{\"kind\":\"replacement\",\"say\":\"...\",\"becomes\":\"...\",\"reason\":"
    "\"...\"}}]}}\n";

// A row as the model wrote it, before any filtering.
struct Row {
    // Required by read_row; the other three are empty when the model left them out.
    std::string kind;
    std::string say;
    std::string becomes;
    std::string reason;
};

// The base URL as given, trimmed and without its trailing "/".
std::string_view clean_base_url(std::string_view url) {
    // The result is a view into the argument, so the caller must copy it or keep the argument
    // alive. A URL of nothing but slashes comes out empty, which suggest_job reports as an empty
    // base URL.
    url = trim(url);
    while (url.ends_with('/')) {
        url.remove_suffix(1);
    }
    return url;
}

// A relayed host that is blank names no host at all.
std::vector<Entry> without_blank_hosts(std::vector<Entry> entries) {
    for (auto& entry : entries) {
        if (entry.remote_host && trim(*entry.remote_host).empty()) {
            entry.remote_host.reset();
        }
    }
    return entries;
}

// "rule -> result" for each configured rule with a key, at most 40, or "" for none.
template <class Rule, class Key, class Value>
std::string configured_line(std::string_view heading, const std::vector<Rule>& rules, Key key,
                            Value value) {
    std::string line;
    size_t entries = 0;
    for (const auto& rule : rules) {
        if (entries == kConfiguredLimit) {
            break;
        }
        // Blank keys are skipped before they count towards the limit. Two usable rules give
        // "replacements: a -> b; c -> d" and a line feed.
        std::string_view from = trim(rule.*key);
        if (from.empty()) {
            continue;
        }
        line += entries == 0 ? heading : "; ";
        line += from;
        line += " -> ";
        line += trim(rule.*value);
        ++entries;
    }
    if (entries > 0) {
        line += '\n';
    }
    return line;
}

// The byte length of the first `count` code points.
size_t prefix_bytes(std::string_view text, size_t count) {
    // next_code_point moves pos past a whole code point, so a cut at the result does not split a
    // multi-byte sequence. Text with fewer code points yields its full size.
    size_t pos = 0;
    for (size_t i = 0; i < count && pos < text.size(); ++i) {
        next_code_point(text, pos);
    }
    return pos;
}

// A long transcript is cut at a word boundary and marked as cut.
std::string shortened(std::string_view text) {
    if (count_code_points(text) <= kTranscriptCut) {
        return std::string(text);
    }
    std::string_view head = text.substr(0, prefix_bytes(text, kTranscriptCut));
    // Only a plain space counts as a boundary. Without one in the first 400 code points the head
    // stays as it is, so a single very long word is still bounded.
    if (size_t space = head.rfind(' '); space != std::string_view::npos) {
        head = head.substr(0, space);
    }
    return std::string(head) + "\u2026";
}

// An absent member and an empty one read the same. accepted_proposals later drops a row whose say
// or becomes is empty, while an empty reason is kept.
Result<std::string> text_member(const json::Value& row, std::string_view key) {
    auto value = PV_TRY(row.optional<std::string>(key));
    return value.value_or("");
}

Result<Row> read_row(const json::Value& value) {
    PV_TRY(value.expect_object());
    Row row;
    row.kind = PV_TRY(value.required<std::string>("kind"));
    row.say = PV_TRY(text_member(value, "say"));
    row.becomes = PV_TRY(text_member(value, "becomes"));
    row.reason = PV_TRY(text_member(value, "reason"));
    return row;
}

// One unreadable row fails the whole list. The error is placed by index, such as "proposals[2]"
// for the third row, or "[2]" for a bare list, where place is empty.
Result<std::vector<Row>> read_rows(std::span<const json::Value> items, std::string_view place) {
    std::vector<Row> rows;
    rows.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        auto row = read_row(items[i]);
        if (!row) {
            return fail(json::within(fmt::format("{}[{}]", place, i), row.error()));
        }
        rows.push_back(std::move(*row));
    }
    return rows;
}

// An object without the member counts as a valid answer with no proposals, so {} is a success and
// read_proposal_rows does not go on to try a bare list.
Result<std::vector<Row>> read_document(const json::Value& value) {
    PV_TRY(value.expect_object());
    auto proposals = PV_TRY(value.optional<std::span<const json::Value>>("proposals"));
    if (!proposals) {
        return std::vector<Row>{};
    }
    return read_rows(*proposals, "proposals");
}

Result<std::vector<Row>> read_bare_list(const json::Value& value) {
    auto items = PV_TRY(value.as<std::span<const json::Value>>());
    return read_rows(items, "");
}

// The proposal document, or failing that a bare list of rows.
Result<std::vector<Row>> read_proposal_rows(std::string_view json_text) {
    auto value = json::parse(json_text);
    if (!value) {
        return fail(std::move(value.error()).context(std::string(kNotProposals)));
    }
    // A top-level array fails expect_object in read_document, and that failure is what leads on to
    // the list reading below.
    if (auto document = read_document(*value)) {
        return document;
    }
    auto list = read_bare_list(*value);
    if (!list) {
        return fail(std::move(list.error()).context(std::string(kNotProposals)));
    }
    return list;
}

// The text from the first "[" or "{" to the last "]" or "}" after it.
std::optional<std::string_view> cut_json(std::string_view response) {
    // The JSON may be wrapped in prose. In 'Here: {"proposals":[]} done' first is 6 and last is
    // 21, which leaves the 16 bytes of the object. Brackets are not matched here; json::parse
    // decides whether the piece is valid.
    size_t first = response.find_first_of("[{");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    size_t last = response.find_last_of("]}");
    // In "} {" the last closing bracket is at 0 and the first opening one at 2, so there is
    // nothing to cut.
    if (last == std::string_view::npos || last < first) {
        return std::nullopt;
    }
    return response.substr(first, last - first + 1);
}

std::optional<ProposalKind> proposal_kind(std::string_view kind) {
    // Case and outer blanks are forgiven, so " Snippet " still names a snippet. Another word gives
    // nothing, which makes accepted_proposals drop that row instead of failing the whole answer.
    std::string lowered = lowercase(trim(kind));
    if (lowered == "replacement") {
        return ProposalKind::Replacement;
    }
    if (lowered == "snippet") {
        return ProposalKind::Snippet;
    }
    return std::nullopt;
}

// The usable rows in the model's order, at most the limit, no two saying the same.
std::vector<Proposal> accepted_proposals(std::vector<Row> rows) {
    std::vector<Proposal> accepted;
    for (auto& row : rows) {
        // The limit counts accepted rows, so rejected ones do not use up places.
        if (accepted.size() == kProposalLimit) {
            break;
        }
        auto kind = proposal_kind(row.kind);
        std::string say = normalize_spaces(row.say);
        std::string_view becomes = trim(row.becomes);
        // The comparison respects case, so "github" to "GitHub" is a usable correction while
        // "github" to "github" is not. becomes is trimmed but not normalized, so line breaks
        // inside a snippet's text survive.
        if (!kind || say.empty() || becomes.empty() || say == becomes) {
            continue;
        }
        bool repeated = false;
        for (const auto& earlier : accepted) {
            // Repeats are found by say alone, ignoring ASCII case, and the first one wins even if
            // a later row has another kind or result.
            repeated = repeated || equal_ignoring_ascii_case(earlier.say, say);
        }
        if (repeated) {
            continue;
        }
        // say is moved from here, so the checks above must come first. becomes is copied because
        // it is a view into the row.
        accepted.push_back(
            {std::move(say), std::string(becomes), normalize_spaces(row.reason), *kind});
    }
    return accepted;
}

// Replacements and snippets feed one list of keys, so a proposal is dropped when its say is
// configured as either kind. The prompt names at most 40 rules per section, while this check
// covers the whole configuration and so catches rules the model was not told about. It runs after
// the limit, so the result can hold fewer than kProposalLimit.
std::vector<Proposal> without_configured(std::vector<Proposal> proposals, const Config& config) {
    std::vector<std::string> keys;
    auto add = [&](std::string_view key) {
        key = trim(key);
        if (!key.empty()) {
            keys.push_back(lowercase(key));
        }
    };
    // A rule's spoken side may list several forms, each configured already.
    for (const auto& rule : config.replacements) {
        for (std::string_view form : spoken_forms(rule.from)) {
            add(form);
        }
    }
    for (const auto& snippet : config.snippets) {
        for (std::string_view form : spoken_forms(snippet.trigger)) {
            add(form);
        }
    }
    std::erase_if(proposals, [&](const Proposal& proposal) {
        std::string say = lowercase(proposal.say);
        for (const auto& key : keys) {
            if (key == say) {
                return true;
            }
        }
        return false;
    });
    return proposals;
}

// Zero days is read as one. Rows keep the order read_history gave them, which
// build_suggestion_prompt presents as oldest first. Finding no text is a failure, so the server is
// not asked to generate from an empty history.
Result<std::vector<std::string>> history_texts(uint32_t days) {
    std::vector<HistoryRow> rows = PV_TRY(read_history(days == 0 ? 1 : days));
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (auto& row : rows) {
        if (!trim(row.text).empty()) {
            texts.push_back(std::move(row.text));
        }
    }
    if (texts.empty()) {
        return fail(std::string(kNoHistory));
    }
    return texts;
}

}  // namespace

// word_start is npos between words and the byte offset of the current word inside one. For two
// spaces, "new", a tab, "line" and a space, words run from 2 to 5 and from 6 to 10, giving "new
// line".
std::string normalize_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    size_t word_start = std::string_view::npos;
    auto end_word = [&](size_t end) {
        if (word_start != std::string_view::npos) {
            // The separator goes in front of a word, and not before the first, so neither end gets
            // one.
            if (!out.empty()) {
                out += ' ';
            }
            out.append(text.substr(word_start, end - word_start));
            word_start = std::string_view::npos;
        }
    };
    while (pos < text.size()) {
        size_t start = pos;
        char32_t c = next_code_point(text, pos);
        if (is_white_space(c)) {
            end_word(start);
        } else if (word_start == std::string_view::npos) {
            word_start = start;
        }
    }
    // A word that reaches the end of the text has no white space after it to close it.
    end_word(text.size());
    return out;
}

std::string build_suggestion_prompt(const std::vector<std::string>& texts, const Config& config) {
    std::string prompt = fmt::format(kInstructions, kProposalLimit);

    std::string configured =
        configured_line("replacements: ", config.replacements, &Replacement::from,
                        &Replacement::to) +
        configured_line("snippets: ", config.snippets, &Snippet::trigger, &Snippet::text);
    if (!configured.empty()) {
        prompt += "\nAlready configured:\n";
        prompt += configured;
    }

    prompt += "\nTranscripts, oldest first:\n";
    size_t budget = kTranscriptBudget;
    // Starts at the last 60 texts: with 75 of them first is 15. The comparison guards the unsigned
    // subtraction, which would wrap for a shorter list.
    size_t first = texts.size() > kTranscriptLimit ? texts.size() - kTranscriptLimit : 0;
    for (size_t i = first; i < texts.size() && budget > 0; ++i) {
        std::string_view trimmed = trim(texts[i]);
        if (trimmed.empty()) {
            continue;
        }
        std::string line = shortened(trimmed);
        size_t cost = count_code_points(line) + kTranscriptLineCost;
        // Checked before the subtraction, because the unsigned budget would otherwise wrap to a
        // huge value and stop bounding the prompt.
        if (cost > budget) {
            break;
        }
        budget -= cost;
        prompt += "- ";
        prompt += line;
        prompt += '\n';
    }
    return prompt;
}

// A response without a bracketed piece gives kNoJson, and a piece that cannot be read as rows
// gives kNotProposals. An empty list is a success.
Result<std::vector<Proposal>> proposals_from_response(std::string_view response,
                                                      const Config& config) {
    auto json_text = cut_json(response);
    if (!json_text) {
        return fail(std::string(kNoJson));
    }
    std::vector<Row> rows = PV_TRY(read_proposal_rows(*json_text));
    return without_configured(accepted_proposals(std::move(rows)), config);
}

Result<std::vector<Proposal>> proposals_from_reply(std::string_view reply, const Config& config) {
    auto generation = parse_generation(reply);
    if (!generation) {
        // The excerpt of the reply belongs in this outermost message, since that is the one
        // suggest_job passes on.
        return fail(std::move(generation.error())
                        .context(fmt::format("ollama: unexpected /api/generate response: {}",
                                             quote_excerpt(reply))));
    }
    return proposals_from_response(generation->response, config);
}

// The model is settled before the history is read, so a failure to list or choose one ends the
// call before transcripts are loaded.
Result<std::vector<Proposal>> suggest(const OllamaClient& server, std::string_view model,
                                      uint32_t history_days, const Config& config) {
    auto entries = with_context(ollama_tags(server), kListModelsFailed);
    if (!entries) {
        return fail(std::move(entries.error()));
    }
    std::string chosen =
        PV_TRY(choose_ollama_model(without_blank_hosts(std::move(*entries)), model));
    std::vector<std::string> texts = PV_TRY(history_texts(history_days));
    std::string body = PV_TRY(
        generate_request_body(chosen, build_suggestion_prompt(texts, config), AnswerFormat::Json));
    std::string reply = PV_TRY(run_curl(server, "/api/generate", body));
    return proposals_from_reply(reply, config);
}

// Each path sends one outcome and then ends, as a one-shot sender calls for; a new early exit must
// send before it returns.
void suggest_job(Config config, OneShotSender<SuggestionOutcome> sender) {
    std::string url(clean_base_url(config.ollama_url));
    if (url.empty()) {
        sender.send(std::unexpected(std::string(kEmptyBaseUrl)));
        return;
    }
    // Has to come before the client is built, because the requests that follow carry the user's
    // transcripts to this URL.
    if (!ollama_url_is_local(url)) {
        sender.send(std::unexpected(fmt::format(
            "ollama: {} is not loopback; this app only talks to a server on this machine", url)));
        return;
    }
    // A configured timeout of zero is raised to one second.
    OllamaClient server{url, config.ollama_timeout_seconds == 0 ? 1 : config.ollama_timeout_seconds,
                        kAnswerLimit};
    auto proposals = suggest(server, config.ollama_model, config.history_days, config);
    if (!proposals) {
        sender.send(std::unexpected(proposals.error().outermost()));
        return;
    }
    sender.send(std::move(*proposals));
}

}  // namespace parlow::settings
