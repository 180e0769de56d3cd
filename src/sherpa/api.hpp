/*
 * Describes a speech recognition library to C++ so that its configuration can be filled in and its
 * functions called through a table of pointers. Two families stand side by side: offline, which
 * decodes a recording as a whole, and online, which decodes audio while it arrives. In both, a
 * config creates a recogniser, the recogniser creates streams, a stream takes samples and is
 * decoded, and a result is read and then destroyed. The library finds fields by byte offset, so
 * their order and types are the contract, which the assertions at the end hold fixed.
 */
#pragma once

// The recogniser runtime's C interface, as the pinned 1.13.4 build lays it out.
// The runtime ships no header, so the records are declared here and every
// member's offset is pinned below: a change of runtime version that moves a
// member fails the build instead of handing the library garbage.

#include <cstddef>
#include <cstdint>

namespace parlow {

// Opaque handles of the runtime.
struct SherpaOnnxOfflineRecognizer;
// Left incomplete on purpose of use: code here can hold and pass a pointer, but copying the object
// or taking its size does not compile. The library creates it, and the matching Destroy function
// must release it.
struct SherpaOnnxOfflineStream;
// The online handles are types of their own, so handing an offline stream to an online function is
// a compile error.
struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;

// A result record begins with its text; nothing else of it is read.
struct SherpaOnnxOfflineRecognizerResult {
    // Points to memory that belongs to the library's result, so copy the text before destroying
    // the result.
    const char* text;
};
// Covers only the front of the library's record. Use it through the pointer the library returned
// and give that same pointer back; a copy made here would hold the text pointer and nothing more.
struct SherpaOnnxOnlineRecognizerResult {
    const char* text;
};

// Used by both families. Its two 4-byte fields fill 8 bytes, so the model config that follows
// starts at offset 8 with no padding.
struct SherpaOnnxFeatureConfig {
    int32_t sample_rate;
    int32_t feature_dim;
};

// Like the other config records, this one owns nothing: the pointers are borrowed, and the strings
// behind them must stay alive at least until the Create call returns.
struct SherpaOnnxOfflineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};
struct SherpaOnnxOfflineParaformerModelConfig {
    const char* model;
};
struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
    const char* model;
};
// Four pointers and three 4-byte fields make 44 bytes, padded to 48. The record starts at 48 in
// the offline config, so the next one starts at 96, not 92.
struct SherpaOnnxOfflineWhisperModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    int32_t tail_paddings;
    int32_t enable_token_timestamps;
    int32_t enable_segment_timestamps;
};
struct SherpaOnnxOfflineTdnnModelConfig {
    const char* model;
};
// 20 bytes of fields, padded to 24 so that the pointer that comes next is aligned.
struct SherpaOnnxOfflineSenseVoiceModelConfig {
    const char* model;
    const char* language;
    int32_t use_itn;
};
struct SherpaOnnxOfflineMoonshineModelConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncached_decoder;
    const char* cached_decoder;
    const char* merged_decoder;
};
struct SherpaOnnxOfflineFireRedAsrModelConfig {
    const char* encoder;
    const char* decoder;
};
// Serves the model kinds that need one pointer only, from dolphin to fire_red_asr_ctc. The library
// sees just the bytes, so sharing one type among them changes nothing in the layout.
struct SherpaOnnxOfflineSingleModelConfig {
    const char* model;
};
// 36 bytes of fields, padded to 40.
struct SherpaOnnxOfflineCanaryModelConfig {
    const char* encoder;
    const char* decoder;
    const char* src_lang;
    const char* tgt_lang;
    int32_t use_pnc;
};
// Mixes pointers and 4-byte fields, so order matters twice. The four numbers from max_new_tokens
// to seed fill 16 bytes without a gap, while itn stands alone and is followed by 4 bytes of
// padding before hotwords. The whole is 88 bytes.
struct SherpaOnnxOfflineFunAsrNanoModelConfig {
    const char* encoder_adaptor;
    const char* llm;
    const char* embedding;
    const char* tokenizer;
    const char* system_prompt;
    const char* user_prompt;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* language;
    int32_t itn;
    const char* hotwords;
};
// Five 4-byte fields in a row take 20 bytes, so 4 bytes of padding come before hotwords and the
// record is 64 bytes.
struct SherpaOnnxOfflineQwen3AsrModelConfig {
    const char* conv_frontend;
    const char* encoder;
    const char* decoder;
    const char* tokenizer;
    int32_t max_total_len;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* hotwords;
};
// The two flags share one 8-byte slot, so this record of 32 bytes has no padding.
struct SherpaOnnxOfflineCohereTranscribeModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    int32_t use_punct;
    int32_t use_itn;
};

