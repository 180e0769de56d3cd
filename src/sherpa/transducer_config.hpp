#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "sherpa/runtime.hpp"

// What the batch and the streaming recogniser tell the runtime alike.
namespace parlow {

inline constexpr int32_t kSherpaFeatureDim = 80;
inline constexpr int32_t kSherpaMaxActivePaths = 4;

// The members that differ between the two recognisers' transducers.
struct TransducerSettings {
    // Encoder, decoder, joiner and tokens, as model_file_paths gives them.
    const std::array<std::string, 4>& files;
    int32_t threads;
    const char* model_type;
    const char* modeling_unit;
};

// A recogniser configuration with every byte zero, so members this build
// does not set stay zero, then the shared members filled: the features, the
// transducer's files and tokens, the threads, the provider, the model texts
// and the greedy search. The texts must outlive the create call.
template <class RecognizerConfig>
RecognizerConfig transducer_config(const TransducerSettings& settings) {
    RecognizerConfig config;
    std::memset(&config, 0, sizeof config);
    config.feat_config.sample_rate = kSherpaSampleRate;
    config.feat_config.feature_dim = kSherpaFeatureDim;
    config.model_config.transducer.encoder = settings.files[0].c_str();
    config.model_config.transducer.decoder = settings.files[1].c_str();
    config.model_config.transducer.joiner = settings.files[2].c_str();
    config.model_config.tokens = settings.files[3].c_str();
    config.model_config.num_threads = settings.threads;
    config.model_config.provider = "cpu";
    config.model_config.model_type = settings.model_type;
    config.model_config.modeling_unit = settings.modeling_unit;
    config.model_config.bpe_vocab = "";
    config.decoding_method = "greedy_search";
    config.max_active_paths = kSherpaMaxActivePaths;
    return config;
}

}  // namespace parlow
