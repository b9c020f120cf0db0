// What a failed open says beside its message: what to do, or who is in the way; and
// how the window shows it: the message as before, the hint on a line under it.
#include "port/comport.h"
#include "port/uucplock.h"
#include "support/refusal.h"
#include "support/windowtest.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string openError(int code)
{
    return "Unable to open com port (win error code: " + std::to_string(code) + ")";
}

} // namespace

TEST(OpenHint, AMissingDeviceListsThePortsThereAre)
{
    const struct {
        const char *name;
        TComPort::PortLister lister;
        QString hint;
    } cases[] = {
        {"no list to ask", nullptr, QString()},
        {"none found", [] { return QStringList(); }, QStringLiteral("no serial port was found")},
        {"two found", [] { return QStringList{"/dev/ttyS0", "/dev/ttyUSB1"}; },
         QStringLiteral("the serial ports here: /dev/ttyS0, /dev/ttyUSB1")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TComPort port(QByteArray("/dev/quorvel-no-such-port"));
        port.setPortLister(c.lister);
        const Refusal seen = OpenRefusal(port);
        EXPECT_EQ(seen.message, openError(ENOENT));
        EXPECT_EQ(seen.hint, c.hint);
    }
}

// The device's own group is named, since it is not dialout everywhere; a device only
// its owner may use, or one of root's group, gets no advice to join that group.
TEST(OpenHint, NoAccessSaysWhichGroupToJoin)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the device to another user";
    const group *dialout = ::getgrnam("dialout");
    const gid_t dialoutGid = dialout ? dialout->gr_gid : 20;
    const QString dialoutName = dialout ? QString::fromLocal8Bit(dialout->gr_name) : QStringLiteral("20");
    const struct {
        gid_t group;
        mode_t mode;
        QString hint;
    } cases[] = {
        {dialoutGid, 0660,
         dialout ? QStringLiteral("the user must be in the group that owns the device (`%1`): "
                                  "sudo adduser $USER %1, then log in again")
                       .arg(dialoutName)
                 : QStringLiteral("the user must be in the group that owns the device (`dialout` on Debian): "
                                  "sudo adduser $USER dialout, then log in again")},
        {dialoutGid, 0600,
         QStringLiteral("only the device's owner (root) may use it: the administrator can give it to a group "
                        "such as `dialout` with a udev rule")},
        {0, 0660,
         QStringLiteral("only the device's owner (root) may use it: the administrator can give it to a group "
                        "such as `dialout` with a udev rule")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hint.toStdString());
        PtyDevice pty;
        const QByteArray path = QFile::encodeName(pty.path());
        ASSERT_EQ(::chown(path.constData(), 0, c.group), 0);
        ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        const std::optional<Refusal> seen = OpenRefusalAsNobody(pty.path());
        if (!seen)
            GTEST_SKIP() << "cannot become nobody";
        EXPECT_EQ(seen->message, openError(EACCES));
        EXPECT_EQ(seen->hint, c.hint);
    }
}

// Refused before anything is left behind (a lock file, a descriptor), saying what the
// path is and where the serial ports are listed. The master side of a pseudo-terminal
// is no serial line either: the port could not wake its reader there at Close.
TEST(OpenHint, APathThatIsNoSerialPortSaysWhatItIs)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray dir = QFile::encodeName(folder.path());
    const QByteArray file = dir + "/capture.bin";
    ASSERT_TRUE(QFile(QFile::decodeName(file)).open(QIODevice::WriteOnly));
    const QByteArray fifo = dir + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const struct {
        QByteArray path;
        int code;
        const char *what;
    } cases[] = {
        {file, ENOTTY, "a regular file"},
        {fifo, ENOTTY, "a named pipe"},
        {dir, EISDIR, "a directory"},
        {"/dev/null", ENOTTY, "a character device that is not a terminal"},
        {"/dev/ptmx", ENOTTY, "the master side of a pseudo-terminal"},
    };
    const auto descriptors = [] {
        const std::filesystem::directory_iterator entries("/proc/self/fd");
        return std::distance(begin(entries), end(entries));
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto before = descriptors();
        TComPort port(c.path);
        const Refusal seen = OpenRefusal(port);
        EXPECT_EQ(seen.message, openError(c.code));
        EXPECT_EQ(seen.hint, QStringLiteral("%1 is not a serial port (%2): `quorvel --list` shows the serial ports here")
                                 .arg(QFile::decodeName(c.path), QLatin1StringView(c.what)));
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(descriptors(), before);
        EXPECT_FALSE(std::filesystem::exists((UucpLockFolder() + '/' + UucpLockName(c.path)).toStdString()));
    }
}

TEST(OpenHint, AHeldDeviceNamesTheProgramThatHoldsIt)
{
    PtyDevice pty;
    // flock(1) opens the device, locks it and keeps it while its command runs.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {"--exclusive", "--nonblock", pty.path(), "sh", "-c", "echo locked; exec cat"});
    ASSERT_TRUE(holder.waitForStarted(5000)) << "flock(1) is not installed";
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    ASSERT_EQ(holder.readLine().trimmed(), "locked");

    TComPort port(pty.path());
    const Refusal seen = OpenRefusal(port);
    EXPECT_EQ(seen.message, openError(EWOULDBLOCK));
    EXPECT_TRUE(seen.hint.startsWith("held by ")) << seen.hint.toStdString();
    EXPECT_TRUE(seen.hint.contains(QStringLiteral("flock (process %1)").arg(holder.processId())))
        << seen.hint.toStdString();
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(5000));
}

// The message stays the message, in the box and in what is reported; the hint is the
// box's second line, once however often the error repeats.
TEST(OpenHintInTheWindow, TheErrorBoxShowsTheHintUnderTheMessage)
{
    LineSettings sevenDataBits;
    sevenDataBits.dataBits = 7;
    PtyDevice pty;
    const QString path = pty.path();
    WindowOnPty on(std::move(pty), new TComPort(path, sevenDataBits));
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_FALSE(on.connectPort());

    const QString message = QStringLiteral("SetCommState function failed (win error code: 22)");
    EXPECT_EQ(on.errors, QStringList({message, message}));
    QMessageBox *box = on.access().errors()->box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), message + " (2 times)");
    EXPECT_EQ(box->informativeText(), "the driver refused 7 data bits");
}
