// The settings file: spelt as QSettings spells it, read and replaced only when it is
// a regular file of a sane size, written away from the caller, and a failed save told
// with the system's reason.
#include "app/sessiondialog.h"
#include "app/sessionstore.h"
#include "app/settingsfile.h"
#include "formats/codepage.h"
#include "support/permissionoverride.h"
#include "support/sessiondialogtest.h"
#include "support/smalldisk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The ASSERT macros leave only this helper, not the test that called it, and they need a void
// return. The file is closed, and so flushed, when the local QFile goes out of scope.
void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(contents), contents.size());
}

// GoogleTest builds a new fixture for each test, so every test has its own configuration. SetUp
// makes the folder but not the file, which leaves a test free to put a link, a huge file or
// nothing in its place.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(QFileInfo(m_config.file()).path())); }

    // This member hides the free function of the same name within the fixture, so tests that write
    // to another path must call ::writeFile.
    void writeFile(const QByteArray &contents) { ::writeFile(m_config.file(), contents); }

    // A file that can't be opened gives the same empty result as an empty one, so a test that
    // cares about the difference opens the file itself.
    QByteArray readFile() const
    {
        QFile file(m_config.file());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // This does a real save of the session "bench" and returns what the save reports: an empty
    // string on success, otherwise the text for the user. Tests call it both to write and to learn
    // why writing failed.
    static QString sessionProblem()
    {
        SessionValues values;
        values.insert("port", "/dev/ttyUSB0");
        return SessionStore().save("bench", values);
    }

    PrivateConfig m_config;
};

// With followLink false a link is described itself, so its target can't be mistaken for it. If the
// call fails the expectation is recorded and an all-zero struct comes back.
struct stat statOf(const QString &path, bool followLink)
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    EXPECT_EQ(followLink ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st), 0) << name.constData();
    return st;
}

} // namespace

TEST_F(SettingsFileTest, WritesWhatQSettingsReadsAndReadsWhatItWrote)
{
    // The values lean on what the INI format treats specially: separators, quotes, blanks at the
    // ends, a leading @, control characters and non-ASCII text. The control character's literal is
    // split before "A" because a hex escape would otherwise take the A as another digit.
    const QString texts[] = {"", "plain", " blank at both ends ", "a;b,c=d", "quote \" and back\\slash",
                             "line\nbreak\ttab\r", "@at the start", "@@two", "ünïcødé ✓ 한국어", "\x01" "A after a control",
                             "rfc2217://[::1]:2217", "COM3"};
    // All 256 byte values go into one row; the counter is an int because a char could not count to
    // 256.
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += char(b);
    // The length is given for the row that starts with a zero byte, since a plain C string would
    // end there. The split literals keep the digit 1 and the letter f out of the escapes before
    // them.
    const QByteArray byteRows[] = {everyByte, "", "41 42", QByteArray("\0" "1", 2), "\xff" "f"};

    // Ours, read by QSettings.
    SettingsEntries ours;
    for (int i = 0; i < int(std::size(texts)); ++i)
        ours.insert(QStringLiteral("last/t%1").arg(i), IniText(texts[i]));
    for (int i = 0; i < int(std::size(byteRows)); ++i)
        ours.insert(QStringLiteral("history/line1/%1/text").arg(i + 1), IniBytes(byteRows[i]));
    // The blanks, the percent sign and the ü test the escaping of key names, which is separate
    // from the escaping of values.
    ours.insert(QStringLiteral("sessions/bench 2 %ü/port"), IniText("/dev/ttyUSB0"));
    writeFile(WriteIni(ours));
    {
        QSettings file(m_config.file(), QSettings::IniFormat);
        for (int i = 0; i < int(std::size(texts)); ++i)
            EXPECT_EQ(file.value(QStringLiteral("last/t%1").arg(i)).toString(), texts[i]) << i;
        for (int i = 0; i < int(std::size(byteRows)); ++i)
            EXPECT_EQ(file.value(QStringLiteral("history/line1/%1/text").arg(i + 1)).toByteArray(), byteRows[i]) << i;
        EXPECT_EQ(file.value("sessions/bench 2 %ü/port").toString(), "/dev/ttyUSB0");
    }

    // QSettings', read by ours.
    QFile::remove(m_config.file());
    {
        // The inner scope matters: QSettings writes its pending values when it is destroyed, so
        // the file is complete before ReadIni gets its bytes.
        QSettings file(m_config.file(), QSettings::IniFormat);
        for (int i = 0; i < int(std::size(texts)); ++i)
            file.setValue(QStringLiteral("last/t%1").arg(i), texts[i]);
        for (int i = 0; i < int(std::size(byteRows)); ++i)
            file.setValue(QStringLiteral("history/line1/%1/text").arg(i + 1), byteRows[i]);
        file.setValue("sessions/bench 2 %ü/port", "/dev/ttyUSB0");
    }
    const SettingsEntries theirs = ReadIni(readFile());
    for (int i = 0; i < int(std::size(texts)); ++i)
        EXPECT_EQ(IniToText(theirs.value(QStringLiteral("last/t%1").arg(i))), texts[i]) << i;
    for (int i = 0; i < int(std::size(byteRows)); ++i)
        EXPECT_EQ(IniToBytes(theirs.value(QStringLiteral("history/line1/%1/text").arg(i + 1))), byteRows[i]) << i;
    // The store must also find the session in a file that QSettings wrote, with its name
    // unescaped.
    EXPECT_EQ(SessionStore().names(), QStringList{"bench 2 %ü"});
    EXPECT_EQ(SessionStore().session("bench 2 %ü").value_or(SessionValues()).value("port"), "/dev/ttyUSB0");
}

