// Which kind of line a device name opens, and that the reconnector's watch for a lost
// device asks the same rule: a path that merely holds "://" is a file to watch, not an
// address to retry.
#include "port/networkline.h"
#include "port/portline.h"
#include "port/reconnector.h"
#include "port/terminalline.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(LineKindTest, ANameWithAUrlSchemeIsAnAddressEveryOtherAPath)
{
    const struct {
        QByteArray device;
        bool terminal;
    } cases[] = {
        {"/dev/ttyS0", true},
        {"ttyUSB0", true},
        {"/tmp/logs/a://b", true},
        {"./a://b", true},
        {"1x://host:1", true}, // a scheme starts with a letter
        {"rfc2217://rack:2217", false},
        {"socket://[::1]:4001", false},
        {"ftp://rack:21", false}, // refused by the network's kind, which names the schemes it takes
    };
    for (const auto &c : cases) {
        const LineKind &kind = LineKindOf(c.device);
        EXPECT_EQ(&kind, c.terminal ? &TerminalLines() : &NetworkLines()) << c.device.constData();
        EXPECT_EQ(kind.inFileSystem(), c.terminal) << c.device.constData();
    }
}

TEST(LineKindTest, APathHoldingASchemeSeparatorIsWatchedAsAFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("a://b"));
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("a:"))));
    QObject owner;
    const DeviceReturnWatch *watch = WatchForReturn(QFile::encodeName(path), &owner);
    EXPECT_FALSE(watch->present()) << "nothing is there: no device is back";
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), path));
    EXPECT_TRUE(watch->present());
}
