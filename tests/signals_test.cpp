// The signals that ask the program to end: delivered on the event loop, and the real
// program ends at once with status 0 on each of them, without the close question.
#include "app/quitsignals.h"
#include "port/uucplock.h"
#include "support/windowtest.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Whether process `pid` has a handler of its own for `signalNumber` (SigCgt in
// /proc/PID/status): then it is ready for the signal.
bool catches(qint64 pid, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (QByteArray line; !(line = status.readLine()).isEmpty();) {
        if (line.startsWith("SigCgt:"))
            return (line.sliced(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1;
    }
    return false;
}

} // namespace

TEST(QuitSignals, EachArrivesOnTheEventLoopAndTheProcessLivesOn)
{
    QuitSignals quit;
    QSignalSpy received(&quit, &QuitSignals::received);
    for (const int signalNumber : kQuitSignals) {
        SCOPED_TRACE(signalNumber);
        received.clear();
        ASSERT_EQ(::raise(signalNumber), 0);
        ASSERT_TRUE(received.wait(3000));
        EXPECT_EQ(received.count(), 1);
        EXPECT_EQ(received.first().first().toInt(), signalNumber);
    }
}

// What follows a quit signal in the program: the event loop ends and the window goes
// without the close question. Its end closes the port and removes the lock file.
TEST_F(WindowTest, TheWindowsEndClosesThePortAndRemovesTheLock)
{
    connectPort();
    const QByteArray lockFile = UucpLockFolder() + '/' + UucpLockName(QFile::encodeName(device.path()));
    ASSERT_TRUE(QFile::exists(QFile::decodeName(lockFile)));
    ui.editSend1->setText("31");
    click(ui.btnAutoStart1);
    ASSERT_TRUE(access().sendTimer(1)->enabled());

    window.reset();
    EXPECT_FALSE(QFile::exists(QFile::decodeName(lockFile)));
    device.drain();
    pause(300);
    EXPECT_EQ(device.drain(), QByteArray()) << "a timer went on sending after the window's end";
    TComPort next(device.path());
    EXPECT_NO_THROW(next.Open());
}

TEST(QuitSignals, TheProgramEndsWithStatus0OnEach)
{
    for (const int signalNumber : kQuitSignals) {
        SCOPED_TRACE(signalNumber);
        PtyDevice pty;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUORVEL_PROGRAM), {QStringLiteral("--port"), pty.path()});
        ASSERT_TRUE(program.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return catches(program.processId(), signalNumber); }, 10000))
            << "the program never took the signal over";
        ASSERT_EQ(::kill(pid_t(program.processId()), signalNumber), 0);
        ASSERT_TRUE(program.waitForFinished(5000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    }
}
