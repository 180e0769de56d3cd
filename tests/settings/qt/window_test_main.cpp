#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "settings/qt/settings_entry.hpp"

// One application for every test, on Qt's offscreen platform, set up as the
// program sets itself up.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    if (!parlow::settings::prepare_application(app)) {
        fprintf(stderr, "the icon font did not load\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