// All model kinds lie one after another, not in a union, so each takes its space even when unused.
// The record is 504 bytes; a field added or resized in an early kind can shift every later one.
struct SherpaOnnxOfflineModelConfig {
    SherpaOnnxOfflineTransducerModelConfig transducer;
    SherpaOnnxOfflineParaformerModelConfig paraformer;
    SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
    SherpaOnnxOfflineWhisperModelConfig whisper;
    SherpaOnnxOfflineTdnnModelConfig tdnn;
    const char* tokens;
    // num_threads and debug are neighbours here and share 8 bytes. The online record has provider
    // between them, so the two cannot be filled by a common block copy.
    int32_t num_threads;
    int32_t debug;
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
    SherpaOnnxOfflineMoonshineModelConfig moonshine;
    SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
    SherpaOnnxOfflineSingleModelConfig dolphin;
    SherpaOnnxOfflineSingleModelConfig zipformer_ctc;
    SherpaOnnxOfflineCanaryModelConfig canary;
    SherpaOnnxOfflineSingleModelConfig wenet_ctc;
    SherpaOnnxOfflineSingleModelConfig omnilingual;
    SherpaOnnxOfflineSingleModelConfig medasr;
    SherpaOnnxOfflineFunAsrNanoModelConfig funasr_nano;
    SherpaOnnxOfflineSingleModelConfig fire_red_asr_ctc;
    SherpaOnnxOfflineQwen3AsrModelConfig qwen3_asr;
    SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

// 12 bytes of fields, padded to 16.
struct SherpaOnnxOfflineLMConfig {
    const char* model;
    float scale;
};

// Shared by both families and last in both configs, where its three pointers take the final 24
// bytes.
struct SherpaOnnxHomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

// No field has a default value. Create the config with empty braces so that unused pointers are
// null and unused numbers zero; a plain local declaration would leave them indeterminate, and the
// library would follow stray pointers.
struct SherpaOnnxOfflineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOfflineModelConfig model_config;
    SherpaOnnxOfflineLMConfig lm_config;
    const char* decoding_method;
    // Stands between two pointers, so 4 bytes of padding follow it; hotwords_score and
    // blank_penalty are in the same position.
    int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    SherpaOnnxHomophoneReplacerConfig hr;
};

// Has the same fields as the offline transducer record, but is a separate type, as the two
// families are declared independently.
struct SherpaOnnxOnlineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};
// Takes an encoder and a decoder, where the offline record of the same model kind takes a single
// model.
struct SherpaOnnxOnlineParaformerModelConfig {
    const char* encoder;
    const char* decoder;
};
struct SherpaOnnxOnlineSingleModelConfig {
    const char* model;
};

// Similar to the offline model record but not a prefix of it: fewer model kinds, another field
// order and two fields for an in-memory buffer. The size is 136 bytes.
struct SherpaOnnxOnlineModelConfig {
    SherpaOnnxOnlineTransducerModelConfig transducer;
    SherpaOnnxOnlineParaformerModelConfig paraformer;
    SherpaOnnxOnlineSingleModelConfig zipformer2_ctc;
    const char* tokens;
    int32_t num_threads;
    // Sits between the two 4-byte fields, so num_threads and debug each get their own padding:
    // offsets 64, 72 and 80 in the full config.
    const char* provider;
    int32_t debug;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    // A pointer whose length goes in the next field, unlike tokens, which is a plain C string. The
    // two must be set together, and the length has to fit in an int32_t.
    const char* tokens_buf;
    int32_t tokens_buf_size;
    SherpaOnnxOnlineSingleModelConfig nemo_ctc;
    SherpaOnnxOnlineSingleModelConfig t_one_ctc;
};

