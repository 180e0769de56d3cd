#pragma once

// The stand-in runtime's control block: the test sets what the next calls do
// and reads back what they were given. Found with dlsym("stub_control").

#include <cstdint>
#include <string>
#include <vector>

#include "sherpa/api.hpp"

struct StubControl {
    // Behaviour.
    bool null_recognizer = false;
    bool null_stream = false;
    bool null_result = false;
    bool throw_on_create = false;
    bool throw_on_decode = false;
    // Result texts, one per decode in order; after the last, `text` (may be null).
    std::vector<const char*> texts;
    const char* text = "hello";
    // Called inside every offline decode.
    void (*on_decode)(void* context) = nullptr;
    void* on_decode_context = nullptr;

    // What the calls saw. Texts are copied, the runtime's caller frees them.
    parlow::SherpaOnnxOfflineRecognizerConfig config{};
    std::string encoder, decoder, joiner, tokens;
    std::string provider, model_type, modeling_unit, bpe_vocab, decoding_method;
    int recognizers_created = 0;
    int recognizers_alive = 0;
    int streams_alive = 0;
    int results_alive = 0;
    int decodes = 0;
    int32_t sample_rate = 0;
    int64_t sample_count = -1;
};

using StubControlFn = StubControl* (*)();
