/*
 * Plays short sine tones as cues on detached threads, caching each tone as a WAV file in the data
 * directory. A request spawns a thread, which resolves the directory, takes the current player,
 * makes the file if it is missing, then reads it back and hands the samples to the player. Threads
 * share the mutex-guarded player slot and the cached files, which are put in place by rename.
 * Failures travel back as results and end as one line on standard error.
 */
#include "audio/cue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "audio/wav.hpp"
#include "config/log.hpp"
#include "config/paths.hpp"
#include "core/thread.hpp"

namespace parlow {
namespace {

struct Tone {
    float angular;  // rad/s
    size_t samples;
};

Tone tone_of(CueKind cue) {
    switch (cue) {
        case CueKind::Start:
            return {5529.203125f, 3360};  // 880 Hz, 70 ms
        case CueKind::Stop:
            return {4142.2529296875f, 2160};  // 659.26 Hz, 45 ms
        case CueKind::Done:
            break;
    }
    return {3690.303466796875f, 4320};  // 587.33 Hz, 90 ms
}

// The mutex guards the pointer alone; playing happens outside it, so a slow player does not block
// an exchange. The pointer is never null.
struct PlayerSlot {
    std::mutex mutex;
    std::shared_ptr<CuePlayer> player = std::make_shared<SilentCuePlayer>();
};

// Immortal: cue threads are detached and may outlive everything else.
PlayerSlot& player_slot() {
    static auto* slot = new PlayerSlot;
    return *slot;
}

// Written under a temporary name and renamed, so a cue thread never plays,
// and never keeps, a file that another one is still writing.
Result<void> write_cue_file(const fs::path& path, CueKind cue) {
    // The temporary file sits beside its target, since rename cannot cross file systems. mkostemp
    // replaces the X's in this string, so later steps use the actual name.
    std::string temporary =
        (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return fail_errno("create " + temporary);
    }
    ::close(fd);
    auto written = write_wav(temporary, cue_samples(cue), kCueRate);
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        // errno is taken here, before the unlink below can overwrite it.
        written = fail(Error::from_errno(errno));
    }
    if (!written) {
        ::unlink(temporary.c_str());
    }
    return written;
}

}  // namespace

std::string_view cue_name(CueKind cue) {
    switch (cue) {
        case CueKind::Start:
            return "start";
        case CueKind::Stop:
            return "stop";
        case CueKind::Done:
            break;
    }
    return "done";
}

std::vector<float> cue_samples(CueKind cue) {
    constexpr size_t kFade = 240;  // 5 ms at 48 kHz
    const Tone tone = tone_of(cue);
    const size_t count = tone.samples;
    const float step = tone.angular / static_cast<float>(kCueRate);
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) {
        float envelope = 1.0f;
        if (i < kFade) {
            envelope = static_cast<float>(i) / static_cast<float>(kFade);
        } else if (i + kFade > count) {
            envelope = static_cast<float>(count - i) / static_cast<float>(kFade);
        }
        out[i] = std::min(1.0f, envelope) * (std::sin(static_cast<float>(i) * step) * 0.12f);
    }
    return out;
}

fs::path cue_path(const fs::path& data_dir, CueKind cue) {
    return data_dir / ("cue-" + std::string(cue_name(cue)) + ".wav");
}

Result<void> SilentCuePlayer::play(std::span<const float>, uint32_t) {
    return fail("no sound output");
}

std::shared_ptr<CuePlayer> cue_player() {
    PlayerSlot& slot = player_slot();
    std::lock_guard lock(slot.mutex);
    // The copied pointer keeps this player alive for its caller even if another is installed
    // meanwhile.
    return slot.player;
}

void set_cue_player(std::shared_ptr<CuePlayer> player) {
    PlayerSlot& slot = player_slot();
    std::lock_guard lock(slot.mutex);
    // Null installs the silent player, so callers may dereference what cue_player() returns
    // without a check.
    slot.player = player ? std::move(player) : std::make_shared<SilentCuePlayer>();
}

Result<void> play_cue_in(const fs::path& data_dir, CueKind cue, CuePlayer& player) {
    PV_TRY(use_private_dir(data_dir));
    const fs::path path = cue_path(data_dir, cue);
    // The tone is made only when its file is missing; an existing one plays as it is.
    std::error_code ec;
    // With ec the check does not throw; a failed lookup counts as missing and leads to a write
    // attempt.
    if (!fs::is_regular_file(path, ec)) {
        if (auto written = write_cue_file(path, cue); !written) {
            return fail(Error(written.error().format_line()).context("write " + display(path)));
        }
    }
    // The lambda gathers read and playback failures in one result, so both get the same context
    // below.
    auto played = [&]() -> Result<void> {
        WavClip clip = PV_TRY(read_wav(path));
        return player.play(clip.samples, clip.format.sample_rate);
    }();
    if (!played) {
        return fail(Error(played.error().format_line()).context("could not play " + display(path)));
    }
    return {};
}

void play_cue(CueKind cue) {
    auto report = [](const Error& error) {
        std::string line = "cue: " + error.format_line() + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
    };
    // Captures are by value because the detached thread can outlive this call.
    auto thread = spawn_thread("cue", [cue, report] {
        auto dir = data_dir(DataScope::Local);
        if (!dir) {
            report(dir.error());
            return;
        }
        std::shared_ptr<CuePlayer> player = cue_player();
        if (auto played = play_cue_in(*dir, cue, *player); !played) {
            report(played.error());
        }
    });
    if (!thread) {
        report(thread.error());
        return;
    }
    thread->detach();
}

}  // namespace parlow
