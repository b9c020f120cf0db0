// Waiting for a pulled device: whatever changes where it would appear, the wait wakes
// once for the change and sleeps again, never re-arming itself into a new wake-up, and
// the device is still found the moment it is back.
#include "port/comport.h"
#include "port/reconnector.h"
#include "support/cputime.h"
#include "support/eventloop.h"
#include "support/ptydevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Files of the machine's own, as udev makes them on an unplug: /dev/serial/by-id and
// the folder above it, here in a folder of this test's own so that nothing else on
// the machine wakes the wait.
class DeviceWaitTest : public ::testing::Test {
protected:
    DeviceWaitTest()
    {
        mkdir("serial/by-id");
        mkdir("things/folder");
        QFile file(at("things/file"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(::mkfifo(encoded("things/fifo").constData(), 0600), 0);
    }

    QString at(const QString &name) const { return m_root.filePath(name); }
    QByteArray encoded(const QString &name) const { return QFile::encodeName(at(name)); }
    void mkdir(const QString &name) const { ASSERT_TRUE(QDir(m_root.path()).mkpath(name)) << name.toStdString(); }
    void rmdir(const QString &name) const { ASSERT_EQ(::rmdir(encoded(name).constData()), 0) << name.toStdString(); }

    QString linkPath() const { return at(QStringLiteral("serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK2J1L-if00-port0")); }
    // Replaced in one step, as udev replaces a by-id link.
    void pointTo(const QString &target) const
    {
        const QByteArray next = QFile::encodeName(linkPath() + QStringLiteral(".tmp"));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), next.constData()), 0);
        ASSERT_EQ(::rename(next.constData(), QFile::encodeName(linkPath()).constData()), 0);
    }
    void removeLink() const { ::unlink(QFile::encodeName(linkPath()).constData()); }

    // Names that come and go beside the link, as other devices' links do.
    void othersComeAndGo(const QString &folder) const
    {
        for (int i = 0; i < 20; ++i) {
            const QString name = folder + QStringLiteral("/other-%1").arg(i);
            QFile file(at(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.setPermissions(QFile::ReadOwner);
            ASSERT_TRUE(QFile::link(at(things), at(name + QStringLiteral(".link"))));
        }
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(QFile::remove(at(folder + QStringLiteral("/other-%1").arg(i))));
            ASSERT_TRUE(QFile::remove(at(folder + QStringLiteral("/other-%1.link").arg(i))));
        }
    }

    const QString things = QStringLiteral("things");
    QTemporaryDir m_root;
};

} // namespace

TEST_F(DeviceWaitTest, EachChangeWakesTheWaitOnceAndTheDeviceIsFoundWhenItIsBack)
{
    TComPort port(linkPath());
    Reconnector reconnector(port);
    QSignalSpy refused(&reconnector, &Reconnector::refused);
    reconnector.start();
    const auto *watch = reconnector.findChild<DeviceReturnWatch *>();
    ASSERT_TRUE(watch);
    const auto *notifier = watch->findChild<QSocketNotifier *>();
    ASSERT_TRUE(notifier) << "no inotify here";
    int wakeUps = 0;
    QObject::connect(notifier, &QSocketNotifier::activated, [&] { ++wakeUps; });
    runFor(100ms);

    const struct {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"other names come and go in its folder", [&] { othersComeAndGo("serial/by-id"); }},
        {"the link leads to a file", [&] { pointTo(at("things/file")); }},
        {"the link leads to a FIFO", [&] { pointTo(at("things/fifo")); }},
        {"the link leads to a folder", [&] { pointTo(at("things/folder")); }},
        {"the link leads to nothing", [&] { pointTo(at("things/nothing")); }},
        {"a relative link leads to a file beside it", [&] { pointTo(QStringLiteral("../../things/file")); }},
        {"other names come and go in the folder led to", [&] { othersComeAndGo(things); }},
        {"its folder is removed", [&] {
             removeLink();
             rmdir("serial/by-id");
         }},
        {"the folder above it is removed too", [&] { rmdir("serial"); }},
        {"other names come and go where it would be made", [&] { othersComeAndGo("."); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        wakeUps = 0;
        const double cpuBefore = cpuSeconds();
        c.change();
        runFor(3s);
        // A change of a few names is a few wake-ups at most; re-arming into a new
        // wake-up is hundreds a second.
        EXPECT_LE(wakeUps, 4);
        EXPECT_LT(cpuSeconds() - cpuBefore, 0.15);
        EXPECT_FALSE(port.Connected());
        EXPECT_TRUE(reconnector.waiting());
    }
    EXPECT_TRUE(refused.isEmpty()) << "a file, a FIFO or a folder was taken for the device: "
                                   << refused[0][0].toString().toStdString();

    // Plugged in again: udev makes the folders anew with the link.
    // Seen as it happens, not at the next of the retries a second apart.
    PtyDevice back;
    QElapsedTimer sinceBack;
    qint64 reopenedAfter = -1;
    QObject::connect(&reconnector, &Reconnector::reopened, [&] { reopenedAfter = sinceBack.elapsed(); });
    sinceBack.start();
    mkdir("serial/by-id");
    pointTo(back.path());
    ASSERT_TRUE(runUntil([&] { return reopenedAfter >= 0; }, 3s)) << "the return went unseen";
    EXPECT_LT(reopenedAfter, 100) << "the return was found by a retry, not seen";
    EXPECT_TRUE(port.Connected());
    port.Close();
}
