#pragma once

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "sherpa/api.hpp"

namespace parlow {

inline constexpr std::string_view kSherpaLibraryName = "libsherpa-onnx-c-api.so";
inline constexpr int32_t kSherpaSampleRate = 16000;

// The loaded runtime: every entry point bound, or no table at all. It is only
// ever held through SherpaApiRef; the library is unloaded with the last one.
class SherpaApi {
  public:
    ~SherpaApi();
    SherpaApi(const SherpaApi&) = delete;
    SherpaApi& operator=(const SherpaApi&) = delete;

    // The file the library was loaded from, absolute.
    const fs::path& path() const { return path_; }
    const SherpaEntryPoints& entry() const { return entry_; }

    // The runtime's version text, when it gives one.
    std::optional<std::string> version() const;

  private:
    friend Result<std::shared_ptr<const SherpaApi>> load_sherpa_runtime(const fs::path& path);
    SherpaApi(fs::path path, SherpaEntryPoints entry, void* module)
        : path_(std::move(path)), entry_(entry), module_(module) {}

    fs::path path_;
    SherpaEntryPoints entry_;
    void* module_;
};

using SherpaApiRef = std::shared_ptr<const SherpaApi>;

// Where find_sherpa_runtime looks, taken from the running process by default.
struct RuntimeSearch {
    std::optional<std::string> sherpa_dir;  // PARLOW_VOICE_SHERPA_DIR
    std::optional<fs::path> executable;
    fs::path source_dir;
};
RuntimeSearch process_runtime_search();

// The first candidate that is a regular file: the runtime folder (lib/ first),
// the executable's folder (lib/ first), the installed ../lib/parlow-voice
// beside the executable's folder, then the source tree's vendor/sherpa/lib.
Result<fs::path> find_sherpa_runtime(const RuntimeSearch& where = process_runtime_search());

// Loads the library anew and binds every entry point; a failure leaves
// nothing loaded.
Result<SherpaApiRef> load_sherpa_runtime(const fs::path& path);

// find_sherpa_runtime, then load_sherpa_runtime.
Result<SherpaApiRef> probe_sherpa_runtime();

// A regular file, links followed; a path that cannot be examined is absent.
bool is_file_present(const fs::path& path);

// The path as NUL-terminated UTF-8 for the runtime, invalid bytes as U+FFFD.
std::string model_path_cstring(const fs::path& path);

// The four model files of `model_dir`, held for the runtime. The runtime
// ends the whole process on some files it cannot read, so each must be there
// first (the failure names the missing one as a `kind`, "model file"); and
// the folder and each file must be the user's and closed to others' writes
// (open_owned_folder, open_owned_file), since their contents decide what is
// pasted. The paths reach the files through the held folder, so the runtime
// reads the very files that were checked.
struct ModelFiles {
    UniqueFd folder;
    std::array<std::string, 4> paths;
};
Result<ModelFiles> model_file_paths(const fs::path& model_dir, const char* const (&names)[4],
                                    std::string_view kind);

// Where a model's token table must hold the blank token "<blk>": a batch
// (NeMo) model takes it as the token with the largest id, a streaming one
// anywhere.
enum class BlankToken { Last, Anywhere };

// Refuses a token table the runtime cannot use, which would end the whole
// process inside its create call: no tokens, a line that is not "<token> <id>"
// (a bare id is the space token), or no "<blk>" where `blank` wants it. The
// table is read from `read_from` when given, and named as `tokens`.
Result<void> check_token_table(const fs::path& tokens, BlankToken blank,
                               const std::optional<std::string>& read_from = std::nullopt);

// A result text from the runtime: lossy UTF-8, white space trimmed at both
// ends; null reads as the empty text.
std::string runtime_text(const char* text);

// The text of the online stream's current result; empty when there is none.
std::string online_result_text(const SherpaApi& api, const SherpaOnnxOnlineRecognizer* recognizer,
                               const SherpaOnnxOnlineStream* stream);

// Runs one runtime call. The runtime is C++ inside: an exception that escapes
// it becomes a failure here instead of ending the program.
template <class F>
auto call_runtime(F&& call) -> Result<std::invoke_result_t<F>> {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            call();
            return {};
        } else {
            return call();
        }
    } catch (const std::exception& e) {
        return fail(e.what()[0] != '\0' ? e.what() : "the runtime failed without a message");
    } catch (...) {
        return fail("the runtime failed without a message");
    }
}

}  // namespace parlow
