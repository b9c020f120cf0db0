// The program's command line, run as a user runs it.
#include "cmdline/cmdline.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    int status;
    QString out;
    QString err;
};

ProgramRun quorvel(const QStringList &args)
{
    QProcess process;
    // No display: what is tested here must not need one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUORVEL_PROGRAM), args);
    process.waitForFinished(10000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

} // namespace

TEST(CommandLine, HelpAndVersionAnswerAndExit)
{
    const ProgramRun help = quorvel({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("--port PATH")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("--loopback"));

    const ProgramRun version = quorvel({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith("quorvel ")) << version.out.toStdString();
}

TEST(CommandLine, WrongUsePrintsOneErrorLineAndTheUsageAndExits2)
{
    for (const QStringList &args : {QStringList{"--bogus"}, QStringList{"--port"}, QStringList{"--port="},
                                    QStringList{"stray"}, QStringList{"--port", "/dev/null", "--loopback"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ProgramRun run = quorvel(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.isEmpty());
        const QStringList lines = run.err.split('\n');
        ASSERT_GE(lines.size(), 2);
        EXPECT_FALSE(lines.first().startsWith("Usage"));
        EXPECT_TRUE(lines.at(1).startsWith("Usage: ")) << run.err.toStdString();
    }
}

TEST(CommandLine, ChoosesTheDeviceBehindCom1)
{
    const struct {
        QByteArrayList args;
        QByteArray device;
        bool loopback;
    } cases[] = {
        {{}, "/dev/ttyS0", false},
        {{"--port", "/dev/ttyUSB0"}, "/dev/ttyUSB0", false},
        {{"--port=/dev/serial/by-id/usb-x"}, "/dev/serial/by-id/usb-x", false},
        {{"--port", "$(touch /tmp/owned) ; *"}, "$(touch /tmp/owned) ; *", false}, // a name, never a command
        {{"--port", "/dev/serial/\xFF\xFE"}, "/dev/serial/\xFF\xFE", false}, // bytes, not text
        {{"--port=/dev/\xC3"}, "/dev/\xC3", false},
        {{"--loopback"}, "/dev/ttyS0", true},
    };
    for (const auto &c : cases) {
        const CommandLine parsed = ParseCommandLine(c.args);
        EXPECT_EQ(parsed.action, CommandLine::Action::Run);
        EXPECT_EQ(parsed.device, c.device);
        EXPECT_EQ(parsed.loopback, c.loopback);
    }
}
