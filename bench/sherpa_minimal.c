/* The least a program can do to transcribe a WAV file with the recogniser
 * runtime: load it, create the batch recogniser, decode the samples in one
 * stream per run. The yardstick for what parlow-voice transcribe adds.
 *
 * sherpa_minimal LIBRARY MODEL_DIR CLIP.wav|pulse RUNS [idle]
 * CLIP.wav: 16-bit PCM with a 44-byte header, any rate and channel count;
 * the channels are averaged and the runtime resamples. `pulse` records one
 * second from the sound server's default input instead, as the least a
 * program can do (libpulse's simple interface, opened only then and closed
 * once it has the samples). Prints the text of the last run and, on standard error, the
 * decode time of each run. With `idle` it then keeps the recogniser loaded
 * and sleeps until it is killed: the yardstick for a daemon's resident
 * memory after a dictation. */

#include <dlfcn.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Transcribes through function pointers taken from a library opened at run time, so no recogniser
   or sound-server function is called by its linked name. main binds the entry points, writes the
   configuration as raw bytes, and gets mono float samples from either read_clip or record_second.
   Each run then creates a stream, feeds it, decodes, copies the text and destroys the stream,
   while the recogniser is shared by all runs. dlsym checks no types, so these typedefs must agree
   with the library's C signatures. */
typedef const void* (*create_recognizer_fn)(const void* config);
typedef void (*destroy_fn)(const void* object);
typedef const void* (*create_stream_fn)(const void* recognizer);
typedef void (*accept_fn)(const void* stream, int32_t rate, const float* samples, int32_t n);
typedef void (*decode_fn)(const void* recognizer, const void* stream);
typedef const char* const* (*result_fn)(const void* stream);

/* Exits rather than returning NULL, so callers can cast the result and call it without a check. */
static void* bind(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == NULL) {
        fprintf(stderr, "sherpa_minimal: resolve %s: %s\n", name, dlerror());
        exit(1);
    }
    return symbol;
}

/* Copies bytes in host order, which needs no alignment of the byte array. Nothing checks the
   bounds: offset plus four must stay within the record. */
static void put_i32(unsigned char* config, size_t offset, int32_t value) {
    memcpy(config + offset, &value, sizeof value);
}

/* Stores the pointer itself, not the characters, so the string must still be alive when the
   recogniser is created. */
static void put_text(unsigned char* config, size_t offset, const char* value) {
    memcpy(config + offset, &value, sizeof value);
}

/* The two extra bytes are for the slash and the terminating NUL: "m" and "tokens.txt" need 1 + 10
   + 2 = 13. The caller owns the result. */
static char* joined(const char* dir, const char* name) {
    char* path = malloc(strlen(dir) + strlen(name) + 2);
    sprintf(path, "%s/%s", dir, name);
    return path;
}

/* Takes the number of samples from the file's length, not from the header, so only samples may
   follow the first 44 bytes. The caller owns the returned buffer. */
static float* read_clip(const char* path, int32_t* count, int32_t* rate) {
    FILE* file = fopen(path, "rb");
    unsigned char header[44];
    /* The seek to the end belongs to this check because ftell below reads the file's size from
       that position. */
    if (file == NULL || fread(header, 1, sizeof header, file) != sizeof header ||
        fseek(file, 0, SEEK_END) != 0) {
        fprintf(stderr, "sherpa_minimal: cannot read %s\n", path);
        exit(1);
    }
    uint16_t channels;
    uint32_t frame_rate;
    /* A canonical WAV header has the channel count at byte 22 and the sample rate at byte 24, both
       little-endian, so the copies suit a little-endian host. */
    memcpy(&channels, header + 22, sizeof channels);
    memcpy(&frame_rate, header + 24, sizeof frame_rate);
    long size = ftell(file);
    /* A stereo file of 8044 bytes gives 4000 values and 2000 frames. The divisions drop an odd
       last byte and an incomplete last frame. */
    long values = (size - 44) / 2;
    long frames = values / channels;
    int16_t* pcm = malloc((size_t)values * sizeof *pcm);
    float* samples = malloc((size_t)frames * sizeof *samples);
    fseek(file, 44, SEEK_SET);
    if (fread(pcm, sizeof *pcm, (size_t)values, file) != (size_t)values) {
        fprintf(stderr, "sherpa_minimal: short read of %s\n", path);
        exit(1);
    }
    fclose(file);
    for (long i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (uint16_t c = 0; c < channels; ++c) {
            sum += (float)pcm[i * channels + c];
        }
        /* One division both averages the channels and scales to the range -1 to 1: stereo values
           16384 and 0 give 16384 / 65536 = 0.25. */
        samples[i] = sum / (32768.0f * (float)channels);
    }
    free(pcm);
    *count = (int32_t)frames;
    *rate = (int32_t)frame_rate;
    return samples;
}

