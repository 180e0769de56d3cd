#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <ctime>

#include "settings/qt/clipboard.hpp"
#include "settings/qt/widgets.hpp"
#include "settings/qt/window_fixture.hpp"
#include "settings/views/views.hpp"

namespace parlow::settings::test_window {
namespace {

std::string now_row(uint64_t age, std::string_view text) {
    return std::to_string(static_cast<uint64_t>(std::time(nullptr)) - age) + "\t" +
           std::string(text) + "\n";
}

// Answers the next dialog with the button whose text is `answer`, and tells
// what it asked.
std::shared_ptr<std::string> answer_dialog(const QString& answer) {
    auto asked = std::make_shared<std::string>("no dialog");
    QTimer::singleShot(0, [asked, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        *asked = box->text().toStdString();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text().remove('&') == answer) {
                button->click();
                return;
            }
        }
        *asked += " (no button " + answer.toStdString() + ")";
        box->reject();
    });
    return asked;
}

TEST_F(WindowTest, TheHotkeyHintSaysWhatHoldsTheChordInThisSession) {
    struct Case {
        std::optional<std::string> wayland;
        std::optional<std::string> display;
        std::string hint;
    };
    const Case cases[] = {
        {std::nullopt, ":5", "The daemon holds this chord system-wide while it runs."},
        {"wayland-1", ":5",
         "The daemon asks the desktop for this chord while it runs; where the desktop offers no "
         "global shortcuts, bind parlow-voice toggle in its keyboard settings."},
        {std::nullopt, std::nullopt,
         "Without a desktop session nothing holds this chord; bind parlow-voice toggle to a key "
         "instead."},
    };
    for (const Case& c : cases) {
        for (const auto& [name, value] :
             {std::pair{"WAYLAND_DISPLAY", c.wayland}, std::pair{"DISPLAY", c.display}}) {
            if (value) {
                env.set(name, *value);
            } else {
                env.unset(name);
            }
        }
        open();
        EXPECT_TRUE(text_starting("Hotkey"));
        EXPECT_FALSE(text_starting("Hotkey (")) << "no platform in the label";
        qt::TextWidget* hint = text_starting(c.hint.substr(0, 20));
        ASSERT_TRUE(hint) << c.hint;
        EXPECT_EQ(hint->content(), c.hint);
    }
}

TEST_F(WindowTest, TypingInARuleFieldUpdatesThePreviewAndKeepsTheCursor) {
    open();
    send(msg::TabSelected{Tab::Text});
    ASSERT_NE(text_starting("Result: mail tobin@example.com"), nullptr);

    // The "at sign" rule of the spoken formatting list becomes "at".
    qt::InputWidget* field = input_with_value("at sign");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->setCursorPosition(2);
    QTest::keyClicks(field, "X");
    settle();
    EXPECT_EQ(field, input_with_value("atX sign")) << "the same widget stays at its place";
    EXPECT_EQ(field->cursorPosition(), 3);
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, "!");
    settle();
    EXPECT_EQ(window->state().config.formatting_rules.front().say, "at sign!");
    EXPECT_NE(text_starting("Result: mail tobin at sign example"), nullptr)
        << "the preview follows the rule as typed";
    EXPECT_EQ(field->cursorPosition(), 8);

    qt::InputWidget* phrase = input_with_placeholder("type a phrase");
    ASSERT_NE(phrase, nullptr);
    phrase->setFocus();
    phrase->selectAll();
    QTest::keyClicks(phrase, "scratch that");
    settle();
    EXPECT_NE(text_starting("Result: command: discard"), nullptr);
    EXPECT_EQ(phrase->cursorPosition(), 12);
}

TEST_F(WindowTest, FieldsTakeEmojiRightToLeftAndLongTexts) {
    open();
    send(msg::TabSelected{Tab::Text});
    qt::InputWidget* phrase = input_with_placeholder("type a phrase");
    ASSERT_NE(phrase, nullptr);
    phrase->setFocus();
    phrase->selectAll();
    std::string mixed = "héllo 👋 שלום " + std::string(5000, 'a');
    // One key event carries the whole text, as an input method delivers it.
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                    QString::fromStdString(mixed));
    QCoreApplication::sendEvent(phrase, &typed);
    settle();
    EXPECT_EQ(window->state().try_phrase, mixed);
    EXPECT_EQ(phrase->text().toStdString(), mixed);
}

