// The UUCP lock file the port takes beside flock and the exclusive flag: its name, its
// content and its life, and how the locks other programs leave are read. Every test
// has a lock folder of its own; the system's is never touched.
#include "port/comport.h"
#include "port/uucplock.h"
#include "support/ptydevice.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string openError(int code)
{
    return "Unable to open com port (win error code: " + std::to_string(code) + ")";
}

QByteArray hdb(pid_t pid)
{
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

// A process id that no process has: a child that has ended and been reaped.
pid_t deadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A live process of another program that holds nothing but, maybe, a lock file.
class Sleeper {
public:
    Sleeper()
    {
        m_process.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        m_process.waitForStarted(5000);
    }
    ~Sleeper()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    pid_t pid() const { return pid_t(m_process.processId()); }

private:
    QProcess m_process;
};

class UucpLockTest : public ::testing::Test {
protected:
    UucpLockTest() : m_previous(UucpLockFolder())
    {
        SetUucpLockFolder(folderPath());
    }
    ~UucpLockTest() override { SetUucpLockFolder(m_previous); }

    QByteArray folderPath() const { return QFile::encodeName(m_folder.path()); }
    QByteArray lockFile() const { return folderPath() + "/" + UucpLockName(QFile::encodeName(pty.path())); }

    QByteArray lockContent() const
    {
        QFile file(QFile::decodeName(lockFile()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeLock(const QByteArray &content) const
    {
        QFile file(QFile::decodeName(lockFile()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QStringList folderEntries() const
    {
        return QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // The error of an open that must fail; empty if it opened.
    std::string refusal(TComPort &port, QString *hint = nullptr)
    {
        try {
            port.Open();
        } catch (const EComPort &e) {
            if (hint)
                *hint = e.hint();
            return e.what();
        }
        return {};
    }

    PtyDevice pty;

private:
    QTemporaryDir m_folder;
    QByteArray m_previous;
};

} // namespace

TEST(UucpLockName, IsTheDevicePathAfterDevWithLinksResolved)
{
    PtyDevice pty;
    const QByteArray device = QFile::encodeName(pty.path());
    ASSERT_TRUE(device.startsWith("/dev/pts/"));
    const QByteArray expected = "LCK..pts_" + device.sliced(9);

    QTemporaryDir folder;
    const QByteArray link = QFile::encodeName(folder.path()) + "/by-id-link";
    ASSERT_EQ(::symlink(device.constData(), link.constData()), 0);
    const QByteArray outside = QFile::encodeName(folder.path()) + "/ttyOutside";
    ASSERT_TRUE(QFile(QFile::decodeName(outside)).open(QIODevice::WriteOnly));

    const struct {
        QByteArray path;
        QByteArray name;
    } cases[] = {
        {device, expected},
        {link, expected},
        {"/dev/../dev/null", "LCK..null"},
        {outside, "LCK..ttyOutside"},
        {QFile::encodeName(folder.path()) + "/missing", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(UucpLockName(c.path), c.name);
    }
}

TEST_F(UucpLockTest, OursHoldsOurProcessIdInTheHdbFormAndGoesWithClose)
{
    TComPort port(pty.path());
    port.Open();
    EXPECT_EQ(lockContent(), hdb(::getpid()));
    struct stat info {};
    ASSERT_EQ(::lstat(lockFile().constData(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(folderEntries(), QStringList{QFile::decodeName(UucpLockName(QFile::encodeName(pty.path())))})
        << "the file it was written as must be gone";

    port.Close();
    EXPECT_TRUE(folderEntries().isEmpty());
    port.Open();
    EXPECT_EQ(lockContent(), hdb(::getpid()));
}

TEST_F(UucpLockTest, ASecondPortOfThisProcessIsRefusedByTheLockAndNamesUs)
{
    TComPort first(pty.path());
    TComPort second(pty.path());
    first.Open();
    QString hint;
    EXPECT_EQ(refusal(second, &hint), openError(EBUSY));
    EXPECT_TRUE(hint.startsWith("held by ")) << hint.toStdString();
    EXPECT_TRUE(hint.endsWith(QStringLiteral("(process %1)").arg(::getpid()))) << hint.toStdString();
    EXPECT_EQ(lockContent(), hdb(::getpid())) << "the refused port must leave the holder's lock alone";

    first.Close();
    EXPECT_EQ(refusal(second), "");
    EXPECT_EQ(lockContent(), hdb(::getpid()));
}

// The forms other programs write, each from a live process (refused, its lock kept) and
// a dead one (stale: replaced by ours).
TEST_F(UucpLockTest, ForeignLocksInEveryFormAreHonouredWhileTheirProcessLives)
{
    Sleeper other;
    ASSERT_GT(other.pid(), 0);
    const struct {
        const char *form;
        std::function<QByteArray(pid_t)> content;
    } forms[] = {
        {"hdb", hdb},
        {"decimal line, program and user after it",
         [](pid_t pid) { return QByteArray::number(pid) + "\ntermprog\nsomeone\n"; }},
        {"decimal without newline", [](pid_t pid) { return QByteArray::number(pid); }},
        {"binary int", [](pid_t pid) {
             const int value = pid;
             return QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
         }},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.form);
        const QByteArray live = form.content(other.pid());
        writeLock(live);
        TComPort port(pty.path());
        QString hint;
        EXPECT_EQ(refusal(port, &hint), openError(EBUSY));
        EXPECT_EQ(hint, QStringLiteral("held by sleep (process %1)").arg(other.pid()));
        EXPECT_EQ(lockContent(), live);
        EXPECT_FALSE(port.Connected());

        writeLock(form.content(deadPid()));
        EXPECT_EQ(refusal(port), "");
        EXPECT_EQ(lockContent(), hdb(::getpid()));
        port.Close();
        EXPECT_TRUE(folderEntries().isEmpty());
    }
}

TEST_F(UucpLockTest, TheProgramNamedInTheLockServesWhenTheProcessNameCannotBeRead)
{
    // Process 1 lives, and its name may be hidden from us; either way something is named.
    writeLock("1\ntermprog\n");
    TComPort port(pty.path());
    QString hint;
    EXPECT_EQ(refusal(port, &hint), openError(EBUSY));
    EXPECT_TRUE(hint.startsWith("held by ") && hint.endsWith(" (process 1)")) << hint.toStdString();
}

// A lock that names no process cannot be judged stale: it is left for the user, and
// the hint says where it is. 0 and negative ids would make kill() address a group.
TEST_F(UucpLockTest, ALockThatNamesNoProcessRefusesAndStays)
{
    for (const QByteArray &content : {QByteArray(), QByteArray("garbage\n"), QByteArray("         0\n"),
                                      QByteArray("-1\n"), QByteArray("99999999999\n")}) {
        SCOPED_TRACE(content.toStdString());
        writeLock(content);
        TComPort port(pty.path());
        QString hint;
        EXPECT_EQ(refusal(port, &hint), openError(EBUSY));
        EXPECT_EQ(hint, QStringLiteral("held by another program (lock file %1)").arg(QFile::decodeName(lockFile())));
        EXPECT_EQ(lockContent(), content);
    }
}

// A link at the lock's name is never followed: neither read through nor replaced, so
// a lock folder open to everyone cannot be used to make us write or delete elsewhere.
TEST_F(UucpLockTest, ALinkInPlaceOfTheLockIsNeitherFollowedNorRemoved)
{
    QTemporaryDir elsewhere;
    const QByteArray target = QFile::encodeName(elsewhere.path()) + "/target";
    {
        QFile file(QFile::decodeName(target));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(hdb(deadPid())); // read through the link, this would pass for stale
    }
    ASSERT_EQ(::symlink(target.constData(), lockFile().constData()), 0);
    TComPort port(pty.path());
    EXPECT_EQ(refusal(port), openError(EBUSY));
    struct stat info {};
    ASSERT_EQ(::lstat(lockFile().constData(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_TRUE(QFile::exists(QFile::decodeName(target)));
}

// Flock and the exclusive flag still hold; the missing lock file is said once.
TEST_F(UucpLockTest, AFolderThatCannotBeWrittenOpensWithoutALockAndSaysSoOnce)
{
    SetUucpLockFolder(folderPath() + "/missing");
    QTemporaryFile captured;
    ASSERT_TRUE(captured.open());
    std::fflush(stderr);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(captured.handle(), STDERR_FILENO);
    {
        const auto restore = qScopeGuard([savedStderr] {
            std::fflush(stderr);
            ::dup2(savedStderr, STDERR_FILENO);
            ::close(savedStderr);
        });
        TComPort port(pty.path());
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(refusal(port), "");
            EXPECT_TRUE(port.Connected());
            port.Close();
        }
    }
    captured.seek(0);
    const QByteArray said = captured.readAll();
    EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(folderPath() + "/missing")) << said.toStdString();
}
