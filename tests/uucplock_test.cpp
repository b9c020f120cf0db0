// The UUCP lock file the port takes beside flock and the exclusive flag: its name, its
// content and its life, and how the locks other programs leave are read. Every test
// has a lock folder of its own; the system's is never touched.
#include "port/comport.h"
#include "port/uucplock.h"
#include "support/ptydevice.h"
#include "support/refusal.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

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
    ~UucpLockTest() override
    {
        SetUucpLockFolder(m_previous);
        UucpLockTestSeams() = {};
    }

    QByteArray folderPath() const { return QFile::encodeName(m_folder.path()); }
    QByteArray lockName() const { return UucpLockName(QFile::encodeName(pty.path())); }
    QByteArray lockFile() const { return folderPath() + "/" + lockName(); }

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
        const Refusal seen = OpenRefusal(port);
        if (hint)
            *hint = seen.hint;
        return seen.message;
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
    EXPECT_EQ(folderEntries(), QStringList{QFile::decodeName(lockName())})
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

// A lock with our process id that no port here holds was left by an earlier process
// that had our id: stale, and replaced.
TEST_F(UucpLockTest, ALockWithOurIdThatNoPortHereHoldsIsReplaced)
{
    writeLock(QByteArray::number(::getpid()) + '\n');
    TComPort port(pty.path());
    EXPECT_EQ(refusal(port), "");
    EXPECT_EQ(lockContent(), hdb(::getpid()));
    port.Close();
    EXPECT_TRUE(folderEntries().isEmpty());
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

// Two programs find the same stale lock and replace it at once, each held up between
// its last look at the lock and the removal, where the one that comes second used to
// remove the lock the first had just put in its place: then both held the device (or
// one, with no lock file). One gets it; the other is refused; the lock is the winner's.
TEST_F(UucpLockTest, TwoProgramsReplacingOneStaleLockAtOnceLeaveOneHolderAndItsLock)
{
    using namespace std::chrono_literals;
    writeLock(hdb(deadPid()));
    UucpLockTestSeams().beforeRemoval = [] { std::this_thread::sleep_for(100ms); };
    const QByteArray device = QFile::encodeName(pty.path());
    int results[2];
    int done[2];
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        ::close(results[0]);
        ::close(done[1]);
        UucpLock lock;
        const char result = char(lock.take(device));
        (void)!::write(results[1], &result, 1);
        char ignored;
        (void)!::read(done[0], &ignored, 1); // holds its lock until the test has looked
        lock.release();
        ::_exit(0);
    }
    ::close(results[1]);
    ::close(done[0]);
    UucpLock lock;
    const UucpLock::Result ours = lock.take(device);
    char theirs = -1;
    EXPECT_EQ(::read(results[0], &theirs, 1), 1);
    const QByteArray content = lockContent();
    ::close(done[1]);
    ::close(results[0]);
    ::waitpid(other, nullptr, 0);

    const bool weTook = ours == UucpLock::Result::Taken;
    const bool theyTook = UucpLock::Result(theirs) == UucpLock::Result::Taken;
    EXPECT_NE(weTook, theyTook) << "exactly one may hold the device";
    EXPECT_EQ(weTook ? ours : UucpLock::Result(theirs), UucpLock::Result::Taken);
    EXPECT_EQ(weTook ? UucpLock::Result(theirs) : ours, UucpLock::Result::Held);
    EXPECT_EQ(content, hdb(weTook ? ::getpid() : other));
}

// Its holder lets go of the lock between our finding it in the way and reading it:
// the device is free.
TEST_F(UucpLockTest, ALockThatGoesAsItIsFoundIsTriedAgain)
{
    Sleeper holder;
    writeLock(hdb(holder.pid()));
    UucpLockTestSeams().lockInTheWay = [this] { ::unlink(lockFile().constData()); };
    TComPort port(pty.path());
    EXPECT_EQ(refusal(port), "");
    EXPECT_EQ(lockContent(), hdb(::getpid()));
}

// As in /run/lock: everyone may add to the folder, and only a file's owner may take
// it away. A stale lock of another user stays, and the hint says whose and why.
TEST_F(UucpLockTest, AStaleLockThatCannotBeRemovedSaysWhoseItIsAndWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to leave a lock that another user cannot remove";
    ASSERT_EQ(::chmod(folderPath().constData(), 01777), 0);
    const pid_t dead = deadPid();
    writeLock(hdb(dead)); // root's
    const std::optional<Refusal> seen = OpenRefusalAsNobody(pty.path());
    if (!seen)
        GTEST_SKIP() << "cannot become nobody";
    EXPECT_EQ(seen->message, openError(EBUSY));
    EXPECT_EQ(seen->hint.toStdString(), "stale lock file " + lockFile().toStdString() + " of process "
                                            + std::to_string(dead)
                                            + " (user root) could not be removed: Operation not permitted");
    EXPECT_EQ(lockContent(), hdb(dead));
    EXPECT_EQ(folderEntries(), QStringList{QFile::decodeName(lockName())}) << "nothing of nobody's is left";
}

// A name our lock could be written under before it gets the lock's name, planted there
// beforehand or left by a crashed holder with our process id, neither keeps the lock
// away nor becomes it; on file systems without O_TMPFILE as on the others.
TEST_F(UucpLockTest, ANamePlantedInTheFolderNeitherStopsNorBecomesTheLock)
{
    const QByteArray planted = "LTMP." + QByteArray::number(::getpid()) + '.' + lockName();
    {
        QFile file(QFile::decodeName(folderPath() + '/' + planted));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("planted\n");
    }
    const QStringList lockAndPlanted{QFile::decodeName(lockName()), QFile::decodeName(planted)};
    for (const bool withoutTmpfile : {false, true}) {
        SCOPED_TRACE(withoutTmpfile ? "without O_TMPFILE" : "with O_TMPFILE");
        UucpLockTestSeams().withoutTmpfile = withoutTmpfile;
        TComPort port(pty.path());
        EXPECT_EQ(refusal(port), "");
        EXPECT_EQ(lockContent(), hdb(::getpid()));
        struct stat info {};
        ASSERT_EQ(::lstat(lockFile().constData(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0644u);
        EXPECT_EQ(folderEntries(), lockAndPlanted) << "the file it was written as must be gone";
        port.Close();
        EXPECT_EQ(folderEntries(), QStringList{QFile::decodeName(planted)});
    }
}
