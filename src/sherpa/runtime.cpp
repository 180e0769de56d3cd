/*
 * Finds the sherpa-onnx shared library, loads it and resolves its functions into a table that the
 * recognizers call through. The search yields a path, loading turns it into a shared SherpaApi,
 * and the library stays mapped until the last reference goes. The rest serves both recognizers: it
 * checks model files and token tables before the runtime reads them, and copies text out of
 * runtime memory as trimmed UTF-8.
 */
#include "sherpa/runtime.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "config/paths.hpp"
#include "core/decimal.hpp"
#include "core/lines.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace parlow {
namespace {

// dlerror returns null when no error is pending, hence the fallback. The message is copied because
// a later dl call may overwrite its buffer.
std::string dl_reason(std::string_view fallback) {
    const char* reason = dlerror();
    return reason != nullptr ? std::string(reason) : std::string(fallback);
}

// F is deduced from the table field, so the symbol is cast to exactly the type declared there. The
// library itself carries no type to check it against.
template <class F>
Result<void> bind(void* module, const char* name, F& slot) {
    // Clears an older message, so that the one read after a failure belongs to this lookup.
    dlerror();
    void* symbol = dlsym(module, name);
    if (symbol == nullptr) {
        return fail(
            Error(dl_reason("the symbol is not there")).context(std::string("resolve ") + name));
    }
    slot = reinterpret_cast<F>(symbol);
    return {};
}

// In table order; the first name that is missing stops the binding.
Result<SherpaEntryPoints> bind_entry_points(void* module) {
    SherpaEntryPoints entry{};
// One name serves as both the symbol string and the field, so the two cannot drift apart. PV_TRY
// returns on failure, so a partly filled table never leaves this function.
#define PV_BIND(name) PV_TRY(bind(module, #name, entry.name))
    PV_BIND(SherpaOnnxGetVersionStr);
    PV_BIND(SherpaOnnxCreateOfflineRecognizer);
    PV_BIND(SherpaOnnxDestroyOfflineRecognizer);
    PV_BIND(SherpaOnnxCreateOfflineStream);
    PV_BIND(SherpaOnnxDestroyOfflineStream);
    PV_BIND(SherpaOnnxAcceptWaveformOffline);
    PV_BIND(SherpaOnnxDecodeOfflineStream);
    PV_BIND(SherpaOnnxGetOfflineStreamResult);
    PV_BIND(SherpaOnnxDestroyOfflineRecognizerResult);
    PV_BIND(SherpaOnnxCreateOnlineRecognizer);
    PV_BIND(SherpaOnnxDestroyOnlineRecognizer);
    PV_BIND(SherpaOnnxCreateOnlineStream);
    PV_BIND(SherpaOnnxDestroyOnlineStream);
    PV_BIND(SherpaOnnxOnlineStreamAcceptWaveform);
    PV_BIND(SherpaOnnxIsOnlineStreamReady);
    PV_BIND(SherpaOnnxDecodeOnlineStream);
    PV_BIND(SherpaOnnxGetOnlineStreamResult);
    PV_BIND(SherpaOnnxDestroyOnlineRecognizerResult);
    PV_BIND(SherpaOnnxOnlineStreamIsEndpoint);
    PV_BIND(SherpaOnnxOnlineStreamReset);
    PV_BIND(SherpaOnnxOnlineStreamInputFinished);
#undef PV_BIND
    return entry;
}

}  // namespace

SherpaApi::~SherpaApi() {
    // Every pointer in entry_ is dead after this, which is why each recognizer keeps its own
    // reference.
    dlclose(module_);
}

std::optional<std::string> SherpaApi::version() const {
    auto text = call_runtime([&] { return entry_.SherpaOnnxGetVersionStr(); });
    // A failed call and a null string both mean that the version is unknown.
    if (!text || *text == nullptr) {
        return std::nullopt;
    }
    return lossy_utf8(*text);
}

