// The settings window on Qt's offscreen platform: one keystroke in a rule
// field of the Text page holding 200 replacement rules, from the key event to
// the field painted again (update, the views rebuilt, the tree reconciled);
// and with 10,000 history rows, showing the History page and one keystroke
// in its search, each until the window is painted again and what it dropped
// is deleted. The search's anchor is a bare QListWidget of the same rows
// hiding those that do not match.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>

#include "settings/qt/settings_entry.hpp"
#include "settings/qt/widgets.hpp"
#include "settings/qt/window.hpp"

namespace {

using namespace parlow;
using namespace parlow::settings;

// The environment belongs to the whole process, so these values outlast the benchmark that set
// them, until another call replaces them. Callers run this before build_initial_state and before
// writing their files, so both sides use the same root.
void point_folders_at(const std::string& root) {
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    unsetenv("PULSE_SERVER");
}

// Rules are numbered from 0, so 200 of them run from "heard 0" to "heard 199";
// BM_RuleKeystrokeToRepaint finds its field by the first of these texts. The stream closes on
// return, which puts the whole file on disk before the window's state is built.
void write_config_with_rules(const std::string& root, int rules) {
    fs::create_directories(root + "/config/parlow-voice");
    std::ofstream out(root + "/config/parlow-voice/config.toml");
    for (int i = 0; i < rules; ++i) {
        out << "[[replacements]]\nfrom = \"heard " << i << "\"\nto = \"written " << i << "\"\n";
    }
}

// Times rise by one second per row and stay in the past: with 10,000 rows the first is now -
// 20,000 and the last now - 10,001. Keep rows at 20,000 or fewer, since beyond that the times
// would run past now.
void write_history(const std::string& root, int rows) {
    fs::create_directories(root + "/config/parlow-voice");
    std::ofstream(root + "/config/parlow-voice/config.toml") << "history = true\n";
    fs::create_directories(root + "/data/parlow-voice");
    std::ofstream out(root + "/data/parlow-voice/history.tsv");
    auto now = static_cast<uint64_t>(std::time(nullptr));
    for (int i = 0; i < rows; ++i) {
        out << now - static_cast<uint64_t>(20'000 - i) << "\ttranscript number " << i << "\n";
    }
}

// The event loop's turn after an event: what was posted, then the widgets
// dropped meanwhile (outside exec() they would pile up and slow every pass).
void turn_event_loop() {
    QApplication::processEvents();
    // A null receiver covers the deferred deletes of every object in this thread. It comes second
    // so that widgets dropped while processEvents ran are deleted in the same turn.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The match is on the whole text, so "heard 0" does not pick "heard 10". Returns null when no
// field holds it.
qt::InputWidget* field_holding(QWidget* root, const QString& text) {
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (auto* input = dynamic_cast<qt::InputWidget*>(child); input && input->text() == text) {
            return input;
        }
    }
    return nullptr;
}

void BM_RuleKeystrokeToRepaint(benchmark::State& state) {
    char folder[] = "/tmp/parlow-bench-XXXXXX";
    // mkdtemp fills in the X's in place, which is why the name is a writable array and not a
    // string literal.
    std::string root = mkdtemp(folder);
    point_folders_at(root);
    write_config_with_rules(root, 200);
    SettingsWindow window(build_initial_state(), window_services(), false);
    window.show();
    window.dispatch(msg::TabSelected{Tab::Text});
    // Lets the Text page's pending events run before its fields are searched.
    QApplication::processEvents();
    qt::InputWidget* field = field_holding(&window, QStringLiteral("heard 0"));
    if (!field) {
        state.SkipWithError("no rule field");
        return;
    }
    field->setFocus();
    // Typing and Backspace alternate, so the text does not grow with the iteration count, and the
    // reported time averages an insertion and a deletion.
    bool add = true;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, add ? Qt::Key_A : Qt::Key_Backspace, Qt::NoModifier,
                        add ? QStringLiteral("a") : QString());
        // sendEvent returns only after the key has been handled, and repaint paints at once
        // instead of queuing, so both costs fall inside the timed pass.
        QApplication::sendEvent(field, &press);
        field->repaint();
        add = !add;
    }
    fs::remove_all(root);
}
BENCHMARK(BM_RuleKeystrokeToRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// The placeholder identifies a field whatever text it holds, including none.
qt::InputWidget* field_with_placeholder(QWidget* root, const QString& placeholder) {
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (auto* input = dynamic_cast<qt::InputWidget*>(child);
            input && input->placeholderText() == placeholder) {
            return input;
        }
    }
    return nullptr;
}

