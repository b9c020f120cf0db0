// Test programs that need Qt's event loop run their GoogleTest cases inside one
// QApplication on the offscreen platform, so they need no display.
#include "port/uucplock.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The ports' lock files go to a folder of this run's own, never the system's; the
    // helper programs the tests start (port_holder) find it in the environment.
    const QTemporaryDir lockFolder;
    if (!lockFolder.isValid())
        return 1;
    SetUucpLockFolder(QFile::encodeName(lockFolder.path()));
    qputenv("QUORVEL_TEST_LOCK_FOLDER", QFile::encodeName(lockFolder.path()));
    // Nor the user's settings: what a test sends is kept in the history there.
    const QTemporaryDir configFolder;
    if (!configFolder.isValid())
        return 1;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configFolder.path());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configFolder.path()));
    // The logs' files too: a long log of a test leaves nothing in the user's cache.
    const QTemporaryDir cacheFolder;
    if (!cacheFolder.isValid())
        return 1;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheFolder.path()));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