RuntimeSearch process_runtime_search() {
    return RuntimeSearch{
        .sherpa_dir = read_env("PARLOW_VOICE_SHERPA_DIR"),
        .executable = current_exe(),
        .source_dir = PARLOW_SOURCE_DIR,
    };
}

// The first candidate that exists wins, in the order environment folder, executable, source tree.
// For /opt/app/bin/tool the middle group is /opt/app/bin/lib, /opt/app/bin and
// /opt/app/lib/parlow-voice. A configured folder without the library does not stop the search.
Result<fs::path> find_sherpa_runtime(const RuntimeSearch& where) {
    std::vector<fs::path> candidates;
    if (where.sherpa_dir) {
        fs::path dir(*where.sherpa_dir);
        candidates.push_back(dir / "lib" / kSherpaLibraryName);
        candidates.push_back(dir / kSherpaLibraryName);
    }
    if (where.executable && where.executable->has_parent_path()) {
        fs::path dir = where.executable->parent_path();
        candidates.push_back(dir / "lib" / kSherpaLibraryName);
        candidates.push_back(dir / kSherpaLibraryName);
        // Where `cmake --install` puts the runtime beside an installed program.
        candidates.push_back(dir.parent_path() / "lib/parlow-voice" / kSherpaLibraryName);
    }
    candidates.push_back(where.source_dir / "vendor/sherpa/lib" / kSherpaLibraryName);
    for (const fs::path& candidate : candidates) {
        if (is_file_present(candidate)) {
            return candidate;
        }
    }
    return fail(
        "sherpa-onnx runtime not found; run scripts/fetch-sherpa.sh or set "
        "PARLOW_VOICE_SHERPA_DIR");
}

Result<SherpaApiRef> load_sherpa_runtime(const fs::path& path) {
    // A bare or relative name would make dlopen search the library path.
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) {
        absolute = path;
    }
    dlerror();
    // RTLD_NOW resolves the undefined symbols now, so a missing dependency fails here and not in
    // the middle of a decode. RTLD_LOCAL keeps the library's symbols from being used by libraries
    // loaded later.
    void* module = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        return fail(Error(dl_reason("the library could not be loaded"))
                        .context("load " + display(absolute) +
                                 " - its dependencies must sit beside it (libonnxruntime.so on "
                                 "Linux)"));
    }
    auto entry = bind_entry_points(module);
    if (!entry) {
        // No SherpaApi owns the module yet, so it is closed by hand. After the return below, the
        // destructor does it.
        dlclose(module);
        return fail(std::move(entry).error());
    }
    return SherpaApiRef(new SherpaApi(std::move(absolute), *entry, module));
}

Result<SherpaApiRef> probe_sherpa_runtime() {
    fs::path path = PV_TRY(find_sherpa_runtime());
    return load_sherpa_runtime(path);
}

bool is_file_present(const fs::path& path) {
    std::error_code ec;
    // The error_code form does not throw: a path that cannot be examined counts as absent. Links
    // are followed, so a link to a regular file passes.
    return fs::is_regular_file(path, ec);
}

std::string model_path_cstring(const fs::path& path) {
    return lossy_utf8(path.native());
}

// The order of names is kept in paths, and callers rely on it: index 3 is the token table.
Result<ModelFiles> model_file_paths(const fs::path& model_dir, const char* const (&names)[4],
                                    std::string_view kind) {
    auto missing = [&](const char* name) {
        return fail("missing " + std::string(kind) + " " + display(model_dir / name));
    };
    auto folder = open_owned_folder(model_dir);
    if (!folder) {
        // A missing folder is reported as its first file missing, so the message still names
        // something to fetch. Other errors pass through with their own reason.
        return folder.error().kind() == ErrorKind::Missing ? missing(names[0])
                                                           : fail(std::move(folder).error());
    }
    // The open folder moves into the result, so it stays open for as long as the caller keeps the
    // paths built from it.
    ModelFiles files{std::move(*folder), {}};
    for (size_t i = 0; i < files.paths.size(); ++i) {
        // Opened relative to the folder already held, not by looking up model_dir again.
        auto file = open_owned_file(files.folder.get(), model_dir, names[i]);
        if (!file) {
            return file.error().kind() == ErrorKind::Missing ? missing(names[i])
                                                             : fail(std::move(file).error());
        }
        files.paths[i] = model_path_cstring(path_through(files.folder.get(), names[i]));
    }
    return files;
}

