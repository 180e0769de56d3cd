#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/background_process.hpp"
#include "support/desktop_servers.hpp"

// Real windows on the test's sway that show what reached them: foot running
// a raw reader and a Qt text field. Each takes the keyboard focus
// as it opens, as sway gives it.
namespace parlow::test {

class WaylandTarget {
  public:
    enum class Kind { Foot, Qt };
    // Opens the window and waits until sway says it has the focus; nothing
    // (and a message) when it cannot.
    static std::unique_ptr<WaylandTarget> open(const SwayServer& sway, Kind kind);

    // What the sway tree calls it: "foot", "qt_text_field".
    const std::string& app_id() const { return app_id_; }
    // The bytes a terminal got, or a text field's text now.
    std::string text() const;
    // Gives the window the focus again.
    bool focus() const;

  private:
    WaylandTarget() = default;
    Kind kind_ = Kind::Foot;
    const SwayServer* sway_ = nullptr;
    TempDir dir_;
    std::string app_id_;
    BackgroundProcess process_;
};

// The focused window's app_id in sway's tree, "" for none.
std::string sway_focused_app(const SwayServer& sway);

// The client environment of the test's sway for a tool run by root.
EnvChanges sway_client_env(const SwayServer& sway);

}  // namespace parlow::test
