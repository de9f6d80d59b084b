// Every test executable starts here. Before anything else runs, the home, documents and shared
// folders are pointed into a temporary folder, so no test can touch the real ones.

#include <QDir>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>

#ifdef DV_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <gtest/gtest.h>

#include "support/TestSupport.h"

int main(int argc, char **argv)
{
    QTemporaryDir sandbox;
    if (!sandbox.isValid())
        return 2;
    const QString root = sandbox.path();
    const auto folder = [&root](const char *name) {
        const QString path = root + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        return path.toLocal8Bit();
    };
    qputenv("HOME", folder("home"));
    qputenv("XDG_CONFIG_HOME", folder("home/.config"));
    qputenv("XDG_DATA_HOME", folder("home/.local/share"));
    qputenv("XDG_CACHE_HOME", folder("home/.cache"));
    qputenv("DVACCESS_SHARED_DIR", folder("shared"));
    qputenv("DVACCESS_DOCUMENTS_DIR", folder("documents"));
    dvtest::setSandboxRoot(root);

#ifdef DV_TEST_GUI
    // Also when CTest lists the tests, which it does without the tests' environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QLocale::setDefault(QLocale::c());
#ifdef DV_TEST_GUI
    // Test discovery runs the executable without the test's environment, and there is no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