// Accepts lines of a token and a decimal id, and demands at least one token and a <blk> entry.
// Content is read from read_from when given, but errors name tokens, the path a user would
// recognise.
Result<void> check_token_table(const fs::path& tokens, BlankToken blank,
                               const std::optional<std::string>& read_from) {
    const std::string where = display(tokens);
    auto text = read_file(read_from ? fs::path(*read_from) : tokens);
    if (!text) {
        return fail(std::move(text).error().context("read " + where));
    }
    constexpr std::string_view kBlank = "<blk>";
    constexpr std::string_view kSpaces = " \t\r\v\f";
    size_t count = 0;
    uint64_t largest = 0;
    std::optional<uint64_t> blank_id;
    // Counts blank lines too, so the number in an error matches what an editor shows.
    size_t number = 0;
    for (std::string_view line : split_lines(*text)) {
        ++number;
        std::vector<std::string_view> fields;
        for (size_t at = line.find_first_not_of(kSpaces); at != std::string_view::npos;
             at = line.find_first_not_of(kSpaces, at)) {
            // With no space after the field, find_first_of gives npos and the minimum makes the
            // field end with the line.
            size_t end = std::min(line.find_first_of(kSpaces, at), line.size());
            fields.push_back(line.substr(at, end - at));
            at = end;
        }
        if (fields.empty()) {
            continue;
        }
        // The id is the last field. "hello 42" gives 42, and so does a lone "42", which is what
        // remains when the token itself is a space. "a b 3" has three fields and is refused.
        std::optional<uint64_t> id =
            fields.size() <= 2 ? parse_decimal(fields.back()) : std::nullopt;
        // Ids must fit an int32_t, so 2147483647 is the largest accepted.
        if (!id || *id > uint64_t{std::numeric_limits<int32_t>::max()}) {
            return fail(fmt::format("{} line {} is not a token and its id: {}", where, number,
                                    lossy_utf8(line)));
        }
        ++count;
        largest = std::max(largest, *id);
        if (fields.size() == 2 && fields.front() == kBlank) {
            // If <blk> appears more than once, the last entry counts.
            blank_id = *id;
        }
    }
    if (count == 0) {
        return fail(where + " holds no tokens");
    }
    if (!blank_id) {
        return fail(where + " has no blank token <blk>");
    }
    // With ids 0 to 1024, <blk> passes at 1024 and is refused at 0. The test waits until here
    // because the largest id is known after the last line.
    if (blank == BlankToken::Last && *blank_id != largest) {
        return fail(where + ": the blank token <blk> must have the largest id");
    }
    return {};
}

std::string runtime_text(const char* text) {
    if (text == nullptr) {
        return {};
    }
    std::string clean = lossy_utf8(text);
    // trim yields a view into clean, so the result is copied before clean goes out of scope.
    return std::string(trim(clean));
}

std::string online_result_text(const SherpaApi& api, const SherpaOnnxOnlineRecognizer* recognizer,
                               const SherpaOnnxOnlineStream* stream) {
    const auto& entry = api.entry();
    auto result =
        call_runtime([&] { return entry.SherpaOnnxGetOnlineStreamResult(recognizer, stream); });
    // Failure and a null result both become empty text; there is nothing to destroy in either
    // case.
    if (!result || *result == nullptr) {
        return {};
    }
    // Copied first, because the call below frees the memory the text points into.
    std::string text = runtime_text((*result)->text);
    (void)call_runtime([&] { entry.SherpaOnnxDestroyOnlineRecognizerResult(*result); });
    return text;
}

}  // namespace parlow
