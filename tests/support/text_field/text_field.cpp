#include <QApplication>
#include <QLineEdit>
#include <cstdio>

// A Qt text field for the paste tests on Wayland: it says "focused" once the
// compositor gives it the keyboard, then "text <its text>" on every change.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit field;
    auto say = [](const QByteArray& line) {
        std::printf("%s\n", line.constData());
        std::fflush(stdout);
    };
    QObject::connect(&app, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
        if (now == &field) {
            say("focused");
        }
    });
    QObject::connect(&field, &QLineEdit::textChanged,
                     [&](const QString& text) { say("text " + text.toUtf8()); });
    field.setWindowTitle("text field");
    field.resize(600, 80);
    field.show();
    return app.exec();
}