struct SherpaOnnxOnlineCtcFstDecoderConfig {
    const char* graph;
    int32_t max_active;
};

// Needs the same empty-brace initialisation as the offline config. The extra fields here deal with
// endpoints, the FST decoder and hotwords held in memory.
struct SherpaOnnxOnlineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOnlineModelConfig model_config;
    const char* decoding_method;
    int32_t max_active_paths;
    // An int used as a C flag: nonzero turns on the detection that
    // SherpaOnnxOnlineStreamIsEndpoint reports.
    int32_t enable_endpoint;
    // The three limits are in seconds. The first two measure silence at the end of the audio,
    // rule1 even when nothing has been recognised and rule2 once something has; rule3 measures the
    // length of the utterance.
    float rule1_min_trailing_silence;
    float rule2_min_trailing_silence;
    float rule3_min_utterance_length;
    const char* hotwords_file;
    float hotwords_score;
    SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    // Pairs with hotwords_buf_size in the same way as tokens_buf with its size.
    const char* hotwords_buf;
    int32_t hotwords_buf_size;
    SherpaOnnxHomophoneReplacerConfig hr;
};

// The entry points bound from the library, in binding order; each member is
// named after the C function it holds. Calls go through call_runtime.
struct SherpaEntryPoints {
    // Needs neither a handle nor a config, so it can be called before a recogniser exists. The
    // table has no function to release the returned string; it stays with the library.
    const char* (*SherpaOnnxGetVersionStr)();
    // Returns a null pointer when the library cannot build a recogniser from the config, so test
    // the result before creating a stream.
    const SherpaOnnxOfflineRecognizer* (*SherpaOnnxCreateOfflineRecognizer)(
        const SherpaOnnxOfflineRecognizerConfig*);
    void (*SherpaOnnxDestroyOfflineRecognizer)(const SherpaOnnxOfflineRecognizer*);
    // The stream belongs to one recogniser and one piece of audio. Destroy it before the
    // recogniser it came from.
    const SherpaOnnxOfflineStream* (*SherpaOnnxCreateOfflineStream)(
        const SherpaOnnxOfflineRecognizer*);
    void (*SherpaOnnxDestroyOfflineStream)(const SherpaOnnxOfflineStream*);
    // `n` counts float samples, not bytes: one second at 16000 Hz is n = 16000. The words of this
    // name stand in another order than in the online counterpart, and must stay so because the
    // name is the library's.
    void (*SherpaOnnxAcceptWaveformOffline)(const SherpaOnnxOfflineStream*, int32_t sample_rate,
                                            const float* samples, int32_t n);
    // Comes after the samples have been handed over and before the result is fetched. It returns
    // nothing, so the outcome shows only in the result.
    void (*SherpaOnnxDecodeOfflineStream)(const SherpaOnnxOfflineRecognizer*,
                                          const SherpaOnnxOfflineStream*);
    // Each result obtained here has to go to SherpaOnnxDestroyOfflineRecognizerResult, once its
    // text has been copied.
    const SherpaOnnxOfflineRecognizerResult* (*SherpaOnnxGetOfflineStreamResult)(
        const SherpaOnnxOfflineStream*);
    void (*SherpaOnnxDestroyOfflineRecognizerResult)(const SherpaOnnxOfflineRecognizerResult*);
    // Takes the online config; the separate config types keep the compiler from accepting the
    // offline one, whose offsets differ.
    const SherpaOnnxOnlineRecognizer* (*SherpaOnnxCreateOnlineRecognizer)(
        const SherpaOnnxOnlineRecognizerConfig*);
    void (*SherpaOnnxDestroyOnlineRecognizer)(const SherpaOnnxOnlineRecognizer*);
    // Unlike an offline stream, this one is fed again and again, and can be reset and used for the
    // next utterance.
    const SherpaOnnxOnlineStream* (*SherpaOnnxCreateOnlineStream)(
        const SherpaOnnxOnlineRecognizer*);
    void (*SherpaOnnxDestroyOnlineStream)(const SherpaOnnxOnlineStream*);
    // May be called with small pieces as they are recorded. It only adds audio; text appears after
    // the ready and decode steps below.
    void (*SherpaOnnxOnlineStreamAcceptWaveform)(const SherpaOnnxOnlineStream*, int32_t sample_rate,
                                                 const float* samples, int32_t n);
    // Nonzero while enough audio is waiting for a decoding step. One piece of audio can allow
    // several steps or none, so callers loop: while ready, decode.
    int32_t (*SherpaOnnxIsOnlineStreamReady)(const SherpaOnnxOnlineRecognizer*,
                                             const SherpaOnnxOnlineStream*);
    // Does one step and must be called only when the stream is ready.
    void (*SherpaOnnxDecodeOnlineStream)(const SherpaOnnxOnlineRecognizer*,
                                         const SherpaOnnxOnlineStream*);
    // Can be read between steps for the text so far. It takes the recogniser as well as the
    // stream, which the offline version does not.
    const SherpaOnnxOnlineRecognizerResult* (*SherpaOnnxGetOnlineStreamResult)(
        const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
    void (*SherpaOnnxDestroyOnlineRecognizerResult)(const SherpaOnnxOnlineRecognizerResult*);
    // Ask after decoding, not before, as the answer depends on what has been decoded so far.
    int32_t (*SherpaOnnxOnlineStreamIsEndpoint)(const SherpaOnnxOnlineRecognizer*,
                                                const SherpaOnnxOnlineStream*);
    // Starts a new utterance on the same stream. Read the result first, since the text so far is
    // cleared.
    void (*SherpaOnnxOnlineStreamReset)(const SherpaOnnxOnlineRecognizer*,
                                        const SherpaOnnxOnlineStream*);
    // Tells the stream that no more audio follows, so that the frames held back for context can be
    // decoded. Run the ready and decode loop once more afterwards, then read the final text.
    void (*SherpaOnnxOnlineStreamInputFinished)(const SherpaOnnxOnlineStream*);
};

// Takes a path through nested records, such as model_config.tokens, and puts it in the message, so
// a failure names the field. Offsets are bytes from the start of the outer config. Macros ignore
// namespaces, so it is undefined again after the last pin.
#define PV_PIN(record, member, offset) \
    static_assert(offsetof(record, member) == (offset), #record "." #member " moved")

// The size catches what the offsets cannot: a field appended after the last pinned one. It also
// fixes the pointer size at 8 bytes, so a 32-bit build stops here.
static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 608);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, feat_config.sample_rate, 0);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, feat_config.feature_dim, 4);
// Pinning through the outer config checks the nested records too: one that grows past its padding
// moves each field after it. The first failure in the list is therefore the place to look.
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.transducer.encoder, 8);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.transducer.decoder, 16);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.transducer.joiner, 24);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.paraformer.model, 32);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.nemo_ctc.model, 40);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.whisper.encoder, 48);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.whisper.decoder, 56);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.whisper.language, 64);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.whisper.task, 72);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.whisper.tail_paddings, 80);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.whisper.enable_token_timestamps, 84);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.whisper.enable_segment_timestamps, 88);
// 96 follows from the padding at the end of the whisper record; its last field ends at 92.
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.tdnn.model, 96);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.tokens, 104);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.num_threads, 112);
// 116 comes directly after num_threads, with no gap; compare the online pins, where debug is at
// 80.
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.debug, 116);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.provider, 120);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.model_type, 128);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.modeling_unit, 136);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.bpe_vocab, 144);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.telespeech_ctc, 152);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.sense_voice.model, 160);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.sense_voice.language, 168);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.sense_voice.use_itn, 176);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.moonshine.preprocessor, 184);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.moonshine.encoder, 192);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.moonshine.uncached_decoder, 200);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.moonshine.cached_decoder, 208);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.moonshine.merged_decoder, 216);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.fire_red_asr.encoder, 224);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.fire_red_asr.decoder, 232);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.dolphin.model, 240);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.zipformer_ctc.model, 248);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.canary.encoder, 256);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.canary.decoder, 264);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.canary.src_lang, 272);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.canary.tgt_lang, 280);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.canary.use_pnc, 288);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.wenet_ctc.model, 296);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.omnilingual.model, 304);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.medasr.model, 312);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.funasr_nano.encoder_adaptor, 320);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.funasr_nano.llm, 328);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.funasr_nano.embedding, 336);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.funasr_nano.tokenizer, 344);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.funasr_nano.system_prompt, 352);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.funasr_nano.user_prompt, 360);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.funasr_nano.max_new_tokens, 368);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.funasr_nano.temperature, 372);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.funasr_nano.top_p, 376);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.funasr_nano.seed, 380);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.funasr_nano.language, 384);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.funasr_nano.itn, 392);
// 400 and not 396: itn ends at 396, and a pointer needs a multiple of 8.
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.funasr_nano.hotwords, 400);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.fire_red_asr_ctc.model, 408);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.qwen3_asr.conv_frontend, 416);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.qwen3_asr.encoder, 424);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.qwen3_asr.decoder, 432);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.qwen3_asr.tokenizer, 440);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.qwen3_asr.max_total_len, 448);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.qwen3_asr.max_new_tokens, 452);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.qwen3_asr.temperature, 456);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.qwen3_asr.top_p, 460);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.qwen3_asr.seed, 464);
// The fifth number ends at 468, so 4 bytes of padding come before this pointer.
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.qwen3_asr.hotwords, 472);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.cohere_transcribe.encoder, 480);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.cohere_transcribe.decoder, 488);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.cohere_transcribe.language, 496);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.cohere_transcribe.use_punct, 504);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, model_config.cohere_transcribe.use_itn, 508);
// The model config ends here: 8 + 504 = 512.
PV_PIN(SherpaOnnxOfflineRecognizerConfig, lm_config.model, 512);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, lm_config.scale, 520);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, decoding_method, 528);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, max_active_paths, 536);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, hotwords_file, 544);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, hotwords_score, 552);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, rule_fsts, 560);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, rule_fars, 568);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, blank_penalty, 576);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, hr.dict_dir, 584);
PV_PIN(SherpaOnnxOfflineRecognizerConfig, hr.lexicon, 592);
// The last pointer ends at 608, which matches the size asserted above.
PV_PIN(SherpaOnnxOfflineRecognizerConfig, hr.rule_fsts, 600);

