#include "daemon/startup.hpp"

#include <fmt/format.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "config/config.hpp"
#include "config/log.hpp"
#include "config/paths.hpp"
#include "core/socket.hpp"
#include "core/thread.hpp"
#include "core/utf8.hpp"
#include "daemon/config_watch.hpp"
#include "daemon/download_worker.hpp"
#include "daemon/entry.hpp"
#include "daemon/hotkey.hpp"
#include "daemon/listener.hpp"
#include "daemon/loop.hpp"
#include "daemon/notices.hpp"
#include "daemon/overlay.hpp"
#include "daemon/say.hpp"
#include "daemon/stops.hpp"
#include "daemon/tray.hpp"
#include "platform/sound.hpp"
#include "protocol/client.hpp"
#include "protocol/endpoint.hpp"
#include "protocol/history.hpp"
#include "transcript/chord.hpp"

namespace parlow {
namespace {

constexpr int kListenBacklog = 128;
constexpr std::chrono::milliseconds kOtherDaemonConnectTimeout{300};

// A port whose listening socket is another user's is not our daemon: no
// token goes to it, and this daemon takes the endpoint over.
bool held_by_another_user(uint16_t port) {
    auto owner = listener_uid(port);
    return owner && *owner != geteuid();
}

// The daemon of an endpoint file we find counts as running unless its port
// refuses the connection (or connecting times out) or answers as another
// program. A daemon that keeps silent, because the file's token is not its
// own or all its connections are busy, still holds the endpoint.
Result<void> refuse_second_daemon(const fs::path& endpoint_file) {
    auto endpoint = read_endpoint();
    if (!endpoint || held_by_another_user(endpoint->port)) {
        return {};
    }
    std::string where = "127.0.0.1:" + std::to_string(endpoint->port);
    auto line =
        exchange_line(endpoint->port, "status", endpoint->token, kOtherDaemonConnectTimeout);
    if (!line && is_unreachable(line.error())) {
        return {};
    }
    if (!line || line->empty()) {
        return fail("another daemon may be running on " + where +
                    ": it took the connection but did not answer; if none is running, remove " +
                    display(endpoint_file));
    }
    std::optional<Reply> reply;
    if (is_valid_utf8(*line)) {
        if (auto parsed = parse_reply(*line)) {
            reply = std::move(*parsed);
        }
    }
    if (reply && reply->app == kAppName) {
        return fail("another daemon is already listening on " + where);
    }
    return {};
}

// Idle connections each hold a descriptor; the soft limit may be far below
// what the system allows this user.
void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

Chord chord_or(std::string_view text, std::string_view label, std::string_view fallback) {
    auto chord = parse_chord(text);
    if (chord) {
        return *chord;
    }
    say_and_log(std::string(label) + ": " + chord.error().format_line() + "; falling back to " +
                std::string(fallback));
    return *parse_chord(fallback);
}

// Threads run for the life of the process; nobody waits for them.
Result<void> start(std::string name, std::function<void()> body) {
    std::string context = "start the " + name + " thread";
    std::jthread thread =
        PV_TRY(with_context(spawn_thread(std::move(name), std::move(body)), context));
    thread.detach();
    return {};
}

std::optional<std::string> fake_model_text() {
    auto value = prefixed_env("FAKE_MODEL");
    if (!value || value->empty() || !is_valid_utf8(*value)) {
        return std::nullopt;
    }
    return value;
}

// The configuration the daemon starts with: the file's, or the defaults
// with the reason the file was not read.
struct StartupConfig {
    Config config;
    fs::path path;
    ConfigStamp stamp;
    std::optional<std::string> error;
};

Result<StartupConfig> read_startup_config() {
    StartupConfig startup;
    startup.path = PV_TRY(config_path());
    if (auto read = read_config(startup.path)) {
        startup.config = std::move(*read);
    } else {
        std::string message = "config not read; using the defaults: " + read.error().format_line();
        say_and_record(message);
        startup.config = default_config();
        startup.error = message;
    }
    startup.stamp = take_config_stamp(startup.path);
    return startup;
}

// What is wrong with the batch model, said and recorded; nothing when it is
// usable or not checked.
std::optional<std::string> check_startup_model(const fs::path& model_dir) {
    if (model_dir.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> problem =
        model_problem(model_dir, check_batch_model(model_dir, false));
    if (problem) {
        say_and_record("model: " + *problem);
    }
    return problem;
}

// The listening socket and the token the endpoint file names.
struct ClaimedEndpoint {
    UniqueFd listening;
    std::string token;
};

// Refuses to run beside another daemon, then listens and writes the endpoint file.
Result<ClaimedEndpoint> claim_endpoint() {
    fs::path endpoint_file = PV_TRY(endpoint_file_path());
    fs::path data = endpoint_file.parent_path();
    PV_TRY(use_private_dir(data));
    // Left readable by an older release or by hand, transcripts stay readable
    // until they are next written; close them now.
    for (const fs::path& file : {endpoint_file, data / kHistoryFile, data / kLogName}) {
        tighten_private_file(file);
    }
    PV_TRY(refuse_second_daemon(endpoint_file));
    ClaimedEndpoint claimed;
    claimed.listening =
        PV_TRY(with_context(listen_loopback(kListenBacklog), "bind the loopback listener"));
    uint16_t port =
        PV_TRY(with_context(local_port(claimed.listening.get()), "read the listener's port"));
    claimed.token = PV_TRY(with_context(make_token(), "make the daemon's token"));
    PV_TRY(write_endpoint(endpoint_file, Endpoint{port, claimed.token}));
    return claimed;
}

// The tray icon, the overlay and the hotkeys, each on a thread of its own
// whose source `stops` ends.
Result<void> start_desktop_threads(const std::shared_ptr<platform::Desktop>& desktop,
                                   const Config& config, const Sender<DaemonEvent>& events,
                                   const SharedStatus& status,
                                   const std::shared_ptr<StopHandles>& stops) {
    auto tip = std::make_shared<TrayTip>();
    PV_TRY(start("tray",
                 [desktop, events, tip, stops] { tray_thread(*desktop, events, *tip, *stops); }));
    PV_TRY(
        start("overlay", [desktop, status, stops] { overlay_thread(*desktop, status, *stops); }));
    Chord dictation = chord_or(config.hotkey, "hotkey", "ctrl+space");
    Chord streaming = chord_or(config.stream_hotkey, "stream hotkey", "ctrl+shift+space");
    return start("hotkey", [desktop, dictation, streaming, events, status, tip, stops] {
        hotkey_thread(*desktop, dictation, streaming, events, status, *tip, *stops);
    });
}

// Fetches a missing model in the background; without that thread the user
// is told there is no model.
void start_model_download(const fs::path& model_dir, const std::string& problem,
                          const SharedStatus& status, bool fake) {
    auto download = start("model-download", [model_dir, problem, status, fake] {
        model_download_worker(model_dir, problem, status, fake);
    });
    if (!download) {
        say_and_record("model: could not start the download thread: " +
                       download.error().chain().back());
        if (!fake) {
            log_and_notify("Parlow Voice has no model", problem);
        }
    }
}

Result<void> start_listener(UniqueFd listening, std::string token, const SharedStatus& status,
                            const Sender<DaemonEvent>& events) {
    auto shared_listening = std::make_shared<UniqueFd>(std::move(listening));
    return start("listener", [shared_listening, token = std::move(token), status, events] {
        listener_thread(std::move(*shared_listening), token, status, events);
    });
}

}  // namespace

// The watch that tells the main loop of changes to config.toml; without one
// the loop looks at the file on every quiet pass.
bool start_config_watch(const fs::path& path, const Sender<DaemonEvent>& events,
                        const std::shared_ptr<StopHandles>& stops) {
    auto watch = FileWatch::open(path);
    if (watch) {
        auto shared = std::make_shared<FileWatch>(std::move(*watch));
        auto started = start("config-watch", [shared, events, stops] {
            config_watch_thread(std::move(*shared), events, *stops);
        });
        if (started) {
            return true;
        }
        watch = std::unexpected(std::move(started.error()));
    }
    write_error_log("config watch: " + watch.error().format_line() +
                    "; looking at config.toml every 100 ms");
    return false;
}

int32_t decoder_thread_count(int32_t configured) {
    return std::clamp(configured, 1, 16);
}

std::optional<std::string> model_problem(const fs::path& model_dir,
                                         const Result<std::vector<FileCheck>>& check) {
    if (!check) {
        return check.error().format_line();
    }
    std::string missing;
    for (const auto& file : *check) {
        if (file.status != FileStatus::Present) {
            missing += (missing.empty() ? "" : ", ") + file.name;
        }
    }
    if (missing.empty()) {
        return std::nullopt;
    }
    return "no usable model in " + display(model_dir) + " (missing " + missing +
           "); run `parlow-voice model download`";
}

Result<std::string> make_token() {
    uint64_t secret = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&secret);
    size_t got = 0;
    while (got < sizeof secret) {
        ssize_t n = getrandom(bytes + got, sizeof secret - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail_errno("read the system's random generator");
        }
        got += static_cast<size_t>(n);
    }
    return fmt::format("{:016x}{:016x}", secret, static_cast<uint64_t>(getpid()));
}

Result<void> run_daemon(const fs::path& model_dir) {
    StartupConfig startup = PV_TRY(read_startup_config());
    std::optional<std::string> problem = check_startup_model(model_dir);
    ClaimedEndpoint endpoint = PV_TRY(claim_endpoint());

    DaemonStatus initial;
    initial.paste = std::string(paste_mode_name(startup.config.paste));
    initial.config_error = startup.error;
    initial.last_error = problem;
    auto status = std::make_shared<StatusCell>(std::move(initial));
    auto [events, event_receiver] = make_channel<DaemonEvent>();
    auto [jobs, job_receiver] = make_channel<DecodeJob>();
    auto generation = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<platform::Desktop> desktop = platform::open_desktop();
    publish_notifier(desktop->notifier());
    // The test switches, read once for the whole run.
    platform::Sound sound = platform::open_sound();
    const bool fake = fake_delivery();
    // Cues sound through the session's sound server, on threads of their own.
    set_cue_player(sound.cue_player);
    // The desktop threads' sources, stopped when the main loop ends.
    auto stops = std::make_shared<StopHandles>();

    PV_TRY(start_desktop_threads(desktop, startup.config, events, status, stops));
    if (problem) {
        start_model_download(model_dir, *problem, status, fake);
    }
    DecoderOptions decoder{model_dir, decoder_thread_count(startup.config.threads), generation,
                           fake_model_text()};
    auto decoder_thread = PV_TRY(
        with_context(start_decoder_thread(std::move(job_receiver), events, std::move(decoder)),
                     "start the decoder thread"));
    decoder_thread.detach();
    raise_descriptor_limit();
    PV_TRY(
        start_listener(std::move(endpoint.listening), std::move(endpoint.token), status, events));

    DaemonState state;
    state.config_watched = start_config_watch(startup.path, events, stops);
    state.config = std::move(startup.config);
    state.rules = PreparedRules(state.config);
    state.config_path = std::move(startup.path);
    state.config_stamp = startup.stamp;
    state.job_sender = std::move(jobs);
    state.status = status;
    state.generation = generation;
    state.desktop = desktop;
    state.sound = std::move(sound);
    state.last_activity = DaemonClock::now();
    state.capture_started = DaemonClock::now();
    state.fake_delivery = fake;
    state.events = events;
    state.clipboard_retry = PV_TRY(ClipboardRetry::start(desktop, events));
    run_main_loop(state, event_receiver);
    // The clipboard is ours alone again once a try under way has ended.
    state.clipboard_retry.reset();
    // What we put on the clipboard outlives us where a clipboard manager runs.
    if (state.kept.last_text && !fake) {
        state.desktop->clipboard().hand_over();
    }
    stops->stop_all();
    return {};
}

}  // namespace parlow
