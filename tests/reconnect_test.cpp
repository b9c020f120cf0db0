// Reconnecting when asked: a device that vanishes is waited for and opened again as it
// comes back, with no error box; without being asked, nothing of this happens (the
// fault tests show the error box and the connected state that stay the default).
#include "app/windowtexts.h"
#include "port/comport.h"
#include "port/uucplock.h"
#include "sending/sendtimer.h"
#include "support/devicelink.h"
#include "support/errorbox.h"
#include "support/linefill.h"
#include "support/openfiles.h"
#include "support/permissionoverride.h"
#include "support/windowtest.h"

#include <QFile>
#include <QProgressDialog>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Not the default line: the device that comes back must get this one again.
LineSettings unusualLine()
{
    LineSettings line;
    line.baudRate = 19200;
    line.stopBits = 2;
    return line;
}

// The line of the device behind `master` (a pseudo-terminal's master reports its
// other side's).
bool hasUnusualLine(const PtyDevice &device)
{
    termios t{};
    return ::tcgetattr(device.master(), &t) == 0 && cfgetospeed(&t) == B19200 && (t.c_cflag & CSTOPB) != 0;
}

// The lock file a port takes for `device`, while the device is there.
std::string lockFileOf(const QString &device)
{
    const QByteArray name = UucpLockName(QFile::encodeName(device));
    EXPECT_FALSE(name.isEmpty()) << device.toStdString();
    return (UucpLockFolder() + '/' + name).toStdString();
}

std::string joined(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n')).toStdString();
}

} // namespace

class ReconnectTest : protected DeviceLink, public WindowTest {
protected:
    ReconnectTest() : WindowTest(new TComPort(linkPath(), unusualLine()))
    {
        pointTo(device.path());
        window->setReconnect(true);
    }

    QString lostLine() const
    {
        return QStringLiteral("Lost %1 (ClearCommError function failed (win error code: 5)); waiting for it to come back")
            .arg(linkPath());
    }

    // The device is pulled, and udev removes its link: the loss is noticed.
    void pullTheDevice() { pull(device); }
    void pull(PtyDevice &pulled)
    {
        const QString was = pulled.path();
        const std::string lockFile = lockFileOf(was);
        ASSERT_TRUE(std::filesystem::exists(lockFile));
        pulled.vanish();
        removeLink();
        ASSERT_TRUE(waitFor([&] { return access().reconnecting(); })) << "the loss went unnoticed";
        EXPECT_FALSE(access().port()->Connected());
        EXPECT_FALSE(std::filesystem::exists(lockFile));
        // Not whether the path is gone: another test's pseudo-terminal may take the
        // freed number at once.
        const std::vector<OpenFile> held = openFilesIn(QStringLiteral("/dev/pts"));
        EXPECT_TRUE(std::none_of(held.begin(), held.end(), [&](const OpenFile &file) { return file.path == was; }))
            << "the old device is still held open";
    }

    // The window as it waits: connected to the user's eyes, no error box.
    void expectWaitingQuietly()
    {
        EXPECT_TRUE(access().connected());
        EXPECT_EQ(ui.btnConnect->text(), "DisConnect");
        EXPECT_TRUE(errors.isEmpty()) << joined(errors);
        EXPECT_EQ(visibleErrorBoxes(), 0);
    }

    bool reopened() { return waitFor([&] { return access().port()->Connected(); }, 3000); }
};

TEST_F(ReconnectTest, DeviceThatComesBackIsOpenedAgainAndNothingIsLost)
{
    connectPort();
    device.send("before");
    ASSERT_TRUE(waitFor([&] { return receiveLog().size() == 2; }));
    pullTheDevice();
    pause(300);
    expectWaitingQuietly();
    EXPECT_TRUE(access().reconnecting()) << "gave up while the device was away";

    PtyDevice &back = plugInNewDevice();
    ASSERT_TRUE(reopened());
    EXPECT_FALSE(access().reconnecting());
    EXPECT_TRUE(std::filesystem::exists(lockFileOf(back.path())));
    EXPECT_TRUE(hasUnusualLine(back));
    back.send("after");
    ASSERT_TRUE(waitFor([&] { return receiveLog().size() == 5; }));
    // Traffic goes both ways again.
    ui.editSend1->setText("4F 4B");
    click(ui.btnSend1);
    EXPECT_EQ(back.receive(2), "OK");

    click(ui.btnConnect);
    back.send("late");
    pause(300);
    EXPECT_EQ(joined(receiveLog()), joined({"Connnected", "Receive Data : before : 6 Bytes", lostLine(), "Connnected",
                                            "Receive Data : after : 5 Bytes", "DisConnect"}));
    EXPECT_TRUE(errors.isEmpty()) << joined(errors);
}