// The online config has its own set of numbers. The two families agree only up to the transducer
// paths and part at offset 32.
static_assert(sizeof(SherpaOnnxOnlineRecognizerConfig) == 272);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, feat_config.sample_rate, 0);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, feat_config.feature_dim, 4);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.transducer.encoder, 8);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.transducer.decoder, 16);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.transducer.joiner, 24);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.paraformer.encoder, 32);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.paraformer.decoder, 40);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.zipformer2_ctc.model, 48);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.tokens, 56);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.num_threads, 64);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.provider, 72);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.debug, 80);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.model_type, 88);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.modeling_unit, 96);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.bpe_vocab, 104);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.tokens_buf, 112);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.tokens_buf_size, 120);
// tokens_buf_size ends at 124, and the padding after it brings this pointer to 128.
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.nemo_ctc.model, 128);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, model_config.t_one_ctc.model, 136);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, decoding_method, 144);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, max_active_paths, 152);
// Directly after max_active_paths: from 152 to 172 five 4-byte fields lie without a gap, and only
// then does padding lead to hotwords_file at 176.
PV_PIN(SherpaOnnxOnlineRecognizerConfig, enable_endpoint, 156);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, rule1_min_trailing_silence, 160);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, rule2_min_trailing_silence, 164);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, rule3_min_utterance_length, 168);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, hotwords_file, 176);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, hotwords_score, 184);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, ctc_fst_decoder_config.graph, 192);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, ctc_fst_decoder_config.max_active, 200);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, rule_fsts, 208);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, rule_fars, 216);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, blank_penalty, 224);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, hotwords_buf, 232);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, hotwords_buf_size, 240);
// The 4-byte size before it ends at 244, so the last record starts at 248 and, with 24 bytes, ends
// at 272.
PV_PIN(SherpaOnnxOnlineRecognizerConfig, hr.dict_dir, 248);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, hr.lexicon, 256);
PV_PIN(SherpaOnnxOnlineRecognizerConfig, hr.rule_fsts, 264);

#undef PV_PIN

}  // namespace parlow
