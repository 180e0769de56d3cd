/*
 * Drives a real settings window from tests and finds its widgets by what they show. Opening and
 * sending messages both end in settle, so a lookup that follows sees the updated widgets. The
 * lookups walk the visible widget tree in reading order, which gives "first" and "nth" a meaning,
 * and return null or an empty list when nothing matches. The pointers they return belong to the
 * window and end with it.
 */
#include "settings/qt/window_fixture.hpp"

#include <QDir>
#include <cmath>

#include "settings/qt/clipboard.hpp"

namespace parlow::settings::test_window {
namespace {

// Depth-first walk with an explicit stack; the root itself is a candidate too. Hidden widgets are
// left out, and so is what they contain, since a child of a hidden parent is not visible either.
template <class W>
std::vector<W*> in_tree_order(QWidget* root) {
    std::vector<W*> found;
    std::vector<QWidget*> stack{root};
    while (!stack.empty()) {
        QWidget* widget = stack.back();
        stack.pop_back();
        if (auto* match = dynamic_cast<W*>(widget); match && widget->isVisible()) {
            found.push_back(match);
        }
        QList<QWidget*> children = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        // Layout order is the order the renderer placed them in.
        std::vector<std::pair<QPoint, QWidget*>> ordered;
        for (QWidget* child : children) {
            ordered.emplace_back(child->mapTo(root, QPoint(0, 0)), child);
        }
        // Sorted backwards, bottom right first, because the stack hands out the last push first:
        // children at y 10 and 40 go in as 40, 10 and come out as 10, 40.
        std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
            return a.first.y() != b.first.y() ? a.first.y() > b.first.y()
                                              : a.first.x() > b.first.x();
        });
        for (auto& [at, child] : ordered) {
            stack.push_back(child);
        }
    }
    return found;
}

std::string label_of(qt::ButtonWidget* button) {
    // The tree's widget classes carry no meta-object, so findChildren cannot tell them apart.
    for (QWidget* child : button->findChildren<QWidget*>()) {
        if (auto* text = dynamic_cast<qt::TextWidget*>(child)) {
            return text->content();
        }
    }
    return {};
}

}  // namespace

Services Outside::services() {
    Services services = window_services();
    // Records the text and still sets the real clipboard, so a test can check either. The lambda
    // holds `this`, so the Outside must outlive the window that got the services.
    services.set_clipboard_text = [this](std::string_view text) -> Result<void> {
        copied.emplace_back(text);
        return settings::set_clipboard_text(text);
    };
    return services;
}

WindowTest::WindowTest() {
    env.set("PARLOW_VOICE_MODEL_DIR", (home.root() / "models").string());
    env.unset("PARLOW_VOICE_START_PANE").unset("WALRUS_DICTATE_START_PANE");
    env.unset("PULSE_SERVER");
}

WindowTest::~WindowTest() {
    // The window goes before the members its services point into, and events still queued are run
    // before the next test.
    window.reset();
    QApplication::processEvents();
}

void WindowTest::open(Appearance appearance) {
    // A second call replaces the window, so widget pointers from the earlier one are dead
    // afterwards.
    window = std::make_unique<SettingsWindow>(build_initial_state(), outside.services(), false);
    window->show();
    if (appearance != Appearance::System) {
        send(msg::AppearancePicked{appearance});
    }
    settle();
}

void WindowTest::settle() {
    // Handling one event can queue others, so a single pass may not be enough; the fixed count
    // keeps this from looping forever.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
}

void WindowTest::send(Message message) {
    window->dispatch(std::move(message));
    settle();
}

qt::InputWidget* WindowTest::input_with_placeholder(const std::string& placeholder, size_t nth) {
    for (auto* input : in_tree_order<qt::InputWidget>(window.get())) {
        // `nth` goes down only on a match, thanks to the short circuit: with nth = 1 the first
        // match is passed over and the second returned.
        if (input->placeholderText().toStdString() == placeholder && nth-- == 0) {
            return input;
        }
    }
    return nullptr;
}

qt::InputWidget* WindowTest::input_with_value(const std::string& value) {
    for (auto* input : in_tree_order<qt::InputWidget>(window.get())) {
        if (input->text().toStdString() == value) {
            return input;
        }
    }
    return nullptr;
}

qt::ButtonWidget* WindowTest::button_labelled(const std::string& label, size_t nth) {
    for (auto* button : in_tree_order<qt::ButtonWidget>(window.get())) {
        if (label_of(button) == label && nth-- == 0) {
            return button;
        }
    }
    return nullptr;
}

qt::TextWidget* WindowTest::text_starting(const std::string& prefix) {
    auto all = texts_starting(prefix);
    return all.empty() ? nullptr : all.front();
}

std::vector<qt::TextWidget*> WindowTest::texts_starting(const std::string& prefix) {
    std::vector<qt::TextWidget*> found;
    for (auto* text : in_tree_order<qt::TextWidget>(window.get())) {
        if (text->content().starts_with(prefix)) {
            found.push_back(text);
        }
    }
    return found;
}

QRect WindowTest::geometry_of(const QWidget* widget) const {
    return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
}

QImage WindowTest::screenshot(const std::string& name) {
    settle();
    QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGBA8888);
    QDir().mkpath(QStringLiteral(PARLOW_SCREENSHOT_DIR));
    image.save(QStringLiteral(PARLOW_SCREENSHOT_DIR "/") + QString::fromStdString(name) + ".png");
    return image;
}

Color pixel(const QImage& image, QPoint at) {
    QColor c = image.pixelColor(at);
    return {float(c.redF()), float(c.greenF()), float(c.blueF()), 1};
}

bool same_colour(Color a, Color b) {
    // Compared in 8-bit steps: 0.500 and 0.503 differ by 0.77 and pass, 0.500 and 0.505 differ by
    // 1.28 and fail.
    auto close = [](float x, float y) { return std::abs(x * 255 - y * 255) <= 1.0f; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

std::string describe(Color c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

}  // namespace parlow::settings::test_window
