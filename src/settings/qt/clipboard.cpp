/*
 * Trims line breaks off the end of a text and gives the rest to Qt's clipboard, or returns an
 * error when there is none.
 */
#include "settings/qt/clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace parlow::settings {

// Only the view shrinks, so the result points into the caller's buffer; a text of nothing but line
// breaks gives an empty view.
std::string_view without_trailing_line_breaks(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

Result<void> set_clipboard_text(std::string_view text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return fail(Error("the desktop offers no clipboard").context("set clipboard text"));
    }
    std::string_view kept = without_trailing_line_breaks(text);
    clipboard->setText(QString::fromUtf8(kept.data(), static_cast<qsizetype>(kept.size())));
    return {};
}

}  // namespace parlow::settings