void BM_HugeHistoryShowPage(benchmark::State& state) {
    char folder[] = "/tmp/parlow-bench-XXXXXX";
    std::string root = mkdtemp(folder);
    point_folders_at(root);
    write_history(root, 10'000);
    SettingsWindow window(build_initial_state(), window_services(), false);
    window.show();
    QApplication::processEvents();
    for (auto _ : state) {
        window.dispatch(msg::TabSelected{Tab::History});
        turn_event_loop();
        window.repaint();
        // Leaving the page, with the deletion of its widgets, is kept off the clock; it has to
        // happen so that the next pass shows History from another page again.
        state.PauseTiming();
        window.dispatch(msg::TabSelected{Tab::Dictation});
        turn_event_loop();
        state.ResumeTiming();
    }
    fs::remove_all(root);
}
BENCHMARK(BM_HugeHistoryShowPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HugeHistorySearchKeystroke(benchmark::State& state) {
    char folder[] = "/tmp/parlow-bench-XXXXXX";
    std::string root = mkdtemp(folder);
    point_folders_at(root);
    write_history(root, 10'000);
    SettingsWindow window(build_initial_state(), window_services(), false);
    window.show();
    window.dispatch(msg::TabSelected{Tab::History});
    QApplication::processEvents();
    qt::InputWidget* field =
        field_with_placeholder(&window, QStringLiteral("search the transcripts"));
    if (!field) {
        state.SkipWithError("no search field");
        return;
    }
    field->setFocus();
    bool add = true;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, add ? Qt::Key_7 : Qt::Key_Backspace, Qt::NoModifier,
                        add ? QStringLiteral("7") : QString());
        QApplication::sendEvent(field, &press);
        // Runs before the repaint so that work the keystroke posted is done, and its dropped
        // widgets are gone, by the time the window paints.
        turn_event_loop();
        window.repaint();
        add = !add;
    }
    fs::remove_all(root);
}
BENCHMARK(BM_HugeHistorySearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same key sequence and event loop turn as BM_HugeHistorySearchKeystroke, so the two times can
// be divided in main. The layout, field and list are children of the window, which deletes them.
void BM_ListWidgetSearchKeystroke(benchmark::State& state) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* list = new QListWidget(&window);
    QStringList rows;
    // The test decrements before the body runs, so the rows go from 9,999 down to 0.
    for (int i = 10'000; i-- > 0;) {
        rows << QStringLiteral("transcript number %1").arg(i);
    }
    list->addItems(rows);
    layout->addWidget(field);
    layout->addWidget(list);
    // Rows of one height, laid out once per keystroke: the list at its fastest.
    list->setUniformItemSizes(true);
    QObject::connect(field, &QLineEdit::textChanged, list, [list](const QString& query) {
        // With updates off, hiding thousands of items does not ask for a paint each time; turning
        // them on again brings one.
        list->setUpdatesEnabled(false);
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            // Typing "7" leaves the 3,439 numbers below 10,000 that contain a 7 and hides the
            // other 6,561. Backspace empties the query, which every text contains, so all rows
            // return.
            item->setHidden(!item->text().contains(query, Qt::CaseInsensitive));
        }
        list->setUpdatesEnabled(true);
    });
    window.resize(700, 640);
    window.show();
    QApplication::processEvents();
    field->setFocus();
    bool add = true;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, add ? Qt::Key_7 : Qt::Key_Backspace, Qt::NoModifier,
                        add ? QStringLiteral("7") : QString());
        QApplication::sendEvent(field, &press);
        turn_event_loop();
        window.repaint();
        add = !add;
    }
}
BENCHMARK(BM_ListWidgetSearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints as usual and keeps each benchmark's time for the ratio at the end.
class KeepingReporter : public benchmark::ConsoleReporter {
  public:
    KeepingReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // The adjusted time is in the benchmark's own unit, so the map holds milliseconds only
            // because each benchmark here is registered with kMillisecond. A later run of the same
            // name replaces the earlier one.
            ms[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when the QApplication is constructed, so this must come first.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::benchmark::Initialize(&argc, argv);
    {
        // QApplication keeps references to these, so they are declared before it and outlive it.
        int qt_argc = 1;
        char name[] = "bench";
        char* qt_argv[] = {name, nullptr};
        QApplication app(qt_argc, qt_argv);
        prepare_application(app);
        KeepingReporter reporter;
        ::benchmark::RunSpecifiedBenchmarks(&reporter);
        // UseRealTime adds the "/real_time" suffix to the name; dropping it from a registration,
        // or renaming the function, would make this lookup miss.
        auto ours = reporter.ms.find("BM_HugeHistorySearchKeystroke/real_time");
        auto anchor = reporter.ms.find("BM_ListWidgetSearchKeystroke/real_time");
        // A benchmark filter on the command line can leave either one out, and then no ratio is
        // printed.
        if (ours != reporter.ms.end() && anchor != reporter.ms.end()) {
            std::printf(
                "search keystroke in 10,000 history rows: ours %.2f ms, QListWidget %.2f ms, "
                "ratio %.2fx\n",
                ours->second, anchor->second, ours->second / anchor->second);
        }
    }
    return 0;
}