TEST_F(WindowTest, TabAndShiftTabMoveTheFocusThroughTheFields) {
    open();
    qt::InputWidget* hotkey = input_with_placeholder("ctrl+space");
    qt::InputWidget* stream = input_with_placeholder("ctrl+shift+space");
    ASSERT_TRUE(hotkey && stream);
    QTest::keyClick(window.get(), Qt::Key_Tab);
    settle();
    EXPECT_TRUE(hotkey->hasFocus()) << "from nowhere, the first field";
    QTest::keyClick(hotkey, Qt::Key_Tab);
    settle();
    EXPECT_TRUE(stream->hasFocus());
    QTest::keyClick(stream, Qt::Key_Tab);
    settle();
    EXPECT_TRUE(hotkey->hasFocus()) << "past the last field, around to the first";
    QTest::keyClick(hotkey, Qt::Key_Backtab, Qt::ShiftModifier);
    settle();
    EXPECT_TRUE(stream->hasFocus());
    QTest::keyClick(stream, Qt::Key_Tab, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(hotkey->hasFocus()) << "Ctrl+Tab moves forward too";
}

TEST_F(WindowTest, FocusKeysTable) {
    struct Case {
        KeyPress key;
        std::optional<size_t> message;  // variant index
    };
    Message next = msg::FocusNext{};
    Message previous = msg::FocusPrevious{};
    for (auto [key, expected] :
         {Case{{"Tab", false}, next.index()}, Case{{"Tab", true}, previous.index()},
          Case{{"", false}, std::nullopt}, Case{{"", true}, std::nullopt}}) {
        auto message = focus_keys(key);
        EXPECT_EQ(message ? std::optional(message->index()) : std::nullopt, expected);
    }
}

TEST_F(WindowTest, SaveKeepsAHandComment) {
    test::write_text(config_file(),
                     "# my own note\ntones = true\n\n# the hotkey\nhotkey = \"ctrl+space\"\n");
    open();
    // The "Cue tones" box is the press target of its check row, beside the title's column.
    qt::ButtonWidget* tones = nullptr;
    qt::TextWidget* title = text_starting("Cue tones");
    ASSERT_NE(title, nullptr);
    for (QWidget* child : title->parentWidget()->parentWidget()->findChildren<QWidget*>()) {
        if (!tones) {
            tones = dynamic_cast<qt::ButtonWidget*>(child);
        }
    }
    ASSERT_NE(tones, nullptr);
    QTest::mouseClick(tones, Qt::LeftButton);
    settle();
    EXPECT_FALSE(window->state().config.tones);
    qt::ButtonWidget* save = button_labelled("Save");
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    settle();
    std::string saved = test::read_text(config_file());
    EXPECT_NE(saved.find("# my own note"), std::string::npos) << saved;
    EXPECT_NE(saved.find("tones = false\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\n# the hotkey\nhotkey = \"ctrl+space\""), std::string::npos) << saved;
    EXPECT_NE(text_starting("Saved. Everything except the hotkeys"), nullptr);
}

TEST_F(WindowTest, AConfigThatDoesNotParseOpensOnDefaultsAndRefusesSave) {
    test::write_text(config_file(), "tones = [\n");
    open();
    EXPECT_NE(text_starting("config.toml does not parse, so nothing can be saved here"), nullptr);
    QTest::mouseClick(button_labelled("Save"), Qt::LeftButton);
    settle();
    EXPECT_EQ(test::read_text(config_file()), "tones = [\n");
}

TEST_F(WindowTest, HistoryFiltersOnSearchAndCopies) {
    test::write_text(config_file(), "history = true\n");
    test::write_text(history_file(), now_row(300, "Mail Tobin today") + now_row(200, "buy milk") +
                                         now_row(100, "mail the invoice\r"));
    open();
    send(msg::TabSelected{Tab::History});
    EXPECT_NE(text_starting("3 entries"), nullptr);
    qt::InputWidget* search = input_with_placeholder("search the transcripts");
    ASSERT_NE(search, nullptr);
    search->setFocus();
    QTest::keyClicks(search, "  MAIL ");
    settle();
    EXPECT_EQ(texts_starting("Mail Tobin today").size(), 1u);
    EXPECT_EQ(texts_starting("mail the invoice").size(), 1u);
    EXPECT_TRUE(texts_starting("buy milk").empty());
    EXPECT_NE(text_starting("3 entries"), nullptr) << "the count is of every row";
    EXPECT_EQ(search->text(), "  MAIL ");

    // The newest match comes first, so its Copy is the first.
    QTest::mouseClick(button_labelled("Copy"), Qt::LeftButton);
    settle();
    ASSERT_EQ(outside.copied.size(), 1u);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "mail the invoice");
    EXPECT_NE(button_labelled("Copied"), nullptr);
    EXPECT_EQ(button_labelled("Copied", 1), nullptr);

    QTest::keyClicks(search, "zebra");
    settle();
    EXPECT_NE(text_starting("No entry contains that."), nullptr);
}

