// A Qt text field for bench_arrival: on every change it prints the monotonic
// time in nanoseconds and its whole text, escaped, one line each.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

long long now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Backslash, newlines and other control bytes as escapes, so a line stays a line.
std::string escaped(const QByteArray& bytes) {
    std::string out;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle("arrival Qt field");
    field.resize(600, 40);
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString& text) {
        std::printf("%lld %s\n", now_ns(), escaped(text.toUtf8()).c_str());
        std::fflush(stdout);
    });
    field.show();
    field.activateWindow();
    field.setFocus();
    QTimer::singleShot(0, [] {
        std::printf("%lld ready\n", now_ns());
        std::fflush(stdout);
    });
    return app.exec();
}
