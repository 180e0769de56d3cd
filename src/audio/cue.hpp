#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"

namespace parlow {

// The short tones that tell the user a recording started, stopped or finished.
enum class CueKind { Start, Stop, Done };

inline constexpr uint32_t kCueRate = 48000;

// "start", "stop" or "done".
std::string_view cue_name(CueKind cue);

// The tone at kCueRate: a sine with 5 ms linear fades, peak 0.12.
std::vector<float> cue_samples(CueKind cue);

// Where a cue is cached: "cue-" + name + ".wav" in `data_dir`.
fs::path cue_path(const fs::path& data_dir, CueKind cue);

// Sound output for cues. Shared by every cue thread, so it must be thread-safe.
class CuePlayer {
  public:
    virtual ~CuePlayer() = default;

    // Starts playing mono samples and returns without waiting for the sound to
    // end; it copies what it keeps. A cue still sounding is cut off.
    virtual Result<void> play(std::span<const float> samples, uint32_t rate) = 0;
};

// The player of a machine without sound output: every cue fails in words.
class SilentCuePlayer final : public CuePlayer {
  public:
    Result<void> play(std::span<const float> samples, uint32_t rate) override;
};

// The process's cue player; a SilentCuePlayer until another is installed.
std::shared_ptr<CuePlayer> cue_player();
void set_cue_player(std::shared_ptr<CuePlayer> player);

// Does a cue's whole work on the calling thread: finds or creates its cached
// file in `data_dir` and plays it. The error is the text after "cue: ".
Result<void> play_cue_in(const fs::path& data_dir, CueKind cue, CuePlayer& player);

// Plays a cue on a thread of its own and returns at once; problems go to
// standard error as one "cue: " line and never reach the caller.
void play_cue(CueKind cue);

}  // namespace parlow
