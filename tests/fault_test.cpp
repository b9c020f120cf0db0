// Faults a bench terminal meets, on pseudo-terminals: devices that vanish, devices
// that never read, ports someone else holds or that may not be opened, floods of
// noise and bad input. Each test shows that nothing is lost and that the window
// recovers.
#include "port/comport.h"
#include "formats/sendtext.h"
#include "sending/sendtimer.h"
#include "support/cputime.h"
#include "support/devicelink.h"
#include "support/endlessflood.h"
#include "support/errorbox.h"
#include "support/eventloop.h"
#include "support/farend.h"
#include "support/fdio.h"
#include "support/linefill.h"
#include "support/windowtest.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Reads everything the window sends, on a thread of its own, so that a write of the
// window never waits for the test; finish() hands over all it read.
class FarEndReader : public FarEnd {
public:
    explicit FarEndReader(int master) : FarEnd(master, readUntilStopped) { start(); }
};

// What the far end has been sent up to now, read without running the window's events:
// nothing new is sent meanwhile, so what is read is all there is.
QByteArray readWithoutEvents(int master)
{
    QByteArray got;
    char buffer[4096];
    pollfd state{master, POLLIN, 0};
    while (::poll(&state, 1, 100) > 0 && (state.revents & POLLIN) != 0) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

// The count a send or a receive log line ends with, or -1 for a status line.
qsizetype countIn(const QString &line)
{
    static const QRegularExpression tail(QStringLiteral(" : (\\d+) Bytes$"));
    const QRegularExpressionMatch match = tail.match(line);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// What a log line shows between its head and its count.
QString textIn(const QString &line, QStringView head)
{
    return line.mid(head.size(), line.lastIndexOf(QStringLiteral(" : ")) - head.size());
}

qsizetype sumOfCounts(const QStringList &lines)
{
    qsizetype sum = 0;
    for (const QString &line : lines)
        sum += std::max<qsizetype>(countIn(line), 0);
    return sum;
}

// The bytes a hex-format send log records, in the order they were sent.
QByteArray bytesInHexSendLog(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines) {
        const QByteArray sent = QByteArray::fromHex(textIn(line, u"Send Data = ").toLatin1());
        EXPECT_EQ(sent.size(), countIn(line)) << line.toStdString();
        bytes += sent;
    }
    return bytes;
}

QString joined(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class FaultTest : protected DeviceLink, public WindowTest {
protected:
    FaultTest() : WindowTest(new TComPort(linkPath())) { pointTo(device.path()); }

    std::array<QWidget *, 6> sendControls() const
    {
        return {ui.btnSend1, ui.btnSend2, ui.btnAutoStart1, ui.btnAutoStart2, ui.editSend1, ui.editSend2};
    }

    void setInterval(const QString &text) { ui.editTime->setText(text); }

    // After the device vanished: the fault is reported in one box that counts every
    // report, the window stays as the user left it, and the program sleeps while it
    // waits for the user.
    void expectReportedInOneBoxWithoutSpinning(double cpuBudgetSeconds)
    {
        ASSERT_TRUE(waitFor([&] { return !errors.isEmpty(); })) << "the vanished device went unnoticed";
        const double before = cpuSeconds();
        pause(2000);
        EXPECT_LT(cpuSeconds() - before, cpuBudgetSeconds) << "the dead device keeps the program busy";
        EXPECT_EQ(visibleErrorBoxes(), 1);
        ASSERT_NE(access().errors()->box(), nullptr);
        EXPECT_EQ(reportsInBox(access().errors()->box()->text()), errors.size())
            << access().errors()->box()->text().toStdString() << "\nreported:\n" << joined(errors).toStdString();
        EXPECT_TRUE(access().connected()) << "only the user disconnects";
        EXPECT_EQ(ui.btnConnect->text(), "DisConnect");
    }

    // DisConnect ends every report; once a device is back at the path, Connect and
    // traffic both ways work as before.
    void expectDisconnectAndReconnectWork()
    {
        click(ui.btnConnect);
        EXPECT_FALSE(access().connected());
        EXPECT_FALSE(access().port()->Connected());
        EXPECT_EQ(receiveLog().last(), "DisConnect");
        EXPECT_EQ(ui.btnConnect->text(), "Connect");
        for (QWidget *control : sendControls())
            EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
        EXPECT_FALSE(access().autoSendOn(1) || access().autoSendOn(2));
        pause(100);
        const qsizetype reported = errors.size();
        pause(300);
        EXPECT_EQ(errors.size(), reported) << "reports went on after DisConnect";
        dismissErrors();
        EXPECT_EQ(visibleErrorBoxes(), 0);

        PtyDevice &back = plugInNewDevice();
        connectPort();
        EXPECT_EQ(receiveLog().last(), "Connnected");
        click(ui.RadioButton1);
        ui.editSend1->setText("4F 4B");
        click(ui.btnSend1);
        EXPECT_EQ(back.receive(2), "OK");
        EXPECT_EQ(sendLog().last(), "Send Data = 4F 4B : 2 Bytes");
        back.send("hi");
        EXPECT_TRUE(waitFor([&] { return receiveLog().last() == "Receive Data : hi : 2 Bytes"; }))
            << joined(receiveLog().mid(receiveLog().size() - 3)).toStdString();
        EXPECT_EQ(errors.size(), reported) << joined(errors).toStdString();
        click(ui.btnConnect);
    }

    // Connect, clicked twice: refused with "no access" each time, and nothing changes.
    void expectConnectRefusedWithoutPermission();
};

// ---------------------------------------------------------------- vanishing device

TEST_F(FaultTest, DeviceVanishingWhileIdle)
{
    connectPort();
    device.vanish();
    expectReportedInOneBoxWithoutSpinning(0.4);
    EXPECT_EQ(errors.size(), 1) << joined(errors).toStdString();
    EXPECT_EQ(receiveLog(), QStringList({"Connnected"}));
    expectDisconnectAndReconnectWork();
}

TEST_F(FaultTest, DeviceVanishingWhileReceiving)
{
    connectPort();
    // Numbered, printable bytes: each line's text is then exactly the bytes it counts.
    QByteArray stream;
    for (int i = 0; stream.size() < (1 << 20); ++i)
        stream += QByteArray::number(i).rightJustified(7, '0') + ' ';
    qsizetype sent = 0;
    FarEnd farEnd(device.master(), [&](int, const FarEnd::StopAsked &) {
        // Sends for a while in chunks of every size, then the device is pulled with
        // bytes still on their way.
        std::mt19937 rng(7);
        std::uniform_int_distribution<qsizetype> chunk(1, 300);
        const auto until = std::chrono::steady_clock::now() + 400ms;
        while (std::chrono::steady_clock::now() < until && sent < stream.size()) {
            const QByteArray piece = stream.mid(sent, chunk(rng));
            device.send(piece);
            sent += piece.size();
            std::this_thread::sleep_for(1ms);
        }
        device.vanish();
        return QByteArray();
    });
    farEnd.start();
    const bool reported = waitFor([&] { return !errors.isEmpty(); }, 5000);
    farEnd.finish();
    ASSERT_TRUE(reported);
    expectReportedInOneBoxWithoutSpinning(0.4);

    // What was logged is what was sent, in order, with nothing lost or doubled short
    // of what the kernel dropped with the device.
    QByteArray logged;
    qsizetype lines = 0;
    for (const QString &line : receiveLog()) {
        if (!line.startsWith("Receive Data : "))
            continue;
        const QByteArray text = textIn(line, u"Receive Data : ").toLatin1();
        EXPECT_EQ(text.size(), countIn(line)) << line.toStdString();
        logged += text;
        ++lines;
    }
    EXPECT_GT(lines, 1);
    EXPECT_GT(logged.size(), 0);
    EXPECT_LE(logged.size(), sent);
    EXPECT_TRUE(stream.startsWith(logged)) << "first difference at byte "
                                           << std::mismatch(logged.begin(), logged.end(), stream.begin()).first - logged.begin();
    expectDisconnectAndReconnectWork();
}

// ---------------------------------------------------------------- closing under a flood

TEST_F(FaultTest, DisconnectDuringAFloodShowsWhatWasReadBeforeTheDisconnectLineAndNothingAfter)
{
    connectPort();
    QStringList log;
    {
        EndlessFlood flood(device.master());
        ASSERT_TRUE(waitFor([&] { return flood.pieces() > 20000; }, 10000)) << "the flood did not get going";
        QElapsedTimer closing;
        closing.start();
        click(ui.btnConnect);
        EXPECT_LT(closing.elapsed(), 1000) << "Disconnect waited for the flood";
        pause(200);
        log = receiveLog();
    }
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log.first(), "Connnected");
    EXPECT_EQ(log.last(), "DisConnect");
    QByteArray logged;
    for (const QString &line : log.mid(1, log.size() - 2)) {
        ASSERT_TRUE(line.startsWith("Receive Data : ")) << line.left(80).toStdString();
        const QByteArray text = textIn(line, u"Receive Data : ").toLatin1();
        EXPECT_EQ(text.size(), countIn(line)) << line.left(80).toStdString();
        logged += text;
    }
    // In order, nothing lost or doubled up to the last read before the port closed.
    const QByteArray stream = EndlessFlood::stream(int(logged.size() / 8 + 1));
    EXPECT_TRUE(stream.startsWith(logged)) << "first difference at byte "
                                           << std::mismatch(logged.begin(), logged.end(), stream.begin()).first - logged.begin();
    EXPECT_GT(logged.size(), 8 * 1000);
    EXPECT_EQ(receiveLog(), log) << "lines came after DisConnect";
}

TEST_F(FaultTest, WindowClosedDuringAFloodGoesAtOnceAndFreesThePort)
{
    connectPort();
    EndlessFlood flood(device.master());
    ASSERT_TRUE(waitFor([&] { return flood.pieces() > 20000; }, 10000)) << "the flood did not get going";
    // The window goes as at the end of a run, its port open and reading.
    QElapsedTimer closing;
    closing.start();
    window.reset();
    EXPECT_LT(closing.elapsed(), 1000) << "closing the window waited for the flood";
    // Events posted for the gone port find nothing; the device is free for another.
    pause(100);
    TComPort next(device.path());
    EXPECT_NO_THROW(next.Open());
}

TEST_F(FaultTest, DeviceVanishingWhileBothLinesAutoSend)
{
    connectPort();
    ui.editSend1->setText("41");
    ui.editSend2->setText("42 43");
    setInterval("20");
    click(ui.btnAutoStart1);
    click(ui.btnAutoStart2);
    QByteArray farEndRead = device.receive(12, 2000ms);
    ASSERT_GE(farEndRead.size(), 12);
    farEndRead += readWithoutEvents(device.master());
    device.vanish();
    const QStringList sentBeforeVanishing = sendLog();

    // Ticks go on and fail, each reported, all in the one box.
    expectReportedInOneBoxWithoutSpinning(1.0);
    EXPECT_GT(errors.size(), 10);
    EXPECT_TRUE(errors.contains("WriteFile function failed (win error code: 5)")) << joined(errors).toStdString();
    EXPECT_TRUE(access().errors()->box()->text().contains(" times)"));
    EXPECT_TRUE(access().autoSendOn(1) && access().autoSendOn(2));

    // Every send logged reached the device, and no failed tick was logged.
    EXPECT_EQ(sendLog(), sentBeforeVanishing);
    EXPECT_EQ(sumOfCounts(sentBeforeVanishing), farEndRead.size());
    EXPECT_EQ(bytesInHexSendLog(sentBeforeVanishing), farEndRead);
    expectDisconnectAndReconnectWork();
}

TEST_F(FaultTest, DeviceVanishingInTheMiddleOfAWrite)
{
    connectPort();
    // More than the line holds: the far end does not read, so the write waits for room.
    const QString line(kSendLineMaxLength, QLatin1Char('5'));
    ui.editSend1->setText(line);
    std::thread pull([&] {
        std::this_thread::sleep_for(500ms);
        device.vanish();
    });
    QElapsedTimer clock;
    clock.start();
    click(ui.btnSend1);
    EXPECT_LT(clock.elapsed(), 400) << "the window waited for the device";
    const bool reported = waitFor([&] { return errors.contains("WriteFile function failed (win error code: 5)"); }, 5000);
    const qint64 took = clock.elapsed();
    pull.join();

    ASSERT_TRUE(reported);
    // The receive side, still watched while the send waits, may report the device's
    // going first.
    EXPECT_TRUE(errors.contains("WriteFile function failed (win error code: 5)")) << joined(errors).toStdString();
    // Found when the device went, not when the write's time-out ran out.
    EXPECT_GE(took, 400);
    EXPECT_LT(took, 2000);
    EXPECT_LT(took, access().port()->WriteTimeout(kSendLineMaxBytes)->count());
    EXPECT_TRUE(sendLog().isEmpty());
    EXPECT_EQ(ui.editSend1->text(), line) << "the line keeps the text that was not sent";
    expectReportedInOneBoxWithoutSpinning(0.4);
    expectDisconnectAndReconnectWork();
}

// ---------------------------------------------------------------- device that never reads

TEST_F(FaultTest, DeviceThatNeverReads)
{
    connectPort();
    ASSERT_EQ(fillTheLine(*access().port()), ETIMEDOUT) << "0: the line never filled";

    // A send on the full line waits without holding up the window, fails at its
    // time-out, is reported, and logs nothing.
    ui.editSend1->setText("41");
    QElapsedTimer clock;
    clock.start();
    click(ui.btnSend1);
    EXPECT_LT(clock.elapsed(), 500) << "the window waited for the device";
    device.send("ping");
    EXPECT_TRUE(waitFor([&] { return receiveLog().last() == "Receive Data : ping : 4 Bytes"; }, 500))
        << "what arrives while a send waits is read at once: " << joined(receiveLog()).toStdString();
    EXPECT_TRUE(errors.isEmpty());
    ASSERT_TRUE(waitFor([&] { return !errors.isEmpty(); }, 5000));
    const qint64 took = clock.elapsed();
    EXPECT_GE(took, access().port()->WriteTimeout(1)->count());
    EXPECT_LT(took, access().port()->WriteTimeout(1)->count() + 1000);
    EXPECT_EQ(errors, QStringList({"WriteFile function failed (win error code: 110)"}));
    EXPECT_TRUE(sendLog().isEmpty());
    EXPECT_EQ(ui.editSend1->text(), "41");

    // Both lines auto-sending at 10 ms on the full line: one send waits out its
    // time-out at a time, the ticks that fall due meanwhile are skipped, and the
    // window sleeps. A click is taken at once.
    ui.editSend2->setText("42");
    setInterval("10");
    click(ui.btnAutoStart1);
    click(ui.btnAutoStart2);
    QElapsedTimer since;
    since.start();
    std::atomic<qint64> clickedAt{-1};
    qint64 takenAt = -1;
    QObject scope;
    QObject::connect(ui.btnAutoStart1, &QAbstractButton::clicked, &scope, [&] { takenAt = since.elapsed(); });
    std::thread user([&] {
        std::this_thread::sleep_for(1500ms);
        clickedAt = since.elapsed();
        // By name: the queued call is then made and freed wholly inside Qt, which a
        // ThreadSanitizer build can follow between the threads.
        QMetaObject::invokeMethod(ui.btnAutoStart1, "click", Qt::QueuedConnection);
    });
    const double cpuBefore = cpuSeconds();
    const bool taken = waitFor([&] { return takenAt >= 0; }, 10000);
    user.join();
    pause(1500); // line 2 alone
    const double cpu = cpuSeconds() - cpuBefore;
    ASSERT_TRUE(taken) << "the click was never taken";
    EXPECT_LT(takenAt - clickedAt, 500);
    EXPECT_FALSE(access().autoSendOn(1));
    EXPECT_TRUE(access().autoSendOn(2));
    EXPECT_LT(cpu, 0.3 * double(since.elapsed()) / 1000) << "waiting for room must sleep";
    // Each failed tick waited its time-out: no more failures than time-outs fit.
    EXPECT_GE(errors.size(), 3);
    EXPECT_LE(errors.size(), 1 + since.elapsed() / access().port()->WriteTimeout(1)->count() + 1);
    click(ui.btnAutoStart2);
    // The send of the last tick may still wait: it ends as every other did.
    ASSERT_TRUE(waitFor([&] { return !access().sendWaiting(); }, 3000));
    for (const QString &error : errors)
        EXPECT_EQ(error, "WriteFile function failed (win error code: 110)");
    EXPECT_EQ(visibleErrorBoxes(), 1);
    EXPECT_EQ(reportsInBox(access().errors()->box()->text()), errors.size());
    EXPECT_TRUE(sendLog().isEmpty());
    dismissErrors();

    // Once the far end reads again, the next send goes through at once.
    while (!device.drain().isEmpty()) {
    }
    clock.restart();
    click(ui.btnSend1);
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(device.receive(1), "A");
    EXPECT_EQ(sendLog(), QStringList({"Send Data = 41 : 1 Bytes"}));
    EXPECT_EQ(visibleErrorBoxes(), 0);
}

// ---------------------------------------------------------------- exclusive access

namespace {

// What a second opener meets: EWOULDBLOCK from the lock, or EBUSY from the exclusive
// flag for a program that may not ignore it.
bool isBusyCode(int code)
{
    return code == EWOULDBLOCK || code == EBUSY;
}

int codeIn(const QString &error)
{
    static const QRegularExpression code(QStringLiteral("^Unable to open com port \\(win error code: (\\d+)\\)$"));
    const QRegularExpressionMatch match = code.match(error);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

TEST_F(FaultTest, TwoWindowsInOneProcessNeverShareThePort)
{
    TQuorvelMainFrm second(new TComPort(linkPath()));
    Ui::TQuorvelMainFrm &secondUi = WindowAccess(second).form();
    QStringList secondErrors;
    QObject::connect(WindowAccess(second).errors(), &ErrorReporter::reported, [&](const QString &m) { secondErrors << m; });
    second.show();

    connectPort();
    QTest::mouseClick(secondUi.btnConnect, Qt::LeftButton);
    ASSERT_EQ(secondErrors.size(), 1);
    EXPECT_TRUE(isBusyCode(codeIn(secondErrors.first()))) << secondErrors.first().toStdString();
    EXPECT_FALSE(WindowAccess(second).connected());
    EXPECT_EQ(secondUi.btnConnect->text(), " Connect");
    EXPECT_TRUE(secondUi.memoReceiveData->lines().isEmpty());
    EXPECT_FALSE(secondUi.btnSend1->isEnabled());

    // The first window is not disturbed.
    ui.editSend1->setText("31");
    click(ui.btnSend1);
    EXPECT_EQ(device.receive(1), "1");

    // Once the first lets go, the second gets the port, and then the first is refused.
    click(ui.btnConnect);
    WindowAccess(second).errors()->box()->done(QMessageBox::Ok);
    QTest::mouseClick(secondUi.btnConnect, Qt::LeftButton);
    ASSERT_TRUE(WindowAccess(second).connected()) << secondErrors.join('\n').toStdString();
    secondUi.editSend1->setText("32");
    QTest::mouseClick(secondUi.btnSend1, Qt::LeftButton);
    EXPECT_EQ(device.receive(1), "2");
    click(ui.btnConnect);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(isBusyCode(codeIn(errors.first()))) << errors.first().toStdString();
    EXPECT_FALSE(access().connected());
    EXPECT_EQ(secondErrors.size(), 1);
}

namespace {

// A second copy of the program holding the port, in a process of its own.
class PortHolder {
public:
    explicit PortHolder(const QString &device)
    {
        m_process.start(QStringLiteral(QUORVEL_PORT_HOLDER), {device});
        if (m_process.waitForStarted(5000) && m_process.waitForReadyRead(10000))
            m_answer = QString::fromLatin1(m_process.readLine()).trimmed();
    }
    ~PortHolder() { release(); }
    PortHolder(const PortHolder &) = delete;
    PortHolder &operator=(const PortHolder &) = delete;

    // "held", or "refused CODE".
    QString answer() const { return m_answer; }
    // Lets go of the port; the exit status of the holder.
    int release()
    {
        m_process.closeWriteChannel();
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(10000))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

private:
    QProcess m_process;
    QString m_answer;
};

} // namespace

TEST_F(FaultTest, AnotherProcessHoldingThePort)
{
    {
        PortHolder other(linkPath());
        ASSERT_EQ(other.answer(), "held");
        click(ui.btnConnect);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(isBusyCode(codeIn(errors.first()))) << errors.first().toStdString();
        EXPECT_FALSE(access().connected());
        EXPECT_EQ(ui.btnConnect->text(), " Connect");
        EXPECT_TRUE(receiveLog().isEmpty());
        EXPECT_EQ(other.release(), 0);
    }
    dismissErrors();
    connectPort();

    PortHolder late(linkPath());
    ASSERT_TRUE(late.answer().startsWith("refused ")) << late.answer().toStdString();
    EXPECT_TRUE(isBusyCode(late.answer().mid(8).toInt())) << late.answer().toStdString();
    EXPECT_EQ(late.release(), 3);
    ui.editSend1->setText("33");
    click(ui.btnSend1);
    EXPECT_EQ(device.receive(1), "3");
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(FaultTest, AnotherProgramHoldingTheLock)
{
    // flock(1) of util-linux holds the lock while its command runs; cat runs until
    // its input closes.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {"--exclusive", "--nonblock", linkPath(), "sh", "-c", "echo locked; exec cat"});
    ASSERT_TRUE(holder.waitForStarted(5000)) << "flock(1) is not installed";
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    ASSERT_EQ(holder.readLine().trimmed(), "locked");

    click(ui.btnConnect);
    EXPECT_EQ(errors, QStringList({QStringLiteral("Unable to open com port (win error code: %1)").arg(EWOULDBLOCK)}));
    EXPECT_FALSE(access().connected());
    EXPECT_TRUE(receiveLog().isEmpty());
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(5000));
    dismissErrors();
    connectPort();

    // And the other way round: while the window holds the port, flock(1) cannot have it.
    QProcess late;
    late.start(QStringLiteral("flock"), {"--exclusive", "--nonblock", linkPath(), "true"});
    ASSERT_TRUE(late.waitForFinished(5000));
    EXPECT_NE(late.exitCode(), 0);
    ui.editSend1->setText("34");
    click(ui.btnSend1);
    EXPECT_EQ(device.receive(1), "4");
    EXPECT_EQ(errors.size(), 1);
}

// ---------------------------------------------------------------- no permission

namespace {

constexpr uid_t kNobody = 65534;
constexpr const char *kDeviceVariable = "QUORVEL_FAULT_DEVICE";

// Runs this test program again as nobody, limited to the one test, with the device
// in the environment. 126: it could not be started as nobody.
// A sanitizer's options with its suppression file swapped for a copy everyone may
// read: the checkout may lie where nobody cannot read (root's home), and a sanitizer
// that cannot read its suppressions ends the program. Other variables as they are.
QByteArray withReadableSuppressions(const QByteArray &variable, std::vector<std::unique_ptr<QTemporaryFile>> &copies)
{
    static const QRegularExpression options(QStringLiteral("^([A-Z]+SAN_OPTIONS=(?:.*:)?suppressions=)([^:]*)(.*)$"));
    const QRegularExpressionMatch match = options.match(QString::fromLocal8Bit(variable));
    if (!match.hasMatch())
        return variable;
    QFile original(match.captured(2));
    auto copy = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/quorvel-suppressions-XXXXXX"));
    if (!original.open(QIODevice::ReadOnly) || !copy->open() || copy->write(original.readAll()) < 0 || !copy->flush()
        || !copy->setPermissions(copy->permissions() | QFileDevice::ReadGroup | QFileDevice::ReadOther))
        return variable;
    const QByteArray readable = (match.captured(1) + copy->fileName() + match.captured(3)).toLocal8Bit();
    copies.push_back(std::move(copy));
    return readable;
}

int runUnprivileged(const QString &test, const QString &devicePath)
{
    const QByteArray filter = "--gtest_filter=" + test.toLatin1();
    // Prepared before the fork: the child of a threaded process may only make system calls.
    std::vector<std::unique_ptr<QTemporaryFile>> suppressionCopies; // until the child has ended
    std::vector<QByteArray> environment;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray variable(*entry);
        if (!variable.startsWith(QByteArray(kDeviceVariable) + '=') && !variable.startsWith("HOME=")
            && !variable.startsWith("XDG_"))
            environment.push_back(withReadableSuppressions(variable, suppressionCopies));
    }
    environment.push_back(QByteArray(kDeviceVariable) + '=' + devicePath.toLocal8Bit());
    environment.push_back("HOME=/nonexistent"); // nobody's home: nothing of root's is touched
    std::vector<char *> envp;
    for (QByteArray &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    char program[] = "fault_test";
    char alsoDisabled[] = "--gtest_also_run_disabled_tests";
    char *const argv[] = {program, const_cast<char *>(filter.constData()), alsoDisabled, nullptr};

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(126);
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(126);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool sameLineSettings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
           && cfgetispeed(&a) == cfgetispeed(&b) && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

} // namespace

TEST_F(FaultTest, DeviceOpenedWithoutPermission)
{
    // Only the owner may use the device, and the owner is not who runs the window.
    const QByteArray path = device.path().toLocal8Bit();
    termios before{};
    ASSERT_EQ(tcgetattr(device.master(), &before), 0);
    if (::geteuid() != 0) {
        // The device is ours, so taking away our own access is enough.
        ASSERT_EQ(::chmod(path.constData(), 0), 0);
        expectConnectRefusedWithoutPermission();
    } else {
        ASSERT_EQ(::chown(path.constData(), 0, 0), 0);
        ASSERT_EQ(::chmod(path.constData(), 0600), 0);
        const int status = runUnprivileged(QStringLiteral("FaultTest.DISABLED_ConnectAsNobody"), device.path());
        if (status == 126)
            GTEST_SKIP() << "cannot run this test program as nobody (uid " << kNobody
                         << "): its path must be readable by everyone";
        EXPECT_EQ(status, 0) << "the test as nobody failed: see its output above";
    }
    termios after{};
    ASSERT_EQ(tcgetattr(device.master(), &after), 0);
    EXPECT_TRUE(sameLineSettings(before, after)) << "a refused open changed the line settings";
}

// Run only by DeviceOpenedWithoutPermission, in a process of its own as nobody.
TEST_F(FaultTest, DISABLED_ConnectAsNobody)
{
    const QString devicePath = qEnvironmentVariable(kDeviceVariable);
    ASSERT_FALSE(devicePath.isEmpty()) << "run by DeviceOpenedWithoutPermission only";
    ASSERT_EQ(::geteuid(), kNobody);
    pointTo(devicePath);
    expectConnectRefusedWithoutPermission();
}

void FaultTest::expectConnectRefusedWithoutPermission()
{
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QTest::mouseClick(ui.btnConnect, Qt::LeftButton);
        ASSERT_EQ(errors.size(), attempt);
        EXPECT_EQ(errors.last(), "Unable to open com port (win error code: 13)");
        EXPECT_FALSE(access().connected());
        EXPECT_FALSE(access().port()->Connected());
        EXPECT_EQ(ui.btnConnect->text(), " Connect");
        EXPECT_TRUE(receiveLog().isEmpty());
        EXPECT_TRUE(sendLog().isEmpty());
        for (QWidget *control : sendControls())
            EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
        EXPECT_TRUE(ui.btnConnect->isEnabled());
    }
    EXPECT_EQ(visibleErrorBoxes(), 1);
    EXPECT_EQ(access().errors()->box()->text(), "Unable to open com port (win error code: 13) (2 times)");
}

// ---------------------------------------------------------------- flood

namespace {

// The flood the far end sends: 10 MB, or as many bytes as QUORVEL_FLOOD_BYTES asks for.
qsizetype floodBytes()
{
    bool ok = false;
    const qsizetype asked = qEnvironmentVariable("QUORVEL_FLOOD_BYTES").toLongLong(&ok);
    return ok && asked > 0 ? asked : qsizetype(10) << 20;
}

// Heap bytes in use. AddressSanitizer keeps its own heap, which this does not see.
std::size_t heapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

constexpr bool kOwnHeap =
#if defined(__SANITIZE_ADDRESS__)
    false;
#else
    true;
#endif

} // namespace

TEST_F(FaultTest, FloodOfRandomBytesWhileBothLinesAutoSend)
{
    const qsizetype total = floodBytes();
    connectPort();
    ui.editSend1->setText("41 42");
    ui.editSend2->setText("30 31 32");
    setInterval("10");
    FarEndReader farEnd(device.master());
    click(ui.btnAutoStart1);
    click(ui.btnAutoStart2);

    // Two halves, each followed by Data Clear, so that what the logs held is gone when
    // the heap is measured. The second half is the same bytes in other chunks: every
    // cache that grows with the characters seen was filled by the first, so whatever
    // the second leaves behind grows with the flood itself.
    std::mt19937 rng(10);
    QByteArray noise(total - total / 2, Qt::Uninitialized);
    std::uniform_int_distribution<int> byte(0, 255);
    for (char &b : noise)
        b = char(byte(rng));
    qsizetype sentCount = 0;
    QByteArray sentBytes;
    sentBytes.reserve(1 << 20);
    qsizetype receivedCount = 0;
    std::size_t heapAfterFirstHalf = 0;
    // Progress is followed by the port's events, which are cheap to count; the log,
    // which is not, is read once per half.
    qsizetype offered = 0;
    QObject::connect(access().port(), &TComPort::RxChar, window.get(), [&](qint32 count) { offered += count; });
    for (int half = 0; half < 2; ++half) {
        SCOPED_TRACE(half);
        const qsizetype size = half == 0 ? total / 2 : total - total / 2;
        FarEnd farEndSends(device.master(), [&noise, size, seed = rng()](int master, const FarEnd::StopAsked &) {
            std::mt19937 chunks(seed);
            std::uniform_int_distribution<qsizetype> chunkSize(1, 4096);
            for (qsizetype done = 0; done < size;) {
                const qsizetype n = std::min(chunkSize(chunks), size - done);
                if (!writeAll(master, noise.constData() + done, std::size_t(n)))
                    break;
                done += n;
            }
            return QByteArray();
        });
        offered = 0;
        farEndSends.start();
        const bool all = runUntil([&] { return offered >= size; }, 10min);
        farEndSends.finish();
        pause(100);
        EXPECT_TRUE(all) << offered << " of " << size << " bytes arrived in time";
        const QStringList received = receiveLog();
        const qsizetype counted = sumOfCounts(received);
        EXPECT_EQ(counted, size) << "the receive counts add up to what was sent";
        receivedCount += counted;
        for (const QString &line : received)
            EXPECT_TRUE(line == "Connnected" || countIn(line) > 0) << line.left(80).toStdString();

        {
            const QStringList sent = sendLog();
            sentCount += sumOfCounts(sent);
            sentBytes += bytesInHexSendLog(sent);
        }
        click(ui.btnDataClear);
        pause(200);
        ::malloc_trim(0);
        if (half == 0) {
            heapAfterFirstHalf = heapInUse();
        } else if (kOwnHeap) {
            // Room for what varies with how the bytes happened to be chunked (measured:
            // within 0.7 MB either way for 5 MB); a flood that left half of itself
            // behind would not fit.
            EXPECT_LT(qint64(heapInUse()) - qint64(heapAfterFirstHalf), size / 2)
                << "heap after the first half " << heapAfterFirstHalf << ", after the second " << heapInUse();
        }
    }
    click(ui.btnAutoStart1);
    click(ui.btnAutoStart2);
    const QStringList sent = sendLog();
    sentCount += sumOfCounts(sent);
    sentBytes += bytesInHexSendLog(sent);
    const QByteArray deviceRead = farEnd.finish();

    EXPECT_EQ(receivedCount, total);
    EXPECT_GT(sentCount, 20) << "the lines did not send during the flood";
    EXPECT_EQ(sentCount, deviceRead.size()) << "the send log and the device disagree";
    EXPECT_EQ(sentBytes, deviceRead);
    EXPECT_TRUE(errors.isEmpty()) << joined(errors).toStdString();
}

// ---------------------------------------------------------------- bad input

TEST_F(FaultTest, IntervalFieldTakesOnlyWholeNumbers)
{
    connectPort();
    setInterval("250");
    const struct {
        std::u16string_view text;
        bool taken;
        std::uint32_t interval;
    } cases[] = {
        {u"", false, 0},
        {u"   ", false, 0},
        {u"abc", false, 0},
        {u"+", false, 0},
        {u"-", false, 0},
        {u"+-3", false, 0},
        {u"--5", false, 0},
        {u"5-", false, 0},
        {u"1,000", false, 0},
        {u"1.000", false, 0},
        {u"1 000", false, 0},
        {u"1'000", false, 0},
        {u"1.5", false, 0},
        {u"1e3", false, 0},
        {u"0x10", false, 0},
        {u"12345678901", false, 0},
        {u"99999999999", false, 0},
        {u"2147483648", false, 0},
        {u"-2147483649", false, 0},
        {u"\xFF11\xFF12", false, 0}, // full-width digits
        {u"\x0663", false, 0},       // an Arabic-Indic digit
        {u"+300", true, 300},
        {u" 301 ", true, 301},
        {u"0302", true, 302},
        {u"-0", true, 0},
        {u"2147483647", true, 2147483647u},
        {u"-2147483648", true, 2147483648u},
        {u"-1", true, 4294967295u},
    };
    std::uint32_t interval = 250;
    for (const auto &c : cases) {
        const QString text = QString::fromUtf16(c.text.data(), qsizetype(c.text.size()));
        SCOPED_TRACE(text.toStdString());
        errors.clear();
        ui.editTime->setText(text);
        EXPECT_EQ(ui.editTime->text(), text) << "the field keeps what was typed";
        if (c.taken) {
            EXPECT_TRUE(errors.isEmpty()) << joined(errors).toStdString();
            interval = c.interval;
        } else {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors.first().endsWith("' is not a valid integer value")) << errors.first().toStdString();
        }
        EXPECT_EQ(access().sendTimer(1)->interval(), interval);
        EXPECT_EQ(access().sendTimer(2)->interval(), interval);
        dismissErrors();
    }

    // Typed key by key into a running line: each keystroke that leaves no whole
    // number is reported, all in one box, and the line goes on at the last interval.
    setInterval("60");
    ui.editSend1->setText("41");
    click(ui.btnAutoStart1);
    errors.clear();
    ui.editTime->setFocus();
    ui.editTime->end(false);
    QTest::keyClicks(ui.editTime, ",000");
    EXPECT_EQ(ui.editTime->text(), "60,000");
    EXPECT_EQ(errors.size(), 4);
    EXPECT_EQ(visibleErrorBoxes(), 1);
    EXPECT_EQ(reportsInBox(access().errors()->box()->text()), 4);
    EXPECT_EQ(access().sendTimer(1)->interval(), 60u);
    device.drain();
    const qsizetype ticks = device.receive(1 << 20, 1200ms).size();
    EXPECT_GE(ticks, 10) << "at 60 ms, 1.2 s holds 20 ticks";
    EXPECT_LE(ticks, 30);
    EXPECT_TRUE(access().autoSendOn(1));
}

TEST_F(FaultTest, MegabytePastesIntoEitherFormat)
{
    connectPort();
    std::mt19937 rng(1 << 20);

    // Hex: digits and blanks, a megabyte of them, one refused character far in.
    QString hex(1 << 20, Qt::Uninitialized);
    const QString allowed = QStringLiteral("0123456789abcdefABCDEF ");
    std::uniform_int_distribution<qsizetype> pick(0, allowed.size() - 1);
    for (QChar &c : hex)
        c = allowed[pick(rng)];
    hex[0] = QLatin1Char('1');
    hex[39999] = QLatin1Char('2');
    hex[40000] = QLatin1Char('G');
    QGuiApplication::clipboard()->setText(hex);
    ui.editSend1->setFocus();
    QTest::keySequence(ui.editSend1, QKeySequence::Paste);
    ASSERT_EQ(ui.editSend1->text(), hex.left(40000));
    QByteArray digits;
    for (QChar c : hex.left(40000)) {
        if (c != QLatin1Char(' '))
            digits += char(c.unicode());
    }
    const QByteArray hexBytes = QByteArray::fromHex(digits.size() % 2 ? digits + '0' : digits);
    {
        FarEndReader farEnd(device.master());
        click(ui.btnSend1);
        ASSERT_TRUE(waitFor([&] { return !access().sendWaiting(); }, 10000));
        EXPECT_EQ(farEnd.finish(), hexBytes);
    }
    EXPECT_EQ(countIn(sendLog().last()), hexBytes.size());
    EXPECT_TRUE(ui.editSend1->text().isEmpty());

    // ASCII: a megabyte of text whose bytes are known: a Hangul syllable (3 bytes in
    // UTF-8), a control character, the escape of byte 0x80, a character outside the
    // BMP (4 bytes) and a letter: 10 bytes in 6 units. The line takes whole characters
    // up to kSendLineMaxBytes bytes: 3276 rounds (32760 bytes), the syllable, the
    // control character and the escape (32765); the next character would pass it.
    click(ui.RadioButton2);
    const QString round = QStringLiteral("가") + QChar(0x01) + QChar(char16_t(0xDC80)) + QStringLiteral("\U0001F408x");
    const QByteArray roundBytes("\xEA\xB0\x80\x01\x80\xF0\x9F\x90\x88x");
    const QString ascii = round.repeated((1 << 20) / round.size());
    QGuiApplication::clipboard()->setText(ascii);
    ui.editSend2->setFocus();
    QTest::keySequence(ui.editSend2, QKeySequence::Paste);
    EXPECT_EQ(ui.editSend2->text(), ascii.left(3276 * 6 + 3));
    const QByteArray asciiBytes = roundBytes.repeated(3276) + roundBytes.left(5);
    ASSERT_EQ(asciiBytes.size(), 32765);
    {
        FarEndReader farEnd(device.master());
        click(ui.btnSend2);
        ASSERT_TRUE(waitFor([&] { return !access().sendWaiting(); }, 10000));
        EXPECT_EQ(farEnd.finish(), asciiBytes);
    }
    EXPECT_EQ(countIn(sendLog().last()), asciiBytes.size());
    EXPECT_TRUE(errors.isEmpty()) << joined(errors).toStdString();
}

TEST_F(FaultTest, HexLinesOfEveryOddLengthEndInAHighHalf)
{
    connectPort();
    std::mt19937 rng(2049);
    const QByteArray digitSet("0123456789abcdefABCDEF");
    std::uniform_int_distribution<qsizetype> pick(0, digitSet.size() - 1);
    std::vector<qsizetype> lengths;
    for (qsizetype n = 1; n < 64; n += 2)
        lengths.push_back(n);
    lengths.insert(lengths.end(), {2047, 2049, 30719, 30721, kSendLineMaxLength - 1});

    FarEndReader farEnd(device.master());
    QByteArray expected;
    for (const qsizetype n : lengths) {
        SCOPED_TRACE(n);
        QByteArray digits(n, Qt::Uninitialized);
        for (char &d : digits)
            d = digitSet[pick(rng)];
        // The lone last digit is the high half of the last byte.
        const QByteArray bytes = QByteArray::fromHex(digits + '0');
        ui.editSend1->setText(QString::fromLatin1(digits));
        click(ui.btnSend1);
        ASSERT_TRUE(waitFor([&] { return !access().sendWaiting(); }, 10000));
        EXPECT_EQ(sendLog().last(), QStringLiteral("Send Data = %1 : %2 Bytes").arg(QString::fromLatin1(digits)).arg(bytes.size()));
        expected += bytes;

        // Switched to ASCII and back, the line is the digits of those whole bytes.
        ui.editSend2->setText(QString::fromLatin1(digits));
        click(ui.RadioButton2);
        click(ui.RadioButton1);
        EXPECT_EQ(ui.editSend2->text(), QString::fromLatin1(digits.toUpper() + '0'));
    }
    EXPECT_EQ(farEnd.finish(), expected);
    EXPECT_TRUE(errors.isEmpty()) << joined(errors).toStdString();
}
