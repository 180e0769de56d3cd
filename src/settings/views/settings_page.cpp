/*
 * Builds the settings page from the current state and works out the short texts it shows, such as
 * the selected seconds label, the model line and the release site line. view_settings_page writes
 * nothing back: switches, fields, lists and buttons send messages. A pick list reports the
 * position of the choice, which a callback turns into a label, a device name or an enum value, so
 * the order of the options is part of the contract. A problem takes the place of the usual
 * caption, as with a hotkey that cannot be used or an update check that failed.
 */
#include "settings/core/release_check.hpp"
#include "settings/core/update.hpp"
#include "settings/views/views.hpp"

namespace parlow::settings {
namespace {

Element heading(std::string text, const UiColors& colors) {
    return el::Text{.content = std::move(text), .size = 11, .color = colors.muted};
}

Element caption(std::string text, Color color) {
    return el::Text{.content = std::move(text), .size = 12, .color = color};
}

// on_select receives the position of the choice in options, so the caller must turn it back into a
// value with the same list in the same order.
Element pick(std::vector<std::string> options, std::string selected,
             std::function<Message(size_t)> on_select, const UiColors& colors) {
    return el::PickList{.options = std::move(options),
                        .selected = std::move(selected),
                        .on_select = std::move(on_select),
                        .open_background = colors.raised,
                        .open_border = colors.border};
}

// A list of seconds labels whose choice sends the label itself.
template <class Make>
Element seconds_row(std::string label, std::vector<std::string> labels, float value,
                    std::string_view fallback, Make make, const UiColors& colors) {
    // The stored number is matched to a label first, because the list shows strings and knows
    // nothing of seconds.
    std::string selected = selected_seconds(labels, value, fallback);
    // The callback owns a copy of the labels, since the parameter ends with this call. Should an
    // index lie outside the list, at() throws instead of reading past the end.
    auto on_select = [labels, make](size_t index) -> Message { return make(labels.at(index)); };
    return choice_row(std::move(label), pick(labels, std::move(selected), on_select, colors),
                      colors);
}

// The fixed width keeps the two hotkey fields equally wide, whatever their text.
Element hotkey_field(std::string placeholder, const std::string& value,
                     std::function<Message(std::string)> on_input) {
    return el::TextInput{.value = value,
                         .placeholder = std::move(placeholder),
                         .width = Length::fixed(180),
                         .on_input = std::move(on_input)};
}

// The error replaces the explanation instead of joining it, so there is one caption under the
// field either way.
Element hotkey_caption(const std::optional<std::string>& error, std::string explanation,
                       const UiColors& colors) {
    if (error) {
        return caption("Not a usable chord: " + *error, colors.danger);
    }
    return caption(std::move(explanation), colors.muted);
}

// What holds the dictation chord in this session.
std::string hotkey_hint(std::string_view session) {
    // The comparison is exact. A session name other than these two lower-case ones, an empty one
    // included, gets the last text.
    if (session == "x11") {
        return "The daemon holds this chord system-wide while it runs.";
    }
    if (session == "wayland") {
        return "The daemon asks the desktop for this chord while it runs; where the desktop "
               "offers no global shortcuts, bind parlow-voice toggle in its keyboard settings.";
    }
    return "Without a desktop session nothing holds this chord; bind parlow-voice toggle to a "
           "key instead.";
}

}  // namespace

// Returns the first label whose number equals value, or the fallback when none does. With the
// phrase-chunk labels a stored 2.5 matches nothing, so the list shows "3.0 s"; the stored value
// itself is not changed by that.
std::string selected_seconds(const std::vector<std::string>& labels, float value,
                             std::string_view fallback) {
    for (const std::string& label : labels) {
        // A label that does not parse is skipped. Exact comparison of floats works here because
        // the values offered are whole numbers and halves, which a float holds without rounding.
        if (auto seconds = label_seconds(label); seconds && *seconds == value) {
            return label;
        }
    }
    return std::string(fallback);
}

// Gives the plain status when no download is running, a percentage when the total size is known,
// and an amount in MiB when it is not.
std::string model_line(const State& state) {
    if (!state.download_progress) {
        return "Model: " + state.model_status;
    }
    const DownloadProgress& progress = *state.download_progress;
    // A total of zero counts as unknown, which also keeps the division below from dividing by
    // zero.
    if (progress.total && *progress.total != 0) {
        uint64_t total = *progress.total;
        // The count is held to the total first, so more bytes than announced cannot give over 100.
        // Multiplying before dividing matters in whole numbers: 150 of 400 bytes gives 15000 / 400
        // = 37, while 150 / 400 would already be 0.
        uint64_t percent = std::min(progress.bytes, total) * 100 / total;
        // Stops at 99, so a download whose bytes have all arrived does not read as finished while
        // its progress is still set.
        return "Downloading model -- " + std::to_string(std::min<uint64_t>(percent, 99)) + "%";
    }
    // Rounds down to whole MiB: 5,000,000 bytes show as 4.
    return "Downloading model -- " + std::to_string(progress.bytes / 1'048'576) + " MiB so far";
}

// Lays the groups out in reading order, with a divider closing each group before Updates. Captions
// follow the control they explain.
Element view_settings_page(const State& state, const UiColors& colors) {
    const Config& config = state.config;
    Elements page;
    page.push_back(el::Text{.content = "Speak, and the transcript lands where you were typing.",
                            .size = 13,
                            .color = colors.muted});
    page.push_back(heading("Input", colors));
    // A copy, because the callback below captures the list and must not depend on the state it was
    // drawn from. It also ties the index to the names that were on screen.
    std::vector<std::string> devices = state.devices;
    // When no device is configured, the system default entry is shown as the selected one.
    page.push_back(choice_row(
        "Microphone",
        pick(
            devices, config.device.value_or(std::string(kSystemDefaultDevice)),
            [devices](size_t index) -> Message { return msg::DeviceSelected{devices.at(index)}; },
            colors),
        colors));
    page.push_back(divider(colors));

    page.push_back(heading("Delivery", colors));
    std::vector<std::string> modes;
    // The picked index is cast back to PasteMode below, so this order must be that of the enum's
    // values, counted from zero. A mode added to the enum has to be added here in its place.
    for (PasteMode mode :
         {PasteMode::Auto, PasteMode::Wtype, PasteMode::Ydotool, PasteMode::None}) {
        modes.emplace_back(paste_mode_name(mode));
    }
    page.push_back(choice_row("Paste with",
                              pick(
                                  modes, std::string(paste_mode_name(config.paste)),
                                  [](size_t index) -> Message {
                                      return msg::PasteSelected{static_cast<PasteMode>(index)};
                                  },
                                  colors),
                              colors));
    page.push_back(check_row("Trailing space",
                             "Separate consecutive dictations instead of joining them",
                             config.trailing_space, msg::TrailingSpaceToggled{}, colors));
    page.push_back(divider(colors));

    page.push_back(heading("Activation", colors));
    // Shows the text as typed, held apart from the config, so a half-written chord can stay in the
    // field while the caption below says what is wrong with it.
    page.push_back(field_row("Hotkey",
                             hotkey_field("ctrl+space", state.hotkey_text,
                                          [](std::string text) -> Message {
                                              return msg::HotkeyEdited{std::move(text)};
                                          }),
                             colors));
    page.push_back(hotkey_caption(state.hotkey_error, hotkey_hint(state.session), colors));
    // Has its own text and its own error, so a bad chord here leaves the caption of the first
    // hotkey alone.
    page.push_back(field_row("Streaming hotkey",
                             hotkey_field("ctrl+shift+space", state.stream_hotkey_text,
                                          [](std::string text) -> Message {
                                              return msg::StreamHotkeyEdited{std::move(text)};
                                          }),
                             colors));
    page.push_back(hotkey_caption(
        state.stream_hotkey_error,
        "Streams phrases while you speak instead of waiting for the stop press.", colors));
    // The message carries the label, not a number. The fallback should be one of the labels, as it
    // is in the three lists on this page, so that the list can show it as an entry.
    page.push_back(seconds_row(
        "Phrase chunk", {"1.0 s", "1.5 s", "2.0 s", "3.0 s", "5.0 s"}, config.stream_seconds,
        "3.0 s", [](std::string label) -> Message { return msg::StreamSecondsPicked{label}; },
        colors));
    page.push_back(
        caption("The phrase length used when the word-by-word engine is off or "
                "unavailable. Shorter chunks appear sooner but cut words more often.",
                colors.muted));
    page.push_back(seconds_row(
        "Segment handoff", {"5 s", "8 s", "12 s", "20 s"}, config.stream_segment_seconds, "8 s",
        [](std::string label) -> Message { return msg::SegmentSecondsPicked{label}; }, colors));
    page.push_back(
        caption("Word-by-word mode starts a fresh head after this long without a "
                "pause. The transcribed words stay in the document; this only bounds "
                "the recognizer's context. Shorter is safer, longer keeps more "
                "context.",
                colors.muted));
    page.push_back(check_row("Word-by-word model",
                             "Streaming mode uses the optional 73 MB streaming zipformer model. "
                             "Off keeps everything on Parakeet, which is more accurate and "
                             "multilingual.",
                             config.stream_online, msg::StreamOnlineToggled{}, colors));
    page.push_back(divider(colors));

    page.push_back(heading("Recognition", colors));
    page.push_back(seconds_row(
        "Split long audio", {"10 s", "15 s", "20 s", "30 s"}, config.chunk_seconds, "20 s",
        [](std::string label) -> Message { return msg::ChunkSecondsPicked{label}; }, colors));
    // The idle time is read from the config and merely reported; this page has no control for it.
    page.push_back(
        caption("Parakeet degrades on one long pass, so a recording is cut at "
                "silences into chunks this long. Idle unload after " +
                    std::to_string(config.idle_unload_minutes) + " minutes.",
                colors.muted));
    page.push_back(divider(colors));

    page.push_back(heading("Feedback and privacy", colors));
    page.push_back(check_row("Cue tones",
                             "A rising note when recording starts, a falling one when text is "
                             "delivered",
                             config.tones, msg::TonesToggled{}, colors));
    page.push_back(check_row("Keep history",
                             "Store delivered transcripts on disk, so they can be reviewed here",
                             config.history, msg::HistoryToggled{}, colors));
    page.push_back(caption(model_line(state), colors.muted));
    page.push_back(divider(colors));

    page.push_back(heading("Updates", colors));
    // Held in a variable because its press is conditional: while a check runs on_press stays
    // unset, so a second one cannot be started from here.
    el::Button check = label_button("Check for updates");
    check.padding = Padding::vh(0, 14);
    check.style = style::Soft{};
    if (!state.checking_update) {
        check.on_press = msg::CheckForUpdates{};
    }
    Elements version;
    // The two literals are joined by the compiler, so PARLOW_VERSION must expand to a string
    // literal.
    version.push_back(caption("Parlow Voice " PARLOW_VERSION, colors.muted));
    // The filling space takes up the slack and pushes the button to the right edge; the save row
    // below does the same.
    version.push_back(el::Space{.width = Length::fill()});
    version.push_back(std::move(check));
    page.push_back(
        el::Row{.children = std::move(version), .width = Length::fill(), .center_y = true});
    // One line is shown, the first that applies: a running check, then an error, then a status. A
    // result still in the state is thus hidden during a new check, and the site line appears when
    // there is nothing to report.
    if (state.checking_update) {
        page.push_back(caption("Checking\u2026", colors.muted));
    } else if (state.update_error) {
        page.push_back(caption(*state.update_error, colors.danger));
    } else if (state.update_status) {
        page.push_back(caption(*state.update_status, colors.muted));
    } else {
        page.push_back(caption(release_site_line(), colors.muted));
    }

    // Save carries no data, since the edits have already gone out one by one as messages.
    Elements save_row;
    save_row.push_back(el::Space{.width = Length::fill()});
    save_row.push_back(el::Button{.content = boxed(el::Text{.content = "Save", .wrap = false}),
                                  .padding = Padding::vh(0, 14),
                                  .height = kButtonHeight,
                                  .style = style::Filled{colors.accent, colors.on_accent},
                                  .on_press = msg::Save{}});
    page.push_back(el::Row{.children = std::move(save_row), .width = Length::fill()});
    return el::Column{.children = std::move(page), .spacing = 8, .width = Length::fill()};
}

// Tells the user which host a check would contact, or that there is none when no release site is
// configured.
std::string release_site_line() {
    std::optional<ReleaseSite> site = configured_release_site();
    if (!site) {
        return "No release site is configured, so Voice contacts no one.";
    }
    return "Voice contacts " + std::string(site->host()) + " only when you ask.";
}

}  // namespace parlow::settings