/* These repeat the signatures of libpulse's simple interface, for the pointers that record_second
   looks up by name. */
typedef pa_simple* (*simple_new_fn)(const char*, const char*, pa_stream_direction_t, const char*,
                                    const char*, const pa_sample_spec*, const pa_channel_map*,
                                    const pa_buffer_attr*, int*);
typedef int (*simple_read_fn)(pa_simple*, void*, size_t, int*);
typedef void (*simple_free_fn)(pa_simple*);
typedef const char* (*strerror_fn)(int);

/* Gives the same kind of result as read_clip: a malloc'd mono buffer owned by the caller, with its
   frame count and rate. Any failure ends the program. */
static float* record_second(int32_t* count, int32_t* rate) {
    void* pulse = dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL);
    if (pulse == NULL) {
        fprintf(stderr, "sherpa_minimal: %s\n", dlerror());
        exit(1);
    }
    simple_new_fn simple_new = (simple_new_fn)bind(pulse, "pa_simple_new");
    simple_read_fn simple_read = (simple_read_fn)bind(pulse, "pa_simple_read");
    simple_free_fn simple_free = (simple_free_fn)bind(pulse, "pa_simple_free");
    strerror_fn describe = (strerror_fn)bind(pulse, "pa_strerror");
    /* Native-endian mono floats are what the recogniser is fed, so the recording needs no
       conversion afterwards. */
    const pa_sample_spec format = {PA_SAMPLE_FLOAT32NE, 48000, 1};
    int error = 0;
    pa_simple* server = simple_new(NULL, "sherpa_minimal", PA_STREAM_RECORD, NULL, "record",
                                   &format, NULL, NULL, &error);
    if (server == NULL) {
        fprintf(stderr, "sherpa_minimal: connect to the sound server: %s\n", describe(error));
        exit(1);
    }
    float* samples = malloc(format.rate * sizeof *samples);
    /* The length is in bytes, 48000 * 4 = 192000, and the call blocks until all of them have
       arrived. */
    if (simple_read(server, samples, format.rate * sizeof *samples, &error) < 0) {
        fprintf(stderr, "sherpa_minimal: record: %s\n", describe(error));
        exit(1);
    }
    simple_free(server);
    *count = (int32_t)format.rate;
    *rate = (int32_t)format.rate;
    return samples;
}

