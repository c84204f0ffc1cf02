// The Qt tests need one QApplication for the whole run; the offscreen platform unless the
// environment names another.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/qt_runtime_folder.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    const testing_support::QtRuntimeFolder runtime;
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
