// A stand-in for the recogniser runtime: every entry point of the real one,
// driven by a control block. Built once whole and once per entry point with
// that one hidden, to test the binding against a runtime that lacks it.

#include <cstring>
#include <stdexcept>

#include "support/stub_control.hpp"

using namespace parlow;

namespace {

// The one block through which a test and the stub talk: the test sets flags and texts, the entry
// points record calls and counts. It belongs to the loaded library, so all recognizers and streams
// made from it share these counters.
StubControl control;

// Distinct addresses to hand out as handles; never dereferenced by callers.
char recognizer_token;
// Every offline stream gets this same address. Handles therefore cannot be told apart, and only
// the counters show whether creations and destructions balance.
char stream_token;
char online_recognizer_token;
char online_stream_token;

// A null field is stored as "<null>", which keeps it distinct from an empty string in the checks.
std::string copy(const char* text) {
    return text != nullptr ? std::string(text) : std::string("<null>");
}

// Meant to follow a decode, which makes the count start at 1: with two texts, the first decode
// yields texts[0], the second texts[1], and from the third on control.text is used.
const char* next_text() {
    if (static_cast<size_t>(control.decodes) <= control.texts.size()) {
        return control.texts[static_cast<size_t>(control.decodes) - 1];
    }
    return control.text;
}

}  // namespace

extern "C" {

// Has C linkage, so a test can look it up by its plain name in the loaded library. The pointer is
// good only while that library stays loaded.
StubControl* stub_control() {
    return &control;
}

const char* SherpaOnnxGetVersionStr() {
    return "0.0-stub";
}

const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(
    const SherpaOnnxOfflineRecognizerConfig* config) {
    // Copies the numbers and the bare pointers. The strings behind those pointers need not outlive
    // this call, so the ones of interest are copied separately below.
    std::memcpy(&control.config, config, sizeof control.config);
    const auto& model = config->model_config;
    control.encoder = copy(model.transducer.encoder);
    control.decoder = copy(model.transducer.decoder);
    control.joiner = copy(model.transducer.joiner);
    control.tokens = copy(model.tokens);
    control.provider = copy(model.provider);
    control.model_type = copy(model.model_type);
    control.modeling_unit = copy(model.modeling_unit);
    control.bpe_vocab = copy(model.bpe_vocab);
    control.decoding_method = copy(config->decoding_method);
    // Failures come after the recording, so a test can inspect the configuration of a refused
    // recognizer too. If both flags are set the throw wins, and neither failure touches the
    // counters.
    if (control.throw_on_create) {
        throw std::runtime_error("corrupt model");
    }
    if (control.null_recognizer) {
        return nullptr;
    }
    ++control.recognizers_created;
    ++control.recognizers_alive;
    return reinterpret_cast<const SherpaOnnxOfflineRecognizer*>(&recognizer_token);
}

void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer*) {
    // Lowers only the count of living recognizers; recognizers_created keeps the total, which
    // tells a reload from a reuse.
    --control.recognizers_alive;
}

const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(const SherpaOnnxOfflineRecognizer*) {
    if (control.null_stream) {
        return nullptr;
    }
    ++control.streams_alive;
    return reinterpret_cast<const SherpaOnnxOfflineStream*>(&stream_token);
}

void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream*) {
    --control.streams_alive;
}

// Records the count only: the length tests hand in address space that must
// never be read.
void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream*, int32_t sample_rate,
                                     const float*, int32_t n) {
    control.sample_rate = sample_rate;
    control.sample_count = n;
}

void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer*,
                                   const SherpaOnnxOfflineStream*) {
    // Counted before anything can fail, so a decode that throws also uses up its text: if the
    // first throws, the next result is texts[1].
    ++control.decodes;
    // Runs inside the call, so a test can act while a decode is under way, and before the throw
    // below.
    if (control.on_decode != nullptr) {
        control.on_decode(control.on_decode_context);
    }
    if (control.throw_on_decode) {
        throw std::runtime_error("decoder state lost");
    }
}

const SherpaOnnxOfflineRecognizerResult* SherpaOnnxGetOfflineStreamResult(
    const SherpaOnnxOfflineStream*) {
    if (control.null_result) {
        return nullptr;
    }
    ++control.results_alive;
    // The result borrows its text from the control block, so destroying it frees the struct alone
    // and the text must stay in place until then.
    return new SherpaOnnxOfflineRecognizerResult{next_text()};
}

void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult* r) {
    --control.results_alive;
    delete r;
}

// The online half ignores its configuration and cannot be made to fail here. It keeps no count of
// recognizers or streams; only its results are counted, together with the offline ones.
const SherpaOnnxOnlineRecognizer* SherpaOnnxCreateOnlineRecognizer(
    const SherpaOnnxOnlineRecognizerConfig*) {
    return reinterpret_cast<const SherpaOnnxOnlineRecognizer*>(&online_recognizer_token);
}

void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer*) {}

const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(const SherpaOnnxOnlineRecognizer*) {
    return reinterpret_cast<const SherpaOnnxOnlineStream*>(&online_stream_token);
}

void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream*) {}

void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream*, int32_t, const float*,
                                          int32_t) {}

int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer*,
                                      const SherpaOnnxOnlineStream*) {
    // Never ready, so a caller that decodes for as long as the stream is ready stops at once.
    return 0;
}

void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer*,
                                  const SherpaOnnxOnlineStream*) {}

const SherpaOnnxOnlineRecognizerResult* SherpaOnnxGetOnlineStreamResult(
    const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*) {
    if (control.null_result) {
        return nullptr;
    }
    ++control.results_alive;
    // Uses the fixed text and not next_text(), because online decodes are not counted.
    return new SherpaOnnxOnlineRecognizerResult{control.text};
}

void SherpaOnnxDestroyOnlineRecognizerResult(const SherpaOnnxOnlineRecognizerResult* r) {
    --control.results_alive;
    delete r;
}

int32_t SherpaOnnxOnlineStreamIsEndpoint(const SherpaOnnxOnlineRecognizer*,
                                         const SherpaOnnxOnlineStream*) {
    return 0;
}

void SherpaOnnxOnlineStreamReset(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*) {
}

void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream*) {}

}  // extern "C"
