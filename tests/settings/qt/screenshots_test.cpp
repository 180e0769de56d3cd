/*
 * Draws the settings window in both themes and at a narrow width, and checks chosen pixels and
 * widget sizes in place of comparing whole images. Messages sent to the window pick the theme and
 * the page, and the picture is taken after them. Widgets are found by their text or type and then
 * by their place in the widget tree, so a change in how the views nest their elements can break a
 * lookup here without changing the look.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "settings/qt/render.hpp"
#include "settings/qt/window_fixture.hpp"
#include "settings/views/views.hpp"

namespace parlow::settings::test_window {
namespace {

// `theme` and `page` repeat `appearance` and `tab` as text for the picture's name and the failure
// messages, so each pair has to agree.
struct Shot {
    Appearance appearance;
    const char* theme;
    Tab tab;
    const char* page;
};

class Screenshots : public WindowTest {
  protected:
    // Skips hidden widgets, which findChildren() returns too, and gives null when no image is in
    // view.
    QWidget* mark_widget() {
        for (QWidget* child : window->findChildren<QWidget*>()) {
            if (dynamic_cast<qt::ImageWidget*>(child) && child->isVisible()) {
                return child;
            }
        }
        return nullptr;
    }

    // The box of a check row: inside the press target beside the row's title.
    QWidget* check_box_of(const std::string& title) {
        // Climbs two levels from the title to the row that also holds the press target. The title
        // must be on the page now shown.
        QWidget* row = text_starting(title)->parentWidget()->parentWidget();
        for (QWidget* child : row->findChildren<QWidget*>()) {
            if (auto* button = dynamic_cast<qt::ButtonWidget*>(child)) {
                return button->content;
            }
        }
        return nullptr;
    }

    // The colour that covers most of an area, the background left out: a
    // text's own colour, where its glyphs cover whole pixels.
    static Color commonest_ink(const QImage& image, QRect area, Color background) {
        // Counts exact colours: the blended pixels at the glyphs' edges spread over many shades,
        // while the fully covered ones add up under one. With 40 pixels of the text colour and 12
        // of one grey, the text colour is returned.
        std::map<QRgb, int> counts;
        // The bounds are inclusive because QRect::bottom() is top + height - 1: a top of 10 and a
        // height of 5 give 14, and rows 10 to 14 are the five wanted.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (!same_colour(pixel(image, {x, y}), background)) {
                    ++counts[image.pixel(x, y)];
                }
            }
        }
        // The area must contain some ink, since an empty map has no largest entry to read.
        auto most = std::max_element(counts.begin(), counts.end(),
                                     [](auto& a, auto& b) { return a.second < b.second; });
        QColor c = QColor::fromRgb(most->first);
        return {float(c.redF()), float(c.greenF()), float(c.blueF())};
    }
};

TEST_F(Screenshots, EveryPageInBothThemes) {
    test::write_text(config_file(), "history = true\n");
    uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    // Each row is a time in seconds, a tab and the text; the two rows are ten minutes apart.
    test::write_text(history_file(),
                     std::to_string(now - 600) + "\tmail tobin at example dot com\n" +
                         std::to_string(now) +
                         "\tthe second transcript, a little longer so that it "
                         "wraps across the card when the window is narrow enough\n");
    open();
    for (Shot shot : {Shot{Appearance::Light, "light", Tab::Dictation, "dictation"},
                      Shot{Appearance::Light, "light", Tab::Text, "text"},
                      Shot{Appearance::Light, "light", Tab::History, "history"},
                      Shot{Appearance::Dark, "dark", Tab::Dictation, "dictation"},
                      Shot{Appearance::Dark, "dark", Tab::Text, "text"},
                      Shot{Appearance::Dark, "dark", Tab::History, "history"}}) {
        // The same window serves all six shots, so each one after the first also checks that
        // nothing of the previous theme or page is left.
        send(msg::AppearancePicked{shot.appearance});
        send(msg::TabSelected{shot.tab});
        QImage image = screenshot(std::string(shot.page) + "-" + shot.theme);
        UiColors colors = ui_colors(shot.appearance, false);
        std::string where = std::string(shot.page) + " " + shot.theme;
        EXPECT_TRUE(same_colour(pixel(image, {2, 2}), colors.bg)) << where;
        EXPECT_TRUE(
            same_colour(commonest_ink(image, geometry_of(text_starting("Parlow Voice")), colors.bg),
                        colors.text))
            << where;
        for (const char* tab : {"Dictation", "Text", "History"}) {
            EXPECT_NEAR(geometry_of(button_labelled(tab)).height(), kButtonHeight, 1) << where;
        }
        QRect mark = geometry_of(mark_widget());
        EXPECT_EQ(mark.size(), QSize(67, 67)) << where;
        if (shot.tab == Tab::Text) {
            // A checked box: filled with the accent inside a 1-px outline of the border colour.
            QRect box = geometry_of(check_box_of("Cleanup"));
            EXPECT_EQ(box.size(), QSize(14, 14)) << where;
            // In the 14-pixel box, (7, 0) is in the middle of the top edge and so on the outline,
            // while (2, 2) is just inside it near the corner.
            EXPECT_TRUE(same_colour(pixel(image, box.topLeft() + QPoint(7, 0)), colors.border))
                << where << " " << describe(pixel(image, box.topLeft() + QPoint(7, 0)));
            EXPECT_TRUE(same_colour(pixel(image, box.topLeft() + QPoint(2, 2)), colors.accent))
                << where << " " << describe(pixel(image, box.topLeft() + QPoint(2, 2)));
            // Widget heights are whole pixels, so a tolerance of 1 around 30.8 accepts 30 and 31
            // and refuses 29 and 32.
            EXPECT_NEAR(geometry_of(input_with_placeholder("type a phrase")).height(), 30.8, 1);
        }
        if (shot.tab == Tab::History) {
            // The card is three levels above its text, one more than the row in check_box_of().
            QWidget* card = text_starting("mail tobin at example")
                                ->parentWidget()
                                ->parentWidget()
                                ->parentWidget();
            QRect area = geometry_of(card);
            // Three pixels below the card's top edge the sample is past the edge and still above
            // the text.
            EXPECT_TRUE(
                same_colour(pixel(image, {area.center().x(), area.top() + 3}), colors.surface))
                << where;
            EXPECT_NEAR(geometry_of(button_labelled("Copy")).height(), kButtonHeight, 1);
        }
        if (shot.tab == Tab::Dictation) {
            EXPECT_NEAR(geometry_of(button_labelled("Save")).height(), kButtonHeight, 1);
        }
    }
}

// At 420 px every label keeps its text in view and no control runs past the
// window's edge.
TEST_F(Screenshots, ANarrowWindowKeepsEveryLabelAndControlInside) {
    test::write_text(config_file(), "history = true\n");
    open();
    window->resize(420, 640);
    for (Tab tab : {Tab::Dictation, Tab::Text, Tab::History}) {
        send(msg::TabSelected{tab});
        screenshot("narrow-" + std::to_string(static_cast<int>(tab)));
        // The viewport is measured and not the window, because a scroll bar can take part of the
        // window's width.
        int right = window->renderer().scroll()->viewport()->width();
        for (QWidget* control : window->renderer().focus_chain()) {
            QRect place = geometry_of(control);
            EXPECT_LE(place.right(), right) << "control runs off at x " << place.right();
        }
        for (const char* label : {"Microphone", "Paste with", "Phrase chunk", "Try a phrase"}) {
            qt::TextWidget* text = text_starting(label);
            // The labels belong to different pages, so those not on the current one are passed
            // over.
            if (text) {
                // A label may give up some width, but not more than half of what it asks for: one
                // that wants 80 pixels must keep at least 40.
                EXPECT_GE(text->width(), text->sizeHint().width() / 2)
                    << label << " is squeezed away";
            }
        }
    }
}

// A microphone whose name is wider than the window, and a long proposal, at
// 420 px: the label and the arrow stay whole, the list is cut to fit.
TEST_F(Screenshots, LongChoicesAndProposalsFitANarrowWindow) {
    test::write_text(config_file(), "history = true\n");
    open();
    window->resize(420, 640);
    send(msg::TabSelected{Tab::Text});
    // Seventy letters without a space give word wrapping no place to break, which is what pushes a
    // row past the edge.
    std::string longest(70, 'x');
    send(msg::SuggestionsArrived{std::vector<Proposal>{{"a spoken phrase that goes on " + longest,
                                                        "what it becomes, also long " + longest,
                                                        "seen often", ProposalKind::Replacement}}});
    screenshot("narrow-proposal");
    int right = window->renderer().scroll()->viewport()->width();
    qt::TextWidget* arrow = text_starting("\u2192");
    ASSERT_NE(arrow, nullptr);
    // Held to its full preferred width, unlike the labels above, as a single character has nothing
    // to wrap.
    EXPECT_GE(arrow->width(), arrow->sizeHint().width()) << "the arrow is squeezed away";
    EXPECT_LE(geometry_of(arrow).right(), right);

    // The row is drawn alone by a renderer of its own, so the long device name does not depend on
    // the microphones of the machine. The host is declared first and so outlives the renderer that
    // draws into it.
    QWidget host;
    host.resize(420, 200);
    qt::Renderer renderer(&host, [](Message) {});
    renderer.set_theme(parlow_light());
    UiColors colors = ui_colors(Appearance::Light, false);
    renderer.render(
        choice_row("Microphone",
                   el::PickList{.options = {"System default", "USB Audio Device " + longest},
                                .selected = "USB Audio Device " + longest,
                                .open_background = colors.raised,
                                .open_border = colors.border},
                   colors));
    // The widths below mean something only after the host has been shown and its layout has
    // settled.
    host.show();
    settle();
    qt::TextWidget* label = nullptr;
    qt::PickWidget* pick = nullptr;
    for (QWidget* child : host.findChildren<QWidget*>()) {
        // Keeps the first match of each type; later children do not replace it.
        label = label ? label : dynamic_cast<qt::TextWidget*>(child);
        pick = pick ? pick : dynamic_cast<qt::PickWidget*>(child);
    }
    ASSERT_TRUE(label && pick);
    EXPECT_GE(label->width(), label->sizeHint().width()) << "the label is squeezed away";
    // Maps the point just past the list's right edge into the host: a list at x 120 and 300 wide
    // gives 420 and fits, one pixel more does not.
    EXPECT_LE(pick->mapTo(&host, QPoint(pick->width(), 0)).x(), host.width())
        << "the list runs off the window";
}

}  // namespace
}  // namespace parlow::settings::test_window
