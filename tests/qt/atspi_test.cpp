// The main window as a screen reader finds it over AT-SPI (run by with_accessibility_bus.sh,
// which gives it a session bus, the accessibility bus and a display): each progress bar is
// called by its label's text, also after the label changed, and gives its value in percent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <iterator>
#include <string>
#include <vector>

#include "window/controls.h"
#include "window/qt/qt_dialog_host.h"

namespace {

using qt_host::QtDialogHost;

// The bars that the probe found, one "NAME<TAB>VALUE<TAB>MINIMUM<TAB>MAXIMUM" line each.
// The window's thread keeps running its loop meanwhile: it answers the probe's questions.
QStringList ProbeBars() {
    QProcess probe;
    probe.start(QStringLiteral(ORVANE_ATSPI_PROBE), {QString::number(::getpid())});
    QElapsedTimer guard;  // a probe that hangs fails the test instead of stopping it
    guard.start();
    while (probe.state() != QProcess::NotRunning && guard.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        probe.waitForFinished(10);
    }
    if (probe.state() != QProcess::NotRunning) {
        probe.kill();
        probe.waitForFinished();
        ADD_FAILURE() << "the probe did not end";
        return {};
    }
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    return QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

struct Step {
    const char* what;
    // Texts and positions set before the probe looks: (label text, bar position) per bar, in
    // the order firmware, database, voice; null leaves the label as it is.
    const char* labels[3];
    int positions[3];
    std::vector<std::string> expected;  // the probe's lines, in the window's tree order
};

TEST(AtSpi, EachBarIsNamedAfterItsLabelAndKeepsThatNameCurrent) {
#if defined(__SANITIZE_THREAD__)
    // The probe's start and the accessibility bus's activation fork this threaded program, and
    // ThreadSanitizer ends a forked child that starts a thread. The names are threads' business
    // nowhere: the test runs in every other build.
    GTEST_SKIP() << "ThreadSanitizer cannot run a child forked after threads began";
#endif
    QtDialogHost host;
    host.Window()->show();
    const Step steps[] = {
        {"the template's labels",
         {nullptr, nullptr, nullptr},
         {0, 0, 0},
         {"Voice Update\t0\t0\t100", "DB Update\t0\t0\t100", "Firmware\t0\t0\t100"}},
        {"during the firmware image",
         {"Firmware Update", nullptr, nullptr},
         {37, 0, 0},
         {"Voice Update\t0\t0\t100", "DB Update\t0\t0\t100", "Firmware Update\t37\t0\t100"}},
        {"the firmware completed, the database under way",
         {"Firmware download is completed", "DB &Update", nullptr},
         {100, 42, 0},
         {"Voice Update\t0\t0\t100", "DB Update\t42\t0\t100",
          "Firmware download is completed\t100\t0\t100"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (size_t i = 0; i < std::size(ids::kBarLabels); ++i) {
            const ids::BarLabel& pair = ids::kBarLabels[i];
            if (step.labels[i] != nullptr) host.SetControlText(pair.label, step.labels[i]);
            host.SetProgressPos(pair.bar, step.positions[i]);
        }
        const QStringList found = ProbeBars();
        ASSERT_EQ(static_cast<size_t>(found.size()), step.expected.size())
            << found.join('\n').toStdString();
        for (size_t i = 0; i < step.expected.size(); ++i) {
            EXPECT_EQ(found[static_cast<qsizetype>(i)].toStdString(), step.expected[i]);
        }
    }
}

}  // namespace
