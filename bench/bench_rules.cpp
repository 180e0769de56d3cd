// apply_rules on a forty-word dictation with the shipped rules and with 200
// and 800 more replacements, against the scan floor: the least any rule pass
// must do per transcript (lower-case it once and look for each lower-cased
// spoken form once). Both run interleaved in one process; printed per case:
// ours, the floor and their ratio (median and spread over the samples), and
// the rules prepared afresh on every call, as a one-shot caller has them.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/unicode.hpp"
#include "median_timing.hpp"
#include "transcript/text.hpp"

namespace {

using parlow::bench::median;

using Clock = std::chrono::steady_clock;

// Forty words as dictated, with fillers, a stutter and a spoken address.
const std::string kSentence =
    "um so I think we should send the the report to anna at sign example dot com before "
    "Friday and then uh maybe we can meet at the office next week to talk about the budget "
    "for the coming year";

// A user's table: names, jargon and fixes, two spoken forms each; a few hit.
parlow::Config with_replacements(size_t extra) {
    parlow::Config config = parlow::default_config();
    for (size_t i = 0; i < extra; ++i) {
        config.replacements.push_back(
            {fmt::format("project {0}, proj {0}", i), fmt::format("Project-{}", i)});
    }
    if (extra > 0) {
        config.replacements.push_back({"the budget", "the Budget"});
        config.replacements.push_back({"anna, ana", "Anna"});
    }
    return config;
}

// Every spoken form the configuration's passes look for, lower-cased.
std::vector<std::string> lowered_forms(const parlow::Config& config) {
    std::vector<std::string> forms;
    auto add = [&](std::string_view say) {
        for (std::string_view form : parlow::spoken_forms(say)) {
            forms.push_back(parlow::lowercase(form));
        }
    };
    for (const auto& filler : config.fillers) {
        add(filler);
    }
    for (const auto& rule : config.command_rules) {
        add(rule.say);
    }
    for (const auto& rule : config.shape_rules) {
        add(rule.say);
    }
    for (const auto& rule : config.punctuation) {
        add(rule.say);
    }
    for (const auto& rule : config.formatting_rules) {
        add(rule.say);
    }
    for (const auto& row : config.replacements) {
        add(row.from);
    }
    return forms;
}

size_t scan_floor(const std::string& text, const std::vector<std::string>& forms) {
    std::string lower = parlow::lowercase(text);
    size_t found = 0;
    for (const auto& form : forms) {
        found += lower.find(form) != std::string::npos;
    }
    return found;
}

template <class F>
double ns_per_call(int calls, F&& call) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        call();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

}  // namespace

int main() {
    constexpr int kSamples = 21;
    constexpr int kCalls = 2000;
    volatile size_t sink = 0;
    for (size_t extra : {0, 200, 800}) {
        const parlow::Config config = with_replacements(extra);
        const parlow::PreparedRules rules(config);
        const std::vector<std::string> forms = lowered_forms(config);
        std::vector<double> ours, floor, ratio, unprepared;
        for (int sample = 0; sample < kSamples; ++sample) {
            ours.push_back(ns_per_call(
                kCalls, [&] { sink = sink + parlow::apply_rules(kSentence, rules).text.size(); }));
            floor.push_back(
                ns_per_call(kCalls, [&] { sink = sink + scan_floor(kSentence, forms); }));
            ratio.push_back(ours.back() / floor.back());
            unprepared.push_back(ns_per_call(kCalls / 10, [&] {
                sink = sink + parlow::apply_rules(kSentence, config).text.size();
            }));
        }
        auto [low, high] = std::minmax_element(ratio.begin(), ratio.end());
        fmt::print(
            "apply_rules, 40 words, {} extra rules ({} forms): ours {:.2f} us, scan floor {:.2f} "
            "us, ratio {:.2f}x ({:.2f}-{:.2f}); prepared on every call {:.2f} us\n",
            extra, forms.size(), median(ours) / 1000, median(floor) / 1000, median(ratio), *low,
            *high, median(unprepared) / 1000);
    }
    return 0;
}
