// The settings window on Qt's offscreen platform: one keystroke in a rule
// field of the Text page holding 200 replacement rules, from the key event to
// the field painted again (update, the views rebuilt, the tree reconciled).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QKeyEvent>
#include <fstream>

#include "settings/entry.hpp"
#include "settings/qt/widgets.hpp"
#include "settings/window.hpp"

namespace {

using namespace parlow;
using namespace parlow::settings;

void point_folders_at(const std::string& root) {
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    unsetenv("PULSE_SERVER");
}

void write_config_with_rules(const std::string& root, int rules) {
    fs::create_directories(root + "/config/parlow-voice");
    std::ofstream out(root + "/config/parlow-voice/config.toml");
    for (int i = 0; i < rules; ++i) {
        out << "[[replacements]]\nfrom = \"heard " << i << "\"\nto = \"written " << i << "\"\n";
    }
}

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
    std::string root = mkdtemp(folder);
    point_folders_at(root);
    write_config_with_rules(root, 200);
    SettingsWindow window(build_initial_state(), window_services(), false);
    window.show();
    window.dispatch(msg::TabSelected{Tab::Text});
    QApplication::processEvents();
    qt::InputWidget* field = field_holding(&window, QStringLiteral("heard 0"));
    if (!field) {
        state.SkipWithError("no rule field");
        return;
    }
    field->setFocus();
    bool add = true;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, add ? Qt::Key_A : Qt::Key_Backspace, Qt::NoModifier,
                        add ? QStringLiteral("a") : QString());
        QApplication::sendEvent(field, &press);
        field->repaint();
        add = !add;
    }
    fs::remove_all(root);
}
BENCHMARK(BM_RuleKeystrokeToRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::benchmark::Initialize(&argc, argv);
    {
        int qt_argc = 1;
        char name[] = "bench";
        char* qt_argv[] = {name, nullptr};
        QApplication app(qt_argc, qt_argv);
        prepare_application(app);
        ::benchmark::RunSpecifiedBenchmarks();
    }
    return 0;
}
