#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace parlow {

// Messages to the daemon's main thread, the only way other threads reach it.
struct Toggle {};
struct ToggleStream {};
struct Quit {};

// Result of a batch decode.
struct Transcript {
    float decode_ms = 0;
    uint64_t generation = 0;
    std::string text;
};

// Result of a streaming phrase decode.
struct StreamText {
    bool final = false;
    uint64_t generation = 0;
    std::string text;
};

struct DecodeFailed {
    std::string error;
};

// config.toml may have changed: the next quiet pass reads its stamp.
struct ConfigChanged {};

// The clipboard took the kept transcripts of this offer.
struct ClipboardTook {
    uint64_t offer = 0;
};

// The user's saved text of this restore is back on the clipboard, or their
// newer text there made it moot.
struct ClipboardRestored {
    uint64_t restore = 0;
};

// The desktop answered whether the paste tool may type: a paste waiting
// for that goes ahead (or fails with the answer).
struct PasteReady {};

using DaemonEvent = std::variant<Toggle, ToggleStream, Quit, Transcript, StreamText, DecodeFailed,
                                 ConfigChanged, ClipboardTook, ClipboardRestored, PasteReady>;

}  // namespace parlow
