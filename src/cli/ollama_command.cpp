/*
 * Answers the ollama subcommands by querying a server on this machine and returning the text to
 * print. Each run_ollama_ function goes through run_subcommand, which packs the arguments into a
 * request, loads the configuration and prints what ollama_command returns. ollama_command builds
 * the client once, with its loopback check, before it hands over to one output function. The
 * doctor path gathers its findings in a Diagnosis first and formats them afterwards, so the text
 * and JSON forms draw on the same facts.
 */
#include "cli/ollama_command.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "core/json_write.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "transcript/ollama.hpp"

namespace parlow::cli {
namespace {

constexpr std::string_view kProbePrompt = "Reply with the single word ok.";

// Steps shared by every subcommand: a cleaned base URL that must be loopback.
Result<OllamaClient> client_for(const Config& config) {
    std::string_view base = trim(config.ollama_url);
    // Every trailing slash goes, so a base ending in two loses both, and one made only of slashes
    // becomes empty and fails below.
    while (base.ends_with('/')) {
        base.remove_suffix(1);
    }
    if (base.empty()) {
        return fail("ollama: empty base URL");
    }
    if (!ollama_url_is_local(base)) {
        return fail(fmt::format(
            "ollama: {} is not loopback; this app only talks to a server on this machine", base));
    }
    // A configured timeout of 0 is raised to 1 second.
    return OllamaClient{std::string(base), std::max<uint64_t>(config.ollama_timeout_seconds, 1)};
}

bool is_blank(std::string_view text) {
    return trim(text).empty();
}

Result<std::string> version_output(const OllamaClient& client) {
    return PV_TRY(ollama_version(client)) + "\n";
}

Result<std::string> models_output(const OllamaClient& client) {
    std::vector<std::string> names = PV_TRY(list_ollama_models(client));
    if (names.empty()) {
        return std::string("no models installed\n");
    }
    std::string out;
    for (const auto& name : names) {
        out += name + "\n";
    }
    return out;
}

Result<std::string> run_output(const OllamaClient& client, const Config& config,
                               const OllamaRequest& request) {
    std::string model;
    // A blank model argument counts as not given and falls back to the configuration, which is
    // tested for blankness in the same way.
    if (request.model && !is_blank(*request.model)) {
        model = *request.model;
    } else if (!is_blank(config.ollama_model)) {
        model = config.ollama_model;
    } else {
        return fail("ollama: pass a model, or set `ollama_model` in config.toml");
    }
    // The prompt arrives as separate words, so ["say", "hi"] becomes "say hi"; no words at all
    // join to an empty string, which fails the test below.
    std::string prompt = fmt::format("{}", fmt::join(request.prompt, " "));
    if (is_blank(prompt)) {
        return fail("ollama: the prompt is empty");
    }
    Generation generation = PV_TRY(ollama_generate(client, model, prompt));
    std::string out = std::move(generation.response);
    // A newline is added only where the reply lacks one, so a reply that already ends its line
    // gains no blank one.
    if (!out.ends_with('\n')) {
        out += '\n';
    }
    return out;
}

// What `ollama doctor` found, for either form of the report.
struct Diagnosis {
    std::string base;
    std::string version;
    std::vector<Entry> entries;
    size_t local = 0;
    // Either the chosen model's name or the reason there is none; both report forms print that
    // reason.
    Result<std::string> selected;
    // Points into entries, so that vector must not change once this is set, and a copied Diagnosis
    // would still point into the source's vector.
    const Entry* selected_entry = nullptr;
    std::optional<Generation> probe;
};

std::string padded(std::string_view name, size_t width) {
    std::string out(name);
    // Counts code points, where size() would count bytes and pad a non-ASCII name too little. A
    // name at or over the width gets no padding and is never cut.
    size_t length = count_code_points(name);
    if (length < width) {
        out.append(width - length, ' ');
    }
    return out;
}

double seconds(uint64_t nanoseconds) {
    return static_cast<double>(nanoseconds) / 1e9;
}

// Tokens per second, or nothing when the server gave no count or no time.
std::optional<double> token_rate(const Generation& g) {
    // A zero duration would divide by zero, and a zero count would report a speed of 0. As an
    // example, 50 tokens in 2,000,000,000 ns give 25 tokens per second.
    if (g.eval_count == 0 || g.eval_duration == 0) {
        return std::nullopt;
    }
    return static_cast<double>(g.eval_count) / seconds(g.eval_duration);
}

std::string doctor_text(const Diagnosis& d) {
    std::string out = fmt::format("ollama        {}, v{}\n", d.base, d.version);
    out +=
        fmt::format("models        {} installed, {} on this machine\n", d.entries.size(), d.local);
    bool any_cloud = false;
    for (const auto& entry : d.entries) {
        if (is_cloud_model(entry)) {
            any_cloud = true;
            out += fmt::format("  {} CLOUD {}\n", padded(entry.name, 29), cloud_host(entry));
        } else {
            out += fmt::format("  {} local\n", padded(entry.name, 29));
        }
    }
    // The null test must come first, as selected_entry stays null when no model was selected.
    bool cloud_selected = d.selected_entry && is_cloud_model(*d.selected_entry);
    if (!d.selected) {
        out += fmt::format("selected      none: {}\n", d.selected.error().outermost());
    } else if (cloud_selected) {
        out += fmt::format("selected      {} (cloud, served from {})\n", *d.selected,
                           cloud_host(*d.selected_entry));
    } else {
        out += fmt::format("selected      {}\n", *d.selected);
    }
    // The order matters: a probe exists only for a local model, and without one the later branches
    // give the reason, with the silent server last because the others have been ruled out.
    if (d.probe) {
        auto rate = token_rate(*d.probe);
        out += fmt::format("speed         {}, load {:.2f} s, {:.2f} s total for {} tokens\n",
                           rate ? fmt::format("{:.1f} tok/s", *rate) : "unmeasured",
                           seconds(d.probe->load_duration), seconds(d.probe->total_duration),
                           d.probe->eval_count);
    } else if (!d.selected) {
        out += "speed         not measured: there is no model on this machine\n";
    } else if (cloud_selected) {
        out += "speed         not measured: a cloud model, so the probe would leave this machine\n";
    } else {
        out += "speed         not measured: the server did not answer the probe\n";
    }
    if (any_cloud) {
        out +=
            "\nwarning       a cloud model sends the prompt to the server that serves it.\n"
            "              Nothing picks one unless `ollama_model` names it.\n";
    }
    return out;
}

// Keys in ascending byte order, at every level.
std::string doctor_json(const Diagnosis& d) {
    // The keys are put in sorted order by hand, so a new one must be written at its place among
    // these calls.
    JsonWriter w;
    w.begin_object().key("base").string(d.base);
    w.key("local_models").unsigned_number(d.local);
    w.key("models").begin_array();
    for (const auto& entry : d.entries) {
        w.begin_object().key("name").string(entry.name);
        w.key("remote").boolean(is_cloud_model(entry));
        w.key("remote_host");
        entry.remote_host ? w.string(*entry.remote_host) : w.null();
        w.end_object();
    }
    w.end_array();
    w.key("selected");
    d.selected ? w.string(*d.selected) : w.null();
    w.key("selected_error");
    // Exactly one of selected and selected_error is null, so a reader can test either.
    d.selected ? w.null() : w.string(d.selected.error().outermost());
    w.key("selected_remote_host");
    d.selected_entry&& d.selected_entry->remote_host ? w.string(*d.selected_entry->remote_host)
                                                     : w.null();
    w.key("speed");
    if (d.probe) {
        w.begin_object().key("eval_count").unsigned_number(d.probe->eval_count);
        w.key("load_seconds").f64(seconds(d.probe->load_duration));
        w.key("tokens_per_second");
        auto rate = token_rate(*d.probe);
        rate ? w.f64(*rate) : w.null();
        w.key("total_seconds").f64(seconds(d.probe->total_duration));
        w.end_object();
    } else {
        w.null();
    }
    w.key("version").string(d.version).end_object();
    return w.take() + "\n";
}

std::string unreachable_report(const std::string& base, const Error& error, bool json) {
    if (json) {
        JsonWriter w;
        w.begin_object().key("base").string(base).key("error").string(error.outermost());
        return w.end_object().take() + "\n";
    }
    return fmt::format(
        "ollama        {}\n"
        "              none: {}\n"
        "              start it with `ollama serve`\n",
        base, error.outermost());
}

Result<std::string> doctor_output(const OllamaClient& client, const Config& config,
                                  const OllamaRequest& request) {
    auto version = ollama_version(client);
    // A failed version request is taken as an unreachable server and reported as a normal result,
    // so the command still succeeds. A failure to list the tags below is passed on as an error.
    if (!version) {
        return unreachable_report(client.base_url, version.error(), request.json);
    }
    Diagnosis d;
    d.base = client.base_url;
    d.version = std::move(*version);
    d.entries = PV_TRY(ollama_tags(client));
    for (const auto& entry : d.entries) {
        d.local += is_cloud_model(entry) ? 0 : 1;
    }
    // A failed choice is kept in the report, not returned, so the list of models is still shown.
    d.selected = choose_ollama_model(d.entries, request.model.value_or(config.ollama_model));
    if (d.selected) {
        for (const auto& entry : d.entries) {
            if (entry.name == *d.selected) {
                d.selected_entry = &entry;
                break;
            }
        }
    }
    // Cloud models are skipped because the probe would send a prompt off this machine.
    if (d.selected_entry && !is_cloud_model(*d.selected_entry)) {
        // A failed probe only leaves the speed unmeasured.
        if (auto probe = ollama_generate(client, d.selected_entry->name, kProbePrompt)) {
            d.probe = std::move(*probe);
        }
    }
    return request.json ? doctor_json(d) : doctor_text(d);
}

// Arguments a subcommand does not declare are simply absent from `args`.
Result<void> run_subcommand(OllamaSubcommand subcommand, const Args& args) {
    OllamaRequest request;
    request.subcommand = subcommand;
    request.model = args.text("model");
    request.prompt = args.list("prompt");
    request.json = args.flag("json");
    Config config = PV_TRY(load_config());
    print_text(PV_TRY(ollama_command(config, request)));
    return {};
}

}  // namespace

Result<std::string> ollama_command(const Config& config, const OllamaRequest& request) {
    OllamaClient client = PV_TRY(client_for(config));
    switch (request.subcommand) {
        case OllamaSubcommand::Version:
            return version_output(client);
        case OllamaSubcommand::Models:
            return models_output(client);
        case OllamaSubcommand::Run:
            return run_output(client, config, request);
        case OllamaSubcommand::Doctor:
            return doctor_output(client, config, request);
    }
    // Reached only by a value outside the four enumerators, since every case above returns.
    return fail("ollama: unknown subcommand");
}

Result<void> run_ollama_version(const Args& args) {
    return run_subcommand(OllamaSubcommand::Version, args);
}

Result<void> run_ollama_models(const Args& args) {
    return run_subcommand(OllamaSubcommand::Models, args);
}

Result<void> run_ollama_run(const Args& args) {
    return run_subcommand(OllamaSubcommand::Run, args);
}

Result<void> run_ollama_doctor(const Args& args) {
    return run_subcommand(OllamaSubcommand::Doctor, args);
}

}  // namespace parlow::cli