TEST_F(WindowTest, ClipboardTextLosesOnlyItsTrailingLineBreaks) {
    struct Case {
        std::string_view in, out;
    };
    for (auto [in, out] : {Case{"text \r\n", "text "}, Case{"\n\r\n", ""}, Case{"a\nb\n", "a\nb"},
                           Case{"plain", "plain"}}) {
        EXPECT_EQ(without_trailing_line_breaks(in), out);
    }
    ASSERT_TRUE(set_clipboard_text("two\nlines \r\n"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "two\nlines ");
}

TEST_F(WindowTest, AHugeHistoryShowsAndFilters) {
    constexpr int kRows = 10'000;
    test::write_text(config_file(), "history = true\n");
    std::string rows;
    for (int i = 0; i < kRows; ++i) {
        rows += now_row(20'000 - i, "transcript number " + std::to_string(i));
    }
    test::write_text(history_file(), rows);
    open();
    send(msg::TabSelected{Tab::History});
    EXPECT_NE(text_starting("10000 entries"), nullptr);
    send(msg::HistorySearchEdited{"number 9999"});
    EXPECT_EQ(texts_starting("transcript number").size(), 1u);
}

// Only the cards near the view are built, on showing, scrolling and filtering.
TEST_F(WindowTest, AHugeHistoryBuildsOnlyTheCardsInView) {
    constexpr int kRows = 10'000;
    constexpr size_t kBound = 200;
    test::write_text(config_file(), "history = true\n");
    std::string rows;
    for (int i = 0; i < kRows; ++i) {
        rows += now_row(20'000 - i, "transcript number " + std::to_string(i));
    }
    test::write_text(history_file(), rows);
    open();
    send(msg::TabSelected{Tab::History});
    EXPECT_NE(text_starting("10000 entries"), nullptr);
    auto cards = texts_starting("transcript number");
    ASSERT_FALSE(cards.empty());
    EXPECT_LT(cards.size(), kBound);
    EXPECT_EQ(cards.front()->content(), "transcript number 9999");
    screenshot("history-huge");

    auto* scroll = window->findChild<qt::ScrollWidget*>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    settle();
    cards = texts_starting("transcript number");
    ASSERT_FALSE(cards.empty());
    EXPECT_LT(cards.size(), kBound);
    EXPECT_EQ(cards.back()->content(), "transcript number 0");

    qt::InputWidget* search = input_with_placeholder("search the transcripts");
    ASSERT_NE(search, nullptr);
    search->setFocus();
    QTest::keyClicks(search, "7");
    settle();
    cards = texts_starting("transcript number");
    ASSERT_FALSE(cards.empty());
    EXPECT_LT(cards.size(), kBound);
    for (auto* card : cards) {
        EXPECT_NE(card->content().find('7'), std::string::npos) << card->content();
    }
    EXPECT_NE(text_starting("10000 entries"), nullptr);
}

TEST_F(WindowTest, ClosingWithUnsavedChangesAsksSaveDiscardOrCancel) {
    test::write_text(config_file(), "tones = true\n");
    open();
    window->show();
    send(msg::TonesToggled{});
    auto asked = answer_dialog("Cancel");
    EXPECT_FALSE(window->close());
    EXPECT_EQ(*asked, "Save your changes before closing?");
    EXPECT_TRUE(window->isVisible());

    asked = answer_dialog("Save");
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(read_config(config_file())->tones);

    window->show();
    send(msg::TonesToggled{});
    asked = answer_dialog("Discard");
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(read_config(config_file())->tones) << "discarded, so not written";

    // Nothing to lose: no question.
    open();
    window->show();
    asked = answer_dialog("Cancel");
    EXPECT_TRUE(window->close());
    settle();
    EXPECT_EQ(*asked, "no dialog");
}

TEST_F(WindowTest, ClearHistoryAsksOnceBeforeRemovingTheRows) {
    test::write_text(config_file(), "history = true\n");
    test::write_text(history_file(), now_row(300, "one") + now_row(200, "two"));
    open();
    send(msg::TabSelected{Tab::History});
    auto asked = answer_dialog("Cancel");
    QTest::mouseClick(button_labelled("Clear history"), Qt::LeftButton);
    settle();
    EXPECT_EQ(*asked, "Clear all 2 transcripts in the history?");
    EXPECT_EQ(window->state().history_rows.size(), 2u);
    EXPECT_TRUE(fs::exists(history_file()));

    asked = answer_dialog("Clear history");
    QTest::mouseClick(button_labelled("Clear history"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(window->state().history_rows.empty());
    EXPECT_FALSE(fs::exists(history_file()));
}

}  // namespace
}  // namespace parlow::settings::test_window