TEST_F(ReconnectTest, DeviceBackButRefusedIsTriedAgainAndTheReasonSaidOnce)
{
    const struct {
        const char *name;
        int code;
        // Puts the refusal in the way of `back`, and returns what takes it away.
        std::function<std::function<void()>(PtyDevice &back)> refuse;
    } cases[] = {
        {"held by another program", EWOULDBLOCK,
         [](PtyDevice &back) -> std::function<void()> {
             const int held = ::open(QFile::encodeName(back.path()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
             EXPECT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
             return [held] { ::close(held); };
         }},
        {"no access yet", EACCES,
         [](PtyDevice &back) -> std::function<void()> {
             const QByteArray path = QFile::encodeName(back.path());
             EXPECT_EQ(::chmod(path.constData(), 0), 0);
             auto asAUser = std::make_shared<WithoutPermissionOverride>();
             return [path, asAUser]() mutable {
                 asAUser.reset();
                 // The device manager gives it to the user's group.
                 EXPECT_EQ(::chmod(path.constData(), 0660), 0);
             };
         }},
    };
    connectPort();
    PtyDevice *current = &device;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pull(*current);
        PtyDevice &back = newDevice();
        current = &back;
        const std::function<void()> giveWay = c.refuse(back);
        pointTo(back.path());

        const QString refusal = QStringLiteral("%1 is back but cannot be opened (Unable to open com port (win error code: %2)")
                                    .arg(linkPath())
                                    .arg(c.code);
        const auto refusals = [&] {
            const QStringList lines = receiveLog();
            return std::count_if(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(refusal); });
        };
        ASSERT_TRUE(waitFor([&] { return refusals() == 1; })) << joined(receiveLog());
        pause(int(2.5 * Reconnector::kRetryInterval.count())); // tried again meanwhile
        EXPECT_EQ(refusals(), 1);
        EXPECT_TRUE(access().reconnecting());
        expectWaitingQuietly();

        giveWay();
        ASSERT_TRUE(reopened());
        EXPECT_EQ(receiveLog().last(), "Connnected");
        back.send("up");
        EXPECT_TRUE(waitFor([&] { return receiveLog().last() == "Receive Data : up : 2 Bytes"; }));
        EXPECT_TRUE(errors.isEmpty()) << joined(errors);
    }
}

TEST_F(ReconnectTest, AutoSendSkipsTicksWhileTheDeviceIsAwayAndGoesOnAfter)
{
    connectPort();
    ui.editTime->setText("50");
    ui.editSend1->setText("41");
    click(ui.btnAutoStart1);
    EXPECT_EQ(device.receive(3), "AAA");
    pullTheDevice();
    pause(500); // some ten ticks fall due
    expectWaitingQuietly();
    EXPECT_TRUE(access().autoSendOn(1));

    PtyDevice &back = plugInNewDevice();
    ASSERT_TRUE(reopened());
    EXPECT_EQ(back.receive(3), "AAA");
    EXPECT_TRUE(errors.isEmpty()) << joined(errors);
}

TEST_F(ReconnectTest, DisConnectWhileWaitingStopsTheWaiting)
{
    connectPort();
    click(ui.btnAutoStart1);
    pullTheDevice();
    click(ui.btnConnect);
    EXPECT_FALSE(access().reconnecting());
    EXPECT_FALSE(access().connected());
    EXPECT_EQ(ui.btnConnect->text(), "Connect");
    EXPECT_FALSE(access().autoSendOn(1));
    EXPECT_EQ(joined(receiveLog()), joined({"Connnected", lostLine(), "DisConnect"}));

    plugInNewDevice();
    pause(int(1.5 * Reconnector::kRetryInterval.count()));
    EXPECT_FALSE(access().port()->Connected()) << "opened after DisConnect";
    EXPECT_EQ(receiveLog().last(), "DisConnect");
    EXPECT_TRUE(errors.isEmpty()) << joined(errors);
}

// A send that waits for the device when it goes ends as DisConnect would end it:
// unlogged, its line keeping its text, the offer to cancel gone; the loss is told once,
// by the lost line, and not as a failed write.
TEST_F(ReconnectTest, WaitingSendEndsQuietlyWhenTheDeviceGoes)
{
    connectPort();
    ASSERT_EQ(fillTheLine(*access().port()), ETIMEDOUT) << "0: the line never filled";
    ui.editSend1->setText("41");
    click(ui.btnSend1);
    ASSERT_TRUE(access().sendWaiting());
    ASSERT_TRUE(waitFor([&] { return access().sendProgress()->box() && access().sendProgress()->box()->isVisible(); }));

    pullTheDevice();
    EXPECT_FALSE(access().sendWaiting());
    EXPECT_TRUE(waitFor([&] { return !access().sendProgress()->box() || !access().sendProgress()->box()->isVisible(); }));
    EXPECT_EQ(ui.editSend1->text(), "41");
    EXPECT_TRUE(sendLog().isEmpty()) << joined(sendLog());
    pause(200);
    expectWaitingQuietly();
    EXPECT_EQ(joined(receiveLog()), joined({"Connnected", lostLine()}));

    // The line sends again once the device is back.
    PtyDevice &back = plugInNewDevice();
    ASSERT_TRUE(reopened());
    click(ui.btnSend1);
    EXPECT_EQ(back.receive(1), "A");
}