// The first save makes this process read and write the file, the second writer then adds a session
// behind its back, and the history write must carry both sessions along instead of putting back
// what was known earlier.
TEST_F(SettingsFileTest, WhatAnotherCopyOfTheProgramKeptMeanwhileIsKept)
{
    EXPECT_EQ(sessionProblem(), "");
    // Another copy saves a session after this one read the file.
    {
        QSettings file(m_config.file(), QSettings::IniFormat);
        file.setValue("sessions/other/port", "/dev/ttyACM0");
    }
    // The history is written after setHistory returns, so the file may be examined only once
    // waitForWrites has come back.
    SessionStore().setHistory(1, {{sfHex, "41"}}, CodePage::system());
    SessionStore::waitForWrites();
    QSettings file(m_config.file(), QSettings::IniFormat);
    EXPECT_EQ(file.value("sessions/other/port").toString(), "/dev/ttyACM0");
    EXPECT_EQ(file.value("sessions/bench/port").toString(), "/dev/ttyUSB0");
    EXPECT_EQ(file.value("history/line1/1/text").toByteArray(), "41");
}

TEST_F(SettingsFileTest, AnythingButARegularFileIsNeitherReadNorReplaced)
{
    // Each made at `path`, with what it leads to in `folder`: a device node of the
    // test's own, since as root a broken program would replace /dev/zero itself.
    const struct {
        const char *what;
        // Returns whether the object could be made; on failure the loop looks at errno to tell a
        // missing right from a broken test.
        std::function<bool(const QString &path, const QString &folder)> make;
        // A %1 in it stands for the folder, which isn't known until the case runs.
        QString problem; // after the path
    } cases[] = {
        {"a named pipe", [](const QString &path, const QString &) { return ::mkfifo(QFile::encodeName(path), 0600) == 0; },
         " is a named pipe, not a regular file"},
        {"a link to a named pipe",
         [](const QString &path, const QString &folder) {
             return ::mkfifo(QFile::encodeName(folder + "/pipe"), 0600) == 0 && QFile::link(folder + "/pipe", path);
         },
         " leads to %1/pipe, a named pipe, not a regular file"},
        {"a link to a device node",
         [](const QString &path, const QString &folder) {
             return ::mknod(QFile::encodeName(folder + "/zero"), S_IFCHR | 0600, makedev(1, 5)) == 0
                    && QFile::link(folder + "/zero", path);
         },
         " leads to %1/zero, a character device, not a regular file"},
        {"a folder", [](const QString &path, const QString &) { return QDir().mkdir(path); },
         " is a folder, not a regular file"},
        {"a link that leads nowhere",
         [](const QString &path, const QString &folder) { return QFile::link(folder + "/gone", path); },
         " is a link that leads nowhere: " + QString::fromLocal8Bit(std::strerror(ENOENT))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a configuration of its own that hides the fixture's, so nothing made for
        // one case is in the way of the next.
        PrivateConfig config; // read afresh
        const QString path = config.file();
        const QString folder = QFileInfo(path).path();
        ASSERT_TRUE(QDir().mkpath(folder));
        if (!c.make(path, folder)) {
            EXPECT_EQ(errno, EPERM) << "only a device node needs a right the test may not have";
            continue;
        }
        // The replacement is done on a copy of the problem text, before the path is joined on, so
        // a %1 within the path itself would stay as it is.
        const QString said = path + QString(c.problem).replace("%1", folder);
        // Lists each entry as its name, an @ for a link, and its file type bits: a pipe named
        // "pipe" gives "pipe4096". A link or pipe replaced by a regular file therefore changes the
        // list, as does a temporary file left behind.
        const auto entries = [&folder] {
            QStringList kinds;
            // QDir::System is needed because pipes, device nodes and links that lead nowhere are
            // otherwise left out of the listing.
            for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                kinds << entry.fileName() + (entry.isSymLink() ? "@" : "") + QString::number(statOf(entry.filePath(), false).st_mode & S_IFMT);
            return kinds;
        };
        const QStringList before = entries();

        // Start-up goes on without remembered settings, at once, and says why.
        EXPECT_FALSE(SessionStore().last());
        // Only the start is compared, as the message may go on to say what follows for the
        // settings.
        EXPECT_TRUE(SessionStore::problem().startsWith(said)) << SessionStore::problem().toStdString();
        // Neither a send nor a save replaces it or what it leads to; the save says why.
        SessionStore().setHistory(1, {{sfHex, "41"}}, CodePage::system());
        EXPECT_TRUE(sessionProblem().startsWith(said)) << sessionProblem().toStdString();
        SessionStore::waitForWrites();
        // Compared only after waitForWrites, or a replacement made late by the history write would
        // be missed.
        EXPECT_EQ(entries(), before);
        // The dialog says it too, once the choice is right.
        SessionDialog dialog;
        choose(dialog, "port", "/dev/ttyUSB0");
        EXPECT_TRUE(problem(dialog).startsWith(said)) << problem(dialog).toStdString();
    }
}

TEST_F(SettingsFileTest, ALinkToARegularFileIsWrittenThroughAndStaysALink)
{
    // As a person who keeps the file with their other settings elsewhere has it.
    QTemporaryDir elsewhere;
    const QString kept = elsewhere.filePath("quorvel.conf");
    ::writeFile(kept, "[last]\nport=/dev/ttyS1\n");
    // QFile::link makes the link at its second argument, pointing to the first.
    ASSERT_TRUE(QFile::link(kept, m_config.file()));
    EXPECT_EQ(SessionStore().last().value_or(SessionValues()).value("port"), "/dev/ttyS1");
    EXPECT_EQ(sessionProblem(), "");
    // A save that renamed a new file over the path would leave a regular file here and the target
    // unchanged. Reading the target by its own name below shows that the write went through the
    // link.
    EXPECT_TRUE(QFileInfo(m_config.file()).isSymLink());
    QSettings file(kept, QSettings::IniFormat);
    EXPECT_EQ(file.value("sessions/bench/port").toString(), "/dev/ttyUSB0");
    EXPECT_EQ(file.value("last/port").toString(), "/dev/ttyS1");
}

TEST_F(SettingsFileTest, TheHistoryIsReadWithItsCapWhateverTheFileSays)
{
    // The size key once drove the loop: two thousand million passes at start-up.
    QByteArray history = "[history]\nline1\\size=2000000000\nline2\\size=-5\n";
    // Each entry's text is its number in two hex digits, so 1 is "01", 100 is "64" and 150 is
    // "96". The last text expected below, "64", thus shows that reading stops after the hundredth
    // entry.
    for (int i = 1; i <= 150; ++i)
        history += QByteArray("line1\\%1\\format=hex\nline1\\%1\\text=@ByteArray(%2)\n")
                       .replace("%1", QByteArray::number(i))
                       .replace("%2", QByteArray::number(i, 16).rightJustified(2, '0'));
    writeFile(history);
    QElapsedTimer read;
    read.start();
    const QList<SentText> line1 = SessionStore().history(1, CodePage::system());
    EXPECT_LT(read.elapsed(), 2000);
    // An ASSERT, because first() and last() must not be called on an empty list.
    ASSERT_EQ(line1.size(), kSentHistoryLimit);
    EXPECT_EQ(line1.first().text, "01");
    EXPECT_EQ(line1.last().text, "64");
    // A negative size without entries gives an empty history.
    EXPECT_TRUE(SessionStore().history(2, CodePage::system()).isEmpty());
}

TEST_F(SettingsFileTest, AnOversizedFileIsNeitherReadNorReplaced)
{
    {
        QFile file(m_config.file());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[last]\nport=/dev/ttyS1\n");
        // Growing the file by resize sets its length without writing the data, so the test itself
        // stays quick.
        ASSERT_TRUE(file.resize(100 * 1024 * 1024)); // sparse: a hundred megabytes to read
    }
    const struct stat before = statOf(m_config.file(), false);
    EXPECT_FALSE(SessionStore().last());
    EXPECT_EQ(SessionStore::problem(),
              m_config.file() + " holds 104857600 bytes, more than the 16 MiB a settings file of Quorvel's can hold"
                                "; settings are neither read from it nor kept in it");
    SessionStore().setHistory(1, {{sfHex, "41"}}, CodePage::system());
    SessionStore::waitForWrites();
    const struct stat after = statOf(m_config.file(), false);
    // A new inode would betray a file renamed over this one; the size and the modification time
    // would betray a write in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(SettingsFileTest, AHugeFileOfOursIsWrittenAwayFromTheSender)
{
    // Near the limit, as a file of other entries could be: the window's thread hands
    // the write over and goes on.
    QByteArray big = "[other]\n";
    // The running number put before each line makes the keys distinct, since equal keys would fall
    // together into one entry. A line is 195 bytes plus that number, so the file has tens of
    // thousands of entries and stays below the 16 MiB limit.
    const QByteArray line = "key" + QByteArray(90, 'x') + "=" + QByteArray(100, 'y') + "\n";
    for (int i = 0; big.size() + line.size() < 15 * 1024 * 1024; ++i)
        big += QByteArray::number(i) + line;
    writeFile(big);
    EXPECT_EQ(SessionStore::problem(), "");
    QElapsedTimer send;
    send.start();
    for (int i = 0; i < 5; ++i)
        SessionStore().setHistory(1, {{sfHex, QString::number(i)}}, CodePage::system());
    // Within a frame, while the writer takes a good part of a second over this file.
    EXPECT_LT(send.elapsed(), 16);
    SessionStore::waitForWrites();
    const QByteArray written = readFile();
    EXPECT_TRUE(written.contains("line1\\1\\text=@ByteArray(4)")) << written.right(200).constData();
    // An entry from a group the program doesn't use must come through the rewrite unchanged.
    EXPECT_TRUE(written.contains("0" + line));
}

TEST_F(SettingsFileTest, AFailedSaveIsSaidInTheDialogWithTheSystemsReason)
{
    SmallDisk disk("64k");
    if (disk.path().isEmpty())
        GTEST_SKIP() << "no right to mount a file system";
    // From here the settings path lies on the small disk, so the fixture's own file plays no part
    // in this test.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(disk.path()));
    const QString path = disk.path() + "/quorvel/quorvel.conf";
    {
        // The first save succeeds while there is room, which gives the file contents that the
        // failed save could damage.
        SessionDialog dialog;
        dialog.show();
        choose(dialog, "port", "/dev/ttyUSB0");
        dialog.findChild<QLineEdit *>("sessionName")->setText("before");
        QTest::mouseClick(button(dialog, "&Save"), Qt::LeftButton);
        ASSERT_EQ(problem(dialog), "");
    }
    // The disk full.
    {
        QFile filler(disk.path() + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        // The flush is what notices the full disk: QFile buffers small writes, so write alone
        // could report success for a block that never got there.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    // Taken once the disk is full and just before the failing save, to be compared byte for byte
    // afterwards.
    const QByteArray kept = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    SessionDialog dialog;
    dialog.show();
    choose(dialog, "port", "/dev/ttyUSB1");
    dialog.findChild<QLineEdit *>("sessionName")->setText("bench with a long name that the disk has no room for");
    QTest::mouseClick(button(dialog, "&Save"), Qt::LeftButton);
    EXPECT_EQ(problem(dialog), "settings not kept in " + path + ": " + QString::fromLocal8Bit(std::strerror(ENOSPC)));
    // What the file held is still there.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kept);
    // Without this, two empty reads would count as equal and the comparison above would prove
    // nothing.
    EXPECT_TRUE(kept.contains("before"));
    QFile::remove(disk.path() + "/filler");
}

TEST_F(SettingsFileTest, ASaveThatMayNotReplaceTheFileSaysTheSystemsReason)
{
    // Qt words a file it may not replace in its own way ("Existing file ... is not
    // writable"); a user is told what the system said.
    const QByteArray before = "[sessions]\nbefore\\port=/dev/ttyUSB0\n";
    {
        SmallDisk disk("64k");
        if (disk.path().isEmpty())
            GTEST_SKIP() << "no right to mount a file system";
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(disk.path()));
        const QString path = disk.path() + "/quorvel/quorvel.conf";
        ASSERT_TRUE(QDir().mkpath(disk.path() + "/quorvel"));
        ::writeFile(path, before);
        // The file has to be in place before the remount, as nothing can be created afterwards.
        // For a remount the source and the file system type are ignored, hence the null pointers.
        ASSERT_EQ(::mount(nullptr, QFile::encodeName(disk.path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
        EXPECT_EQ(sessionProblem(), "settings not kept in " + path + ": " + QString::fromLocal8Bit(std::strerror(EROFS)));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
    }
    // A folder the user may not write to.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.folder()));
    // The environment points at the fixture's folder again, which is where this member function
    // writes.
    writeFile(before);
    const QString folder = QFileInfo(m_config.file()).path();
    const QFileDevice::Permissions all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // Without the write right no file can be created in the folder or renamed into it, while the
    // execute right still lets the existing file be reached and read.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QString said;
    {
        // Permission bits don't stop root, so the override is given up for the save alone; the
        // result is carried out of the scope and checked later.
        const WithoutPermissionOverride asAUser;
        said = sessionProblem();
    }
    // The rights come back before the expectations, so the folder can be cleaned up whatever they
    // find.
    ASSERT_TRUE(QFile::setPermissions(folder, all));
    EXPECT_EQ(said, "settings not kept in " + m_config.file() + ": " + QString::fromLocal8Bit(std::strerror(EACCES)));
    EXPECT_EQ(readFile(), before);
}
