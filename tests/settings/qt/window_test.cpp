/*
 * Runs the settings window end to end: tests write a config or history file, open the window on
 * it, press keys and buttons or send messages, then check the widgets, the window's state and the
 * files on disk. Files have to be written before open(), which builds the state from them. A
 * dialog blocks the call that raises it, so its answer is arranged beforehand with answer_dialog.
 * Widgets are looked up again after a change that may rebuild them, such as scrolling a long
 * history.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <ctime>

#include "core/process.hpp"
#include "settings/qt/clipboard.hpp"
#include "settings/qt/widgets.hpp"
#include "settings/qt/window_fixture.hpp"
#include "settings/views/views.hpp"

namespace parlow::settings::test_window {
namespace {

// One line of the history file: Unix seconds, a tab, the text. `age` is in seconds before now, so
// 300 stamps the row five minutes ago.
std::string now_row(uint64_t age, std::string_view text) {
    return std::to_string(static_cast<uint64_t>(std::time(nullptr)) - age) + "\t" +
           std::string(text) + "\n";
}

// A history of "transcript number 0" (the newest) to "transcript number
// count-1", all from the last few hours.
std::string numbered_rows(int count) {
    std::string rows;
    for (int i = 0; i < count; ++i) {
        // Row 0 is 20,000 seconds old and the rows after it one second younger at a time, so the
        // highest number is the newest: of 10,000 rows, number 9999 is 10,001 seconds old. Rows
        // come out oldest first. More than 20,001 of them would get stamps in the future.
        rows += now_row(20'000 - i, "transcript number " + std::to_string(i));
    }
    return rows;
}

// Answers the next dialog with the button whose text is `answer`, and tells
// what it asked.
std::shared_ptr<std::string> answer_dialog(const QString& answer) {
    // Shared with the timer's handler, which fills it in later. The caller reads it once the
    // action that raises the dialog has returned; until a dialog is seen it stays "no dialog".
    auto asked = std::make_shared<std::string>("no dialog");
    // A modal dialog runs its own event loop inside the call that opened it, and the timer keeps
    // ticking there. That is why this must be called before the click, key or close that asks.
    auto* poll = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, asked, answer, tries] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // No dialog within a second: there is none to answer.
            if (++*tries > 100) {
                poll->deleteLater();
                poll->stop();
            }
            return;
        }
        // Stopped before the click, so that no further tick can act on this dialog or a later one.
        poll->stop();
        poll->deleteLater();
        *asked = box->text().toStdString();
        for (QAbstractButton* button : box->buttons()) {
            // Button texts may carry a mnemonic mark: "&Save" has to match "Save". text() returns
            // a copy, so the button keeps its own.
            if (button->text().remove('&') == answer) {
                button->click();
                return;
            }
        }
        *asked += " (no button " + answer.toStdString() + ")";
        // Without a matching button the dialog is still closed, or the test would hang in it; the
        // text added above then makes the caller's comparison fail.
        box->reject();
    });
    poll->start(10);
    return asked;
}

TEST_F(WindowTest, TheHotkeyHintSaysWhatHoldsTheChordInThisSession) {
    struct Case {
        // An empty optional means the variable is unset, which is not the same as set to an empty
        // string.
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
        // The session variables have to be in place before open() builds the window, so each case
        // gets a window of its own.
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
        // Twenty characters are enough to tell the three hints apart ("The daemon holds thi", "The
        // daemon asks the ", "Without a desktop se"); the whole text is compared below.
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
    // Typing in the middle is what shows a lost cursor: after "at|" the X gives "atX| sign",
    // position 3. A field that was refilled or rebuilt on the edit would have its cursor or focus
    // elsewhere.
    field->setCursorPosition(2);
    QTest::keyClicks(field, "X");
    settle();
    EXPECT_EQ(field, input_with_value("atX sign")) << "the same widget stays at its place";
    EXPECT_EQ(field->cursorPosition(), 3);
    EXPECT_TRUE(field->hasFocus());
    // Backspace takes the X out again, then the "!" goes to the end: "at sign!" has eight
    // characters, hence position 8 below.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, "!");
    settle();
    EXPECT_EQ(window->state().config.formatting_rules.front().say, "at sign!");
    // The rule now asks for "at sign!", which the sample phrase does not contain, so its "at sign"
    // stays as plain words.
    EXPECT_NE(text_starting("Result: mail tobin at sign example"), nullptr)
        << "the preview follows the rule as typed";
    EXPECT_EQ(field->cursorPosition(), 8);

    qt::InputWidget* phrase = input_with_placeholder("type a phrase");
    ASSERT_NE(phrase, nullptr);
    phrase->setFocus();
    // With the old phrase selected, the first key replaces it, so the field ends up holding just
    // the twelve characters of "scratch that".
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
    // Accented and Hebrew letters take two bytes in UTF-8, and the emoji takes two UTF-16 units in
    // a QString, so a cut or miscounted conversion would show in the comparisons below.
    std::string mixed = "héllo 👋 שלום " + std::string(5000, 'a');
    // One key event carries the whole text, as an input method delivers it.
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                    QString::fromStdString(mixed));
    // Delivered before the call returns, so the event can live on the stack.
    QCoreApplication::sendEvent(phrase, &typed);
    settle();
    EXPECT_EQ(window->state().try_phrase, mixed);
    EXPECT_EQ(phrase->text().toStdString(), mixed);
}

// Names a control by what it shows: a field by its placeholder, a list by its current choice, a
// button by the first text inside it. A list's name therefore changes with its choice, and buttons
// without a text inside, such as bare check boxes, share the name "button".
std::string name_of(QWidget* widget) {
    if (auto* input = dynamic_cast<qt::InputWidget*>(widget)) {
        return "field " + input->placeholderText().toStdString();
    }
    if (auto* pick = dynamic_cast<qt::PickWidget*>(widget)) {
        return "list " + pick->currentText().toStdString();
    }
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (auto* text = dynamic_cast<qt::TextWidget*>(child)) {
            return "button " + text->content();
        }
    }
    return "button";
}

// Tab walks every control of the page in reading order and around; Shift+Tab
// walks back.
TEST_F(WindowTest, TabReachesEveryControlInReadingOrder) {
    open();
    // Nothing may have the focus at the start, so that the first Tab enters the page from the
    // window itself.
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    std::vector<std::string> walked;
    QWidget* first = nullptr;
    // The cap ends the walk even if the focus never comes back to where it began.
    for (int i = 0; i < 200; ++i) {
        QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(at, Qt::Key_Tab);
        settle();
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        // `first` is still null on the first step, so this cannot stop the walk early. On coming
        // back around, the first control is not recorded again, which leaves the last control at
        // the end of `walked`.
        if (now == first) {
            break;
        }
        if (!first) {
            first = now;
        }
        walked.push_back(name_of(now));
    }
    // A name that was not reached gets walked.size() as its place, which is what the first check
    // looks for. A name that occurs twice gets its earlier place.
    auto place = [&](const std::string& name) {
        return std::find(walked.begin(), walked.end(), name) - walked.begin();
    };
    // "list Light" is the appearance list, showing the choice that open() makes by default. The
    // two "field ctrl+..." names are placeholders, not values.
    for (std::string name :
         {"list Light", "button Dictation", "button Text", "button History", "list System default",
          "field ctrl+space", "field ctrl+shift+space", "button Save"}) {
        EXPECT_LT(place(name), static_cast<long>(walked.size())) << name << " is never reached";
    }
    EXPECT_LT(place("list Light"), place("button Dictation"));
    EXPECT_LT(place("button History"), place("list System default"));
    EXPECT_LT(place("field ctrl+space"), place("field ctrl+shift+space"));
    EXPECT_EQ(walked.back(), "button Save") << "Save closes the page";
    EXPECT_GT(walked.size(), 15u) << "the check boxes and the other lists count too";

    // The walk ended with the focus back on `first`, so one step backwards must land on the last
    // control.
    QTest::keyClick(first, Qt::Key_Backtab, Qt::ShiftModifier);
    settle();
    EXPECT_EQ(name_of(QApplication::focusWidget()), "button Save") << "back around to the last";
}

// A focused button acts on Space and Enter; Escape closes the window, asking
// first when something is unsaved.
TEST_F(WindowTest, SpaceAndEnterPressAFocusedControlAndEscapeCloses) {
    // Cue tones start switched on, so that pressing the box with Space leaves an unsaved change
    // for the closing question.
    test::write_text(config_file(), "tones = true\n");
    open();
    qt::ButtonWidget* text_tab = button_labelled("Text");
    ASSERT_NE(text_tab, nullptr);
    text_tab->setFocus(Qt::TabFocusReason);
    QTest::keyClick(text_tab, Qt::Key_Return);
    settle();
    EXPECT_EQ(window->state().tab, Tab::Text);
    send(msg::TabSelected{Tab::Dictation});
    qt::ButtonWidget* tones = nullptr;
    // The box has no label to look it up by. It is taken as the first button in Tab order that
    // starts no more than 4 pixels above the "Cue tones" title; buttons higher up the page are
    // passed over.
    for (QWidget* control : window->renderer().focus_chain()) {
        auto* button = dynamic_cast<qt::ButtonWidget*>(control);
        if (button && !tones &&
            geometry_of(button).top() >= geometry_of(text_starting("Cue tones")).top() - 4) {
            tones = button;
        }
    }
    ASSERT_NE(tones, nullptr);
    tones->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tones, Qt::Key_Space);
    settle();
    EXPECT_FALSE(window->state().config.tones);

    // First Cancel, which must leave the window open with its change, then Discard, which must
    // close it.
    auto asked = answer_dialog("Cancel");
    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(*asked, "Save your changes before closing?");
    EXPECT_TRUE(window->isVisible());
    asked = answer_dialog("Discard");
    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, FocusKeysTable) {
    struct Case {
        KeyPress key;
        // Messages are compared by which alternative of the variant they hold; no value means that
        // the key is left alone.
        std::optional<size_t> message;  // variant index
    };
    Message next = msg::FocusNext{};
    Message previous = msg::FocusPrevious{};
    // Tab moves forwards and, with the flag set, backwards. An empty key must give no message
    // either way.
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
    // Two parents up from the title is the row that holds both the box and the text column; the
    // first button under it is the box. Later buttons are not looked at.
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
    // The pattern starts and joins on line breaks, so the comment must still stand on a line of
    // its own directly above its key.
    EXPECT_NE(saved.find("\n# the hotkey\nhotkey = \"ctrl+space\""), std::string::npos) << saved;
    EXPECT_NE(text_starting("Saved. Everything except the hotkeys"), nullptr);
}

TEST_F(WindowTest, AConfigThatDoesNotParseOpensOnDefaultsAndRefusesSave) {
    // An array left open is a syntax error in TOML. The file must come out of the pressed Save
    // exactly as written here, since saving the defaults would wipe what the user had.
    test::write_text(config_file(), "tones = [\n");
    open();
    EXPECT_NE(text_starting("config.toml does not parse, so nothing can be saved here"), nullptr);
    QTest::mouseClick(button_labelled("Save"), Qt::LeftButton);
    settle();
    EXPECT_EQ(test::read_text(config_file()), "tones = [\n");
}

TEST_F(WindowTest, HistoryFiltersOnSearchAndCopies) {
    test::write_text(config_file(), "history = true\n");
    // Written oldest first, as the ages show. The stray carriage return on the last row is there
    // to check that it does not reach the clipboard.
    test::write_text(history_file(), now_row(300, "Mail Tobin today") + now_row(200, "buy milk") +
                                         now_row(100, "mail the invoice\r"));
    open();
    send(msg::TabSelected{Tab::History});
    EXPECT_NE(text_starting("3 entries"), nullptr);
    qt::InputWidget* search = input_with_placeholder("search the transcripts");
    ASSERT_NE(search, nullptr);
    search->setFocus();
    // Spaces around the search and its case must not count: "  MAIL " finds "Mail Tobin today" and
    // "mail the invoice" but not "buy milk". The field itself keeps the spaces as typed, or typing
    // a second word would be impossible.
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
    // Just the pressed button changes its label: there is a first "Copied" and no second.
    EXPECT_NE(button_labelled("Copied"), nullptr);
    EXPECT_EQ(button_labelled("Copied", 1), nullptr);

    // Goes on from the text already there, so the search is now for "MAIL zebra", which no row
    // holds.
    QTest::keyClicks(search, "zebra");
    settle();
    EXPECT_NE(text_starting("No entry contains that."), nullptr);
}

TEST_F(WindowTest, ClipboardTextLosesOnlyItsTrailingLineBreaks) {
    struct Case {
        std::string_view in, out;
    };
    // Carriage returns and line feeds go from the end in whatever mix; the space before them and
    // the break inside "a\nb" stay.
    for (auto [in, out] : {Case{"text \r\n", "text "}, Case{"\n\r\n", ""}, Case{"a\nb\n", "a\nb"},
                           Case{"plain", "plain"}}) {
        EXPECT_EQ(without_trailing_line_breaks(in), out);
    }
    // The same rule has to hold through the real clipboard, not just in the helper.
    ASSERT_TRUE(set_clipboard_text("two\nlines \r\n"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "two\nlines ");
}

TEST_F(WindowTest, AHugeHistoryShowsAndFilters) {
    constexpr int kRows = 10'000;
    test::write_text(config_file(), "history = true\n");
    test::write_text(history_file(), numbered_rows(kRows));
    open();
    send(msg::TabSelected{Tab::History});
    EXPECT_NE(text_starting("10000 entries"), nullptr);
    // Numbers run from 0 to 9999, so "number 9999" fits a single row. It is sent as one message,
    // without the searches that typing it would go through.
    send(msg::HistorySearchEdited{"number 9999"});
    EXPECT_EQ(texts_starting("transcript number").size(), 1u);
}

// Only the cards near the view are built, on showing, scrolling and filtering.
TEST_F(WindowTest, AHugeHistoryBuildsOnlyTheCardsInView) {
    constexpr int kRows = 10'000;
    test::write_text(config_file(), "history = true\n");
    test::write_text(history_file(), numbered_rows(kRows));
    open();
    send(msg::TabSelected{Tab::History});
    EXPECT_NE(text_starting("10000 entries"), nullptr);
    auto* scroll = window->findChild<qt::ScrollWidget*>();
    ASSERT_NE(scroll, nullptr);
    // Half a view is built ahead on each side: two views' worth of cards, and a few.
    auto bound = [&](const std::vector<qt::TextWidget*>& cards) -> size_t {
        const QWidget* card = cards.front();
        while (card && !dynamic_cast<const qt::ContainerWidget*>(card)) {
            card = card->parentWidget();
        }
        return card ? 2 * scroll->viewport()->height() / card->height() + 4 : 0;
    };
    auto cards = texts_starting("transcript number");
    ASSERT_FALSE(cards.empty());
    EXPECT_LE(cards.size(), bound(cards));
    // The page shows the newest row first, which is the highest number.
    EXPECT_EQ(cards.front()->content(), "transcript number 9999");
    screenshot("history-huge");

    QScrollBar* bar = scroll->verticalScrollBar();
    // Jumps straight to the end, with no stop in between at which the rows could have been built
    // gradually.
    bar->setValue(bar->maximum());
    settle();
    // Looked up afresh, because the cards from before the jump may be gone.
    cards = texts_starting("transcript number");
    ASSERT_FALSE(cards.empty());
    EXPECT_LE(cards.size(), bound(cards));
    EXPECT_EQ(cards.back()->content(), "transcript number 0");

    qt::InputWidget* search = input_with_placeholder("search the transcripts");
    ASSERT_NE(search, nullptr);
    search->setFocus();
    // Of the 10,000 numbers, 3,439 contain a 7 (10,000 - 9 * 9 * 9 * 9), so the filtered list is
    // still far too long to build whole.
    QTest::keyClicks(search, "7");
    settle();
    cards = texts_starting("transcript number");
    ASSERT_FALSE(cards.empty());
    EXPECT_LE(cards.size(), bound(cards));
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
    // close() returns false when the window refuses to close, which is how a cancelled question
    // shows.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(*asked, "Save your changes before closing?");
    EXPECT_TRUE(window->isVisible());

    asked = answer_dialog("Save");
    EXPECT_TRUE(window->close());
    // Read back from disk, since the state in the window would say the same without a save.
    EXPECT_FALSE(read_config(config_file())->tones);

    // Closing has merely hidden the window, so it can be shown again with its state. The toggle
    // switches tones back on there, while the file still says off.
    window->show();
    send(msg::TonesToggled{});
    asked = answer_dialog("Discard");
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(read_config(config_file())->tones) << "discarded, so not written";

    // Nothing to lose: no question, which Cancel would have answered.
    open();
    window->show();
    asked = answer_dialog("Cancel");
    EXPECT_TRUE(window->close());
    // Outlasts the second for which the timer looks for a dialog. It has then removed itself and
    // cannot answer a dialog of the next test.
    QTest::qWait(1100);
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
    // The dialog's confirming button has the same text as the button on the page, so "Clear
    // history" below names first the one and then the other.
    EXPECT_EQ(*asked, "Clear all 2 transcripts in the history?");
    EXPECT_EQ(window->state().history_rows.size(), 2u);
    // Cancelling has to spare both copies, the rows in the state and the file; after confirming,
    // the file itself is gone, not just emptied.
    EXPECT_TRUE(fs::exists(history_file()));

    asked = answer_dialog("Clear history");
    QTest::mouseClick(button_labelled("Clear history"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(window->state().history_rows.empty());
    EXPECT_FALSE(fs::exists(history_file()));
}

// Dragging the scroll bar anywhere in a long history shows the rows that
// belong there, down to the oldest, drawn on screen.
TEST_F(WindowTest, EveryRowOfAHugeHistoryCanBeScrolledTo) {
    constexpr int kRows = 10'000;
    test::write_text(config_file(), "history = true\n");
    test::write_text(history_file(), numbered_rows(kRows));
    open();
    send(msg::TabSelected{Tab::History});
    auto* scroll = window->findChild<qt::ScrollWidget*>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    // The view in window coordinates, so that it can be compared with what geometry_of returns.
    QRect view(scroll->viewport()->mapTo(window.get(), QPoint(0, 0)), scroll->viewport()->size());
    // Both factors are exact in binary, so the comparison with 1.0 further down is reliable.
    for (double at : {0.5, 1.0}) {
        SCOPED_TRACE(at);
        bar->setValue(static_cast<int>(bar->maximum() * at));
        settle();
        QImage shot = screenshot(at < 1 ? "history-huge-middle" : "history-huge-bottom");
        std::vector<int> seen;
        for (qt::TextWidget* card : texts_starting("transcript number ")) {
            QRect place = geometry_of(card);
            // Cards are also built a little outside the view, and some are cut by its edge; just
            // those wholly inside are judged.
            if (!view.contains(place)) {
                continue;
            }
            // "transcript number " is 18 characters long, so the rest is the row's number.
            seen.push_back(std::stoi(card->content().substr(18)));
            // Glyphs on the card: more than one colour across the line.
            Color first = pixel(shot, {place.left(), place.center().y()});
            bool drawn = false;
            // Walks along the middle of the line until a pixel differs from the leftmost one by
            // more than a rounding step. A card that was placed but not painted has one colour
            // throughout and fails.
            for (int x = place.left(); x < place.right() && !drawn; ++x) {
                drawn = !same_colour(pixel(shot, {x, place.center().y()}), first);
            }
            EXPECT_TRUE(drawn) << card->content() << " is not drawn";
        }
        ASSERT_FALSE(seen.empty()) << "no row in view";
        if (at == 1.0) {
            EXPECT_EQ(seen.back(), 0) << "the oldest row is the last one shown";
        } else {
            // Halfway down 10,000 rows should be near number 5000; a tenth of the rows, 1000
            // either way, is allowed for.
            EXPECT_NEAR(seen.front(), kRows / 2, kRows / 10);
        }
    }
}

TEST(HistoryPage, TimesShowTheLocalClockAndTheCountItsNumber) {
    test::ScopedEnv env;
    // The rule is spelled out in POSIX form, so it needs no time zone database: five hours behind
    // UTC, with daylight time from the second Sunday in March to the first in November.
    env.set("TZ", "EST5EDT,M3.2.0,M11.1.0");
    // Makes the C library take up the changed TZ; it is needed after the second change as well.
    tzset();
    // 18:28 UTC is 13:28 in winter, five hours behind, and on the July date 14:28, four hours
    // behind. The UTC0 check below shows the first moment without an offset.
    EXPECT_EQ(local_time_text(1768501680), "2026-01-15 13:28");
    EXPECT_EQ(local_time_text(1784140080), "2026-07-15 14:28");
    env.set("TZ", "UTC0");
    tzset();
    EXPECT_EQ(local_time_text(1768501680), "2026-01-15 18:28");
    EXPECT_EQ(entry_count_text(0), "0 entries");
    EXPECT_EQ(entry_count_text(1), "1 entry");
    EXPECT_EQ(entry_count_text(10000), "10000 entries");
}

// One wheel notch over a list, as the pointer passes it while the page
// scrolls; whether the list took it.
bool wheel_over(QWidget* widget) {
    QPoint centre = widget->rect().center();
    // Wheel angles count in eighths of a degree, and 120 is the usual notch of 15 degrees; the
    // minus sign turns it towards the user, which scrolls down.
    QWheelEvent notch(centre, widget->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // A new event starts out accepted, so without this a widget that leaves it untouched would
    // look as if it had taken it.
    notch.ignore();
    QApplication::sendEvent(widget, &notch);
    return notch.isAccepted();
}

// A list without the focus leaves the wheel to the page (an ignored wheel
// event goes on to the scroll area behind it); a focused one takes it.
TEST_F(WindowTest, TheWheelOverAListIsLeftToThePageUnlessTheListHasTheFocus) {
    open();
    qt::PickWidget* chunk = nullptr;
    for (QWidget* control : window->renderer().focus_chain()) {
        auto* pick = dynamic_cast<qt::PickWidget*>(control);
        // Found by its current choice, "20 s", the chunk length that a window without a config
        // file starts with.
        if (pick && pick->currentText() == "20 s") {
            chunk = pick;
        }
    }
    ASSERT_NE(chunk, nullptr);
    // The list must not hold the focus here, or the first half would test the focused case.
    chunk->clearFocus();
    EXPECT_FALSE(wheel_over(chunk));
    settle();
    EXPECT_EQ(window->state().config.chunk_seconds, 20.0f) << "the setting moved under the wheel";

    chunk->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(wheel_over(chunk));
    settle();
    // Which way the choice moves is left open; it just has to move.
    EXPECT_NE(window->state().config.chunk_seconds, 20.0f) << "a focused list takes the wheel";
}

TEST_F(WindowTest, FieldsOpenAtTheStartOfTheirText) {
    test::write_text(config_file(),
                     "[[replacements]]\nfrom = \"a rather long phrase that runs past the end of "
                     "its field, far past it\"\nto = \"x\"\n");
    open();
    send(msg::TabSelected{Tab::Text});
    // At 204 characters the phrase is longer than the field can show. Qt puts the cursor at the
    // end of a text set from code and scrolls there, so position 0 has to be brought about on
    // purpose.
    send(msg::TryPhraseEdited{"um, " + std::string(200, 'w')});
    qt::InputWidget* phrase = input_with_placeholder("type a phrase");
    ASSERT_NE(phrase, nullptr);
    EXPECT_EQ(phrase->cursorPosition(), 0) << "the phrase opens scrolled to its end";
    qt::InputWidget* rule =
        input_with_value("a rather long phrase that runs past the end of its field, far past it");
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->cursorPosition(), 0);
}

TEST_F(WindowTest, ThePreviewKeepsLineBreaks) {
    test::write_text(config_file(), "punctuation_commands = true\n");
    open();
    send(msg::TabSelected{Tab::Text});
    send(msg::TryPhraseEdited{"hello smiley"});
    qt::TextWidget* preview = text_starting("Result: ");
    ASSERT_NE(preview, nullptr);
    // A width of 2000 keeps the text from wrapping, so the height is that of one line, and a
    // doubled height later can come only from the line break.
    int one_line = preview->heightForWidth(2000);
    send(msg::TryPhraseEdited{"hello new line smiley"});
    // Looked up again rather than reused, as the message may have replaced the widget.
    preview = text_starting("Result: ");
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(preview->content().find('\n'), std::string::npos) << preview->content();
    EXPECT_EQ(preview->heightForWidth(2000), 2 * one_line);
    // The check before this is about what the text asks for; this one is about the room the layout
    // really gave it.
    EXPECT_GE(preview->height(), 2 * one_line);
    screenshot("preview-line-break");
}

// However large the window was left, it shows again inside the screen's
// free area, frame included.
TEST_F(WindowTest, TheWindowOpensInsideTheScreensFreeArea) {
    open();
    QRect area = window->screen()->availableGeometry();
    window->hide();
    // Made too large in both directions and moved while hidden, so that showing it has to correct
    // both size and place.
    window->resize(area.width() + 600, area.height() + 700);
    window->move(area.left() + 300, area.top() + 200);
    window->show();
    settle();
    QRect framed = window->frameGeometry();
    EXPECT_TRUE(area.contains(framed)) << "window " << framed.width() << "x" << framed.height()
                                       << " at " << framed.x() << "," << framed.y();
    qt::ButtonWidget* save = button_labelled("Save");
    ASSERT_NE(save, nullptr);
    // On a small screen Save may lie below the visible part of the page, so it is scrolled to
    // first; the check is that it can be reached.
    window->renderer().scroll()->ensureWidgetVisible(save);
    settle();
    EXPECT_TRUE(QRect(QPoint(), window->size()).contains(geometry_of(save)))
        << "Save can be scrolled into the window";
}

// A failed save says which file and what failed, and its notice is brought
// into view however the page was scrolled.
TEST_F(WindowTest, ANoticeIsScrolledIntoViewAndNamesTheFile) {
    test::write_text(config_file(), "tones = true\n");
    open();
    // Low enough that the page does not fit and the notice has to be scrolled to.
    window->resize(700, 320);
    settle();
    send(msg::TonesToggled{});
    window->renderer().scroll()->verticalScrollBar()->setValue(0);
    settle();
    // A folder that takes no new file fails the write: read-only for a user,
    // immutable for root, who may write anywhere else.
    auto lock_folder = [&](bool locked) {
        if (geteuid() != 0) {
            fs::permissions(home.config_dir(), locked
                                                   ? fs::perms::owner_read | fs::perms::owner_exec
                                                   : fs::perms::owner_all);
            return true;
        }
        ProcessOptions chattr;
        chattr.argv = {"chattr", locked ? "+i" : "-i", home.config_dir().string()};
        auto run = run_process(chattr);
        return run && run->success();
    };
    if (!lock_folder(true)) {
        GTEST_SKIP() << "cannot make a folder read-only here";
    }
    send(msg::Save{});
    settle();
    // Unlocked before the first assertion, because a failing ASSERT leaves the test at once and
    // the folder would stay locked, beyond the reach of cleaning up.
    lock_folder(false);
    ASSERT_TRUE(window->state().notice);
    std::string notice = *window->state().notice;
    EXPECT_NE(notice.find(config_file().string()), std::string::npos) << notice;
    // The notice holds a long path, so its beginning is used to find the widget.
    qt::TextWidget* shown = text_starting(notice.substr(0, 20));
    ASSERT_NE(shown, nullptr) << notice;
    QRect view(window->renderer().scroll()->viewport()->mapTo(window.get(), QPoint(0, 0)),
               window->renderer().scroll()->viewport()->size());
    // Part of the notice in view is enough, as a long one may be taller than this low window.
    EXPECT_TRUE(view.intersects(geometry_of(shown))) << "the notice is out of view";
    screenshot("notice-in-view");
}

}  // namespace
}  // namespace parlow::settings::test_window
