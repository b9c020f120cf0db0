// Every way the real program can end while connected: each signal that asks it to
// end, and the X server going away under it. Bytes that left the line before the
// end reach the capture and the session log, the port is given back (lock file,
// exclusive flag) with the line as it was found, and the status tells which end it was.
//
// The program runs on a private X server of the test's own, where a real click
// connects it as a person would.
#include "port/uucplock.h"
#include "support/ptydevice.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Runs a helper program to its end; its standard output.
QByteArray run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return process.readAllStandardOutput();
}

// An X server of the test's own, on a display number it chose itself.
class PrivateXServer {
public:
    PrivateXServer()
    {
        // -displayfd 1: the server says its display number on standard output once it
        // takes connections.
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("1024x768x24")});
        if (m_server.waitForStarted(5000) && m_server.waitForReadyRead(10000))
            m_display = QLatin1Char(':') + QString::fromLatin1(m_server.readLine().trimmed());
    }
    ~PrivateXServer() { kill(); }

    bool running() const { return !m_display.isEmpty() && m_server.state() == QProcess::Running; }
    QString display() const { return m_display; }
    void kill()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.kill();
        m_server.waitForFinished();
    }

private:
    QProcess m_server;
    QString m_display;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes the receive lines of a session log count, added up.
qint64 receivedBytesLogged(const QByteArray &log)
{
    qint64 total = 0;
    for (const QByteArray &line : log.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 3 && fields[1] == "receive" && fields[2].endsWith(" Bytes")) {
            const QByteArray text = fields[2];
            const qsizetype countAt = text.lastIndexOf(" : ") + 3;
            total += text.sliced(countAt, text.size() - countAt - 6).toLongLong();
        }
    }
    return total;
}

// The terminal's exclusive flag, read through a descriptor of the test's own: 1 when
// set (a test run without root is refused the open then), 0 when not, -1 on failure.
int exclusiveFlag(const QString &device)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY ? 1 : -1;
    int exclusive = -1;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0)
        exclusive = -1;
    ::close(fd);
    return exclusive;
}

struct Ending {
    const char *name;
    int signalNumber; // 0: the X server goes
    int status;
};

class ProgramEnding : public ::testing::TestWithParam<Ending> {};

} // namespace

TEST_P(ProgramEnding, KeepsWhatWasReadAndGivesThePortBackAsItWasFound)
{
    const Ending ending = GetParam();
    PrivateXServer x;
    ASSERT_TRUE(x.running()) << "no private X server (Xvfb)";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    PtyDevice pty;
    // The line as another program left it: 38400 baud, cooked, echoing.
    termios found{};
    ASSERT_EQ(::tcgetattr(pty.master(), &found), 0);
    found.c_lflag |= ICANON | ECHO | ISIG;
    found.c_iflag |= ICRNL;
    ::cfsetispeed(&found, B38400);
    ::cfsetospeed(&found, B38400);
    ASSERT_EQ(::tcsetattr(pty.master(), TCSANOW, &found), 0);
    ASSERT_EQ(::tcgetattr(pty.master(), &found), 0);

    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("capture")), log = dir.filePath(QStringLiteral("log"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUORVEL_PROGRAM),
                  {QStringLiteral("--port"), pty.path(), QStringLiteral("-b"), QStringLiteral("115200"),
                   QStringLiteral("--capture"), capture, QStringLiteral("--log"), log});
    ASSERT_TRUE(program.waitForStarted(5000));
    auto stop = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    });

    // Connect is clicked where the window shows it (no window manager: the window's
    // origin is its client area's).
    const QByteArray window = run(QStringLiteral("xdotool"),
                                  {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                   QStringLiteral("--name"), QStringLiteral("^Quorvel$")},
                                  env)
                                  .split('\n')
                                  .first();
    ASSERT_FALSE(window.isEmpty()) << "the window never showed: " << program.readAllStandardError().toStdString();
    int left = -1, top = -1;
    for (const QByteArray &line :
         run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::fromLatin1(window)}, env)
             .split('\n')) {
        if (line.startsWith("X="))
            left = line.sliced(2).toInt();
        else if (line.startsWith("Y="))
            top = line.sliced(2).toInt();
    }
    ASSERT_GE(left, 0);
    // The program's lock file is in the system's folder, not the test run's own.
    const QByteArray lockFolder = QFileInfo(QStringLiteral("/run/lock")).isDir() ? "/run/lock" : "/var/lock";
    const QByteArray lockFile = lockFolder + '/' + UucpLockName(QFile::encodeName(pty.path()));
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(left + 544 + 68), QString::number(top + 16 + 16),
         QStringLiteral("click"), QStringLiteral("1")},
        env);
    // The exclusive flag tells that the port is open; a lock file need not be there
    // (a machine without a writable lock folder).
    ASSERT_TRUE(QTest::qWaitFor([&] { return exclusiveFlag(pty.path()) == 1; }, 5000))
        << "Connect did not open the port";

    // Bytes that have left the line just before the end: the reader has them, the
    // window has not been handed them yet (that comes about a frame after a read).
    QByteArray sent(3000, '\0');
    std::mt19937 random(ending.signalNumber);
    for (char &byte : sent)
        byte = char(random());
    pty.send(sent);
    QThread::msleep(10);
    if (ending.signalNumber != 0)
        ASSERT_EQ(::kill(pid_t(program.processId()), ending.signalNumber), 0);
    else
        x.kill();

    ASSERT_TRUE(program.waitForFinished(10000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), ending.status) << program.readAllStandardError().toStdString();

    EXPECT_EQ(readFile(capture), sent) << "the capture lost bytes that had left the line";
    EXPECT_EQ(receivedBytesLogged(readFile(log)), sent.size()) << readFile(log).toStdString();

    EXPECT_FALSE(QFile::exists(QFile::decodeName(lockFile))) << "the lock file stayed";
    // The far end's view of the line is the near end's: the same terminal settings.
    termios left_behind{};
    ASSERT_EQ(::tcgetattr(pty.master(), &left_behind), 0);
    EXPECT_EQ(::cfgetospeed(&left_behind), ::cfgetospeed(&found));
    EXPECT_EQ(left_behind.c_lflag, found.c_lflag);
    EXPECT_EQ(left_behind.c_iflag, found.c_iflag);
    EXPECT_EQ(left_behind.c_cflag, found.c_cflag);
    EXPECT_EQ(exclusiveFlag(pty.path()), 0) << "the exclusive flag stayed set";
}

INSTANTIATE_TEST_SUITE_P(EachEnding, ProgramEnding,
                         ::testing::Values(Ending{"SIGTERM", SIGTERM, 0}, Ending{"SIGINT", SIGINT, 0},
                                           Ending{"SIGHUP", SIGHUP, 0}, Ending{"XServerGone", 0, 1}),
                         [](const ::testing::TestParamInfo<Ending> &param) { return std::string(param.param.name); });
