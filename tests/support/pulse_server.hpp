#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "support/background_process.hpp"
#include "support/desktop_servers.hpp"
#include "support/support.hpp"

namespace parlow::test {

// A private PulseAudio server for one test process, reached only through its own
// socket: pulseaudio, or PipeWire's PulseAudio service where the machine has
// that instead. Its microphones are pipe sources fed in real time with a 440 Hz sine
// of amplitude 0.5: "Parlow Test Microphone" (16-bit stereo, 48 kHz, the
// default) and "Parlow Test Float Microphone" (float mono, 44.1 kHz). Sound
// goes to a null sink, "Parlow Test Speaker". It needs no sound card and runs
// as root too. Throws when the server cannot be started.
class PulseServer {
  public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // The variables that point a client at this server and nowhere else.
    std::vector<std::pair<std::string, std::optional<std::string>>> client_env() const;

    // Runs pactl against this server; throws on failure, gives its output.
    std::string pactl(const std::vector<std::string>& args) const;

    // Loads a module and gives its index.
    std::string load_module(const std::string& name, const std::vector<std::string>& args) const;
    void unload_module(const std::string& index) const;

    // The index of the module that made the named source.
    std::string source_module(const std::string& source_name) const;

    // Ends the server now (a client then sees it vanish).
    void stop();

  private:
    EnvChanges server_env() const;
    void start_server(const std::string& name, std::vector<std::string> argv, EnvChanges env);
    void start_pulseaudio();
    void start_pipewire();
    void wait_until_serving();
    std::string server_logs() const;

    // Declared first, so that the servers and the feeders end before it goes,
    // a failed start included; the bus outlives the servers on it.
    TempDir root_;
    std::unique_ptr<DbusSession> bus_;
    std::vector<std::pair<std::string, BackgroundProcess>> servers_;  // in start order
    std::vector<std::jthread> feeders_;
};

}  // namespace parlow::test