/* Seconds on the monotonic clock, so setting the system time does not distort a run's duration. */
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    /* A sixth argument other than "idle" leaves this 0, and the check below then prints the usage. */
    int idle = argc == 6 && strcmp(argv[5], "idle") == 0;
    if (argc != 5 && !idle) {
        fprintf(stderr, "usage: sherpa_minimal LIBRARY MODEL_DIR CLIP.wav|pulse RUNS [idle]\n");
        return 2;
    }
    /* RTLD_NOW resolves the library's functions while loading, so an unresolved one fails here and
       not inside a timed run. */
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "sherpa_minimal: %s\n", dlerror());
        return 1;
    }
    create_recognizer_fn create_recognizer =
        (create_recognizer_fn)bind(library, "SherpaOnnxCreateOfflineRecognizer");
    destroy_fn destroy_recognizer = (destroy_fn)bind(library, "SherpaOnnxDestroyOfflineRecognizer");
    create_stream_fn create_stream =
        (create_stream_fn)bind(library, "SherpaOnnxCreateOfflineStream");
    destroy_fn destroy_stream = (destroy_fn)bind(library, "SherpaOnnxDestroyOfflineStream");
    accept_fn accept = (accept_fn)bind(library, "SherpaOnnxAcceptWaveformOffline");
    decode_fn decode = (decode_fn)bind(library, "SherpaOnnxDecodeOfflineStream");
    result_fn get_result = (result_fn)bind(library, "SherpaOnnxGetOfflineStreamResult");
    destroy_fn destroy_result =
        (destroy_fn)bind(library, "SherpaOnnxDestroyOfflineRecognizerResult");

    /* The offline configuration record of the 1.13.4 runtime: 608 bytes. */
    unsigned char config[608] = {0};
    /* The byte offsets stand in for named fields and assume 8-byte pointers, so they hold only for
       this record layout. Whatever is not written here stays zero from the initialiser. */
    put_i32(config, 0, 16000);
    put_i32(config, 4, 80);
    put_text(config, 8, joined(argv[2], "encoder.int8.onnx"));
    put_text(config, 16, joined(argv[2], "decoder.int8.onnx"));
    put_text(config, 24, joined(argv[2], "joiner.int8.onnx"));
    put_text(config, 104, joined(argv[2], "tokens.txt"));
    put_i32(config, 112, 4);
    put_text(config, 120, "cpu");
    put_text(config, 128, "nemo_transducer");
    put_text(config, 136, "cjkchar");
    put_text(config, 144, "");
    put_text(config, 528, "greedy_search");
    put_i32(config, 536, 4);

    const void* recognizer = create_recognizer(config);
    if (recognizer == NULL) {
        fprintf(stderr, "sherpa_minimal: no recognizer for %s\n", argv[2]);
        return 1;
    }
    int32_t count = 0;
    int32_t rate = 0;
    /* The samples are fetched once, after the recogniser exists, so neither loading the model nor
       recording counts in the times below, and a recording starts only when the model is ready. */
    float* samples = strcmp(argv[3], "pulse") == 0 ? record_second(&count, &rate)
                                                   : read_clip(argv[3], &count, &rate);
    /* Text that is not a number gives 0: no run takes place and an empty line is printed. */
    int runs = atoi(argv[4]);
    char* text = NULL;
    for (int run = 0; run < runs; ++run) {
        /* The time covers the stream's whole life, including copying the text and destroying the
           result, but not the recogniser's creation. */
        double start = now();
        const void* stream = create_stream(recognizer);
        accept(stream, rate, samples, count);
        decode(recognizer, stream);
        /* Reading the result as a pointer to a string pointer relies on the text being the
           record's first member. */
        const char* const* result = get_result(stream);
        free(text);
        /* The copy has to be made before destroy_result, which releases the string. A missing
           result or text becomes an empty string. */
        text = strdup(result != NULL && *result != NULL ? *result : "");
        destroy_result(result);
        destroy_stream(stream);
        fprintf(stderr, "run %d %.6f\n", run, now() - start);
    }
    printf("%s\n", text != NULL ? text : "");
    if (idle) {
        /* The samples are released so that they do not count in the memory being measured. The
           flush is needed because a killed process does not write out its buffered output. */
        free(samples);
        fflush(stdout);
        /* pause returns after a handled signal, hence the loop. */
        for (;;) {
            pause();
        }
    }
    /* The recogniser goes first, since the code that destroys it lives in the library closed next. */
    destroy_recognizer(recognizer);
    dlclose(library);
    return 0;
}
