/*
 * Keeps settings in memory as a map of full keys to raw INI values and saves changes to disk on a
 * background thread. The first access, and a later one that finds the path changed, reads the file
 * through refusal() and ReadIni(). replaceGroup() alters the map at once and queues the same
 * change; run() then rereads the file, applies the queued changes, writes the result and advances
 * m_done, which the waiting methods watch. One mutex guards the map, the queue, the counters and
 * the problem texts; loadLocked() and setProblem() expect it held, while run() releases it for its
 * file work.
 */
#include "app/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kGeneral = QStringLiteral("General");
// After why a file is refused, the same at the start and at each write: said once.
const QString kRefused = QStringLiteral("; settings are neither read from it nor kept in it");

// Shared by the writer, to see which characters would run on into a \x escape, and the reader, to
// find where one ends, so that both agree.
bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Keys as QSettings spells them: a slash is a backslash, anything but letters,
// digits, '_', '-' and '.' is %XX or %UXXXX.
QByteArray escapedKey(const QString &key)
{
    QByteArray out;
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == u'/')
            out += '\\';
        else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
                 || c == u'-' || c == u'.')
            out += char(c);
        else if (c <= 0xFF)
            out += '%' + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
        else
            out += "%U" + QByteArray::number(c, 16).rightJustified(4, '0').toUpper();
    }
    return out;
}

QString unescapedKey(QByteArrayView key)
{
    QString out;
    for (qsizetype i = 0; i < key.size();) {
        const char c = key[i];
        if (c == '\\') {
            out += QLatin1Char('/');
            ++i;
            continue;
        }
        // Finds the first digit after % or %U. For "%20" at i it is i + 1 with two digits, so
        // reading goes on at i + 3; for "%U20AC" it is i + 2 with four, going on at i + 6.
        const qsizetype digitsAt = i + 1 + (i + 1 < key.size() && key[i + 1] == 'U');
        const qsizetype digits = digitsAt == i + 1 ? 2 : 4;
        bool ok = false;
        const ushort code = c == '%' && digitsAt + digits <= key.size()
                                ? key.sliced(digitsAt, digits).toByteArray().toUShort(&ok, 16)
                                : 0;
        // A character that starts no complete code, a stray '%' included, stands for itself, so a
        // key edited by hand still gives an entry.
        if (!ok) {
            out += QLatin1Char(c);
            ++i;
            continue;
        }
        out += QChar(code);
        i = digitsAt + digits;
    }
    return out;
}

// A value as QSettings spells it: C escapes, quoted where a ';', ',' or '=' or a blank
// at either end would be read otherwise. Text is UTF-8; the characters of a byte array
// (`inUtf8` false) above 0x7E are escapes.
QByteArray escapedValue(const QString &value, bool inUtf8)
{
    QByteArray out;
    bool quote = false;
    bool escapeDigit = false; // a hex digit after \x.. would be read as part of it
    for (const QChar qc : value) {
        const char16_t c = qc.unicode();
        if (c == u';' || c == u',' || c == u'=')
            quote = true;
        // escapeDigit stays set here, so a run of hex digits is escaped to its end: U+0001
        // followed by "ab" becomes \x1\x61\x62, since \x1ab would be read as one character.
        if (escapeDigit && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeDigit = false;
        switch (c) {
        case u'\0': out += "\\0"; escapeDigit = true; break;
        case u'\a': out += "\\a"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        case u'\v': out += "\\v"; break;
        case u'"':
        case u'\\': out += '\\'; out += char(c); break;
        default:
            if (c <= 0x1F || (c >= 0x7F && !inUtf8)) {
                out += "\\x" + QByteArray::number(c, 16);
                escapeDigit = true;
            } else if (c >= 0x7F) {
                out += QString(qc).toUtf8();
            } else {
                out += char(c);
            }
        }
    }
    if (quote || out.startsWith(' ') || out.endsWith(' '))
        out = '"' + out + '"';
    return out;
}

// The text of a value with its quotes and escapes undone.
QString unescapedValue(QByteArrayView raw)
{
    // Trimming comes before the quotes are taken off, so blanks inside them survive: the raw value
    // " a" in quotes keeps its leading blank.
    const QString value = QString::fromUtf8(raw).trimmed();
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar e = value[++i];
        // The two strings are matched by position: 'n' is at index 3 in the first and the line
        // feed at index 3 in the second. Keep their order the same when adding to them.
        static const QString kNamed = QStringLiteral("abfnrtv");
        static const QString kMeant = QStringLiteral("\a\b\f\n\r\t\v");
        if (const qsizetype named = kNamed.indexOf(e); named >= 0) {
            out += kMeant[named];
        } else if (e == u'x' || (e >= u'0' && e <= u'7')) {
            const bool hex = e == u'x';
            // An octal number starts at the character just read, a hexadecimal one after the 'x'.
            // For \x41 the digits "41" give 'A'.
            qsizetype end = hex ? i + 1 : i;
            while (end < value.size() && (hex ? isHexDigit(value[end].unicode()) : value[end] >= u'0' && value[end] <= u'7'))
                ++end;
            const qsizetype from = hex ? i + 1 : i;
            out += QChar(char16_t(value.sliced(from, end - from).toUInt(nullptr, hex ? 16 : 8)));
            // Left on the last digit, because the loop's own increment moves past it.
            i = end - 1;
        } else {
            out += e; // \" \\ \' \? \; \, \= and what is not an escape
        }
    }
    return out;
}

const QString kByteArray = QStringLiteral("@ByteArray(");

// Why a settings file is not to be read or replaced, in the words of the system, or
// empty. A link is followed; `target` is the file it leads to.
QString refusal(const QString &path, QString &target, QByteArray &contents)
{
    const QByteArray name = QFile::encodeName(path);
    target = path;
    contents.clear();
    struct stat st {};
    // lstat tells a missing file from a dangling link. A missing file is no problem: it counts as
    // empty, so the first start and the first save work. A link whose file is missing is refused
    // below.
    if (::lstat(name.constData(), &st) != 0) {
        if (errno == ENOENT)
            return {};
        return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode)) {
        if (::stat(name.constData(), &st) != 0)
            return path + QStringLiteral(" is a link that leads nowhere: ") + QString::fromLocal8Bit(std::strerror(errno));
        // The caller writes to this resolved path; replacing `path` itself would put a regular
        // file in the link's place.
        target = QFileInfo(path).canonicalFilePath();
    }
    auto kind = [](mode_t mode) -> QString {
        if (S_ISREG(mode))
            return {};
        if (S_ISFIFO(mode))
            return QStringLiteral("a named pipe");
        if (S_ISCHR(mode))
            return QStringLiteral("a character device");
        if (S_ISBLK(mode))
            return QStringLiteral("a block device");
        if (S_ISSOCK(mode))
            return QStringLiteral("a socket");
        if (S_ISDIR(mode))
            return QStringLiteral("a folder");
        return QStringLiteral("not a file");
    };
    // Applied to the file found by name, again to the one opened, and once more if reading passes
    // the limit, so the three cases share their wording.
    const auto checked = [&](const struct stat &found) -> QString {
        if (const QString what = kind(found.st_mode); !what.isEmpty())
            return path + (target != path ? QStringLiteral(" leads to ") + target + QStringLiteral(", ") : QStringLiteral(" is "))
                   + what + QStringLiteral(", not a regular file");
        if (found.st_size > kSettingsFileLimit)
            return path + QStringLiteral(" holds %1 bytes, more than the %2 MiB a settings file of Quorvel's can hold")
                              .arg(found.st_size)
                              .arg(kSettingsFileLimit >> 20);
        return {};
    };
    if (QString problem = checked(st); !problem.isEmpty())
        return problem;
    // Non-blocking and not through a link: what was checked may have been swapped since.
    const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    QString problem;
    // Asks the open descriptor rather than the name, so the file checked here is the one read
    // below.
    if (::fstat(fd, &st) != 0) {
        problem = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    } else if (problem = checked(st); problem.isEmpty()) {
        // The spare byte lets an unchanged file be read without growing the buffer: 10 bytes go
        // into 11, and the next read returns 0 for the end.
        contents.resize(qsizetype(st.st_size) + 1);
        qsizetype got = 0;
        while (got < contents.size()) {
            const ssize_t n = ::read(fd, contents.data() + got, size_t(contents.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                problem = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
                break;
            }
            if (n == 0)
                break;
            got += n;
            // The file has grown past the limit since fstat. The count read stands in for its
            // size, so that checked() words the refusal.
            if (got > kSettingsFileLimit) {
                st.st_size = got;
                problem = checked(st);
                break;
            }
            if (got == contents.size())
                contents.resize(qMin<qsizetype>(contents.size() * 2, kSettingsFileLimit + 1));
        }
        contents.resize(got);
    }
    ::close(fd);
    // Callers parse `contents` even after a failure; cleared, it gives no entries instead of half
    // a file.
    if (!problem.isEmpty())
        contents.clear();
    return problem;
}

} // namespace

QByteArray IniText(const QString &text)
{
    // A text that begins with '@' would be read as a type's name.
    return escapedValue(text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text, true);
}

// Latin-1 maps each byte to the character of the same number, so any byte survives. The bytes 0x00
// 0x41 become @ByteArray(\0\x41): the 'A' is escaped because it is a hex digit after \0.
QByteArray IniBytes(const QByteArray &bytes)
{
    return escapedValue(kByteArray + QString::fromLatin1(bytes) + QLatin1Char(')'), false);
}

QString IniToText(QByteArrayView value)
{
    // The byte array form is tested before the '@' rules, which would otherwise drop it. A text
    // that merely looks like one was written with "@@" and so comes back as text with one '@'
    // removed.
    const QString text = unescapedValue(value);
    if (text.startsWith(kByteArray) && text.endsWith(QLatin1Char(')')))
        return QString::fromUtf8(IniToBytes(value));
    if (text.startsWith(QStringLiteral("@@")))
        return text.mid(1);
    if (text.startsWith(QLatin1Char('@')))
        return {}; // a type of QSettings' own, none of ours
    return text;
}

QByteArray IniToBytes(QByteArrayView value)
{
    const QString text = unescapedValue(value);
    if (text.startsWith(kByteArray) && text.endsWith(QLatin1Char(')')))
        return text.sliced(kByteArray.size(), text.size() - kByteArray.size() - 1).toLatin1();
    // The two readers call each other without looping: this one hands on values that are not byte
    // arrays, and IniToText() comes back here just for those that are.
    return IniToText(value).toUtf8();
}

QByteArray WriteIni(const SettingsEntries &entries)
{
    // A key's first part is its section; a key without one is in [General].
    QMap<QString, QByteArray> sections;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? kGeneral : it.key().left(slash);
        // "sessions/bench/port" goes into section "sessions" as the line bench\port=VALUE. Without
        // a slash the index is -1, so mid(0) takes the whole key.
        sections[section] += escapedKey(it.key().mid(slash + 1)) + '=' + it.value() + '\n';
    }
    QByteArray file;
    for (auto it = sections.begin(); it != sections.end(); ++it) {
        if (!file.isEmpty())
            file += '\n';
        file += '[' + (it.key() == kGeneral ? it.key().toLatin1() : escapedKey(it.key())) + "]\n" + it.value();
    }
    return file;
}

SettingsEntries ReadIni(QByteArrayView file)
{
    SettingsEntries entries;
    QString section;
    // The views point into the split list, which lives as long as the loop; the value is copied
    // out before it goes into the map.
    for (QByteArrayView line : QByteArray::fromRawData(file.data(), file.size()).split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            const QByteArrayView name = line.sliced(1, line.size() - 2).trimmed();
            // Section names get their slash back here, so that joining one to a key restores the
            // full key. [General] stands for no section and adds nothing.
            section = name == "General" ? QString() : unescapedKey(name) + QLatin1Char('/');
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // Skips lines without '=' or without a key. The first '=' is the divider, as escapedKey()
        // writes one within a key as %3D. Of two lines with the same key the later wins.
        if (equals <= 0)
            continue;
        entries.insert(section + unescapedKey(line.first(equals).trimmed()), line.sliced(equals + 1).trimmed().toByteArray());
    }
    return entries;
}

SettingsFile &SettingsFile::instance()
{
    static SettingsFile file;
    return file;
}

SettingsFile::~SettingsFile()
{
    // Lets the writer finish what is queued before the members it uses go away. The join is needed
    // because destroying a joinable std::thread ends the program.
    std::unique_lock lock(m_mutex);
    m_written.wait(lock, [this] { return !m_running; });
    lock.unlock();
    if (m_writer.joinable())
        m_writer.join();
}

QString SettingsFile::path() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/quorvel/quorvel.conf");
}

void SettingsFile::loadLocked() const
{
    const QString now = path();
    if (now == m_loadedPath)
        return;
    // Noted before the read, so a refused file is not tried again at each access; the map then
    // starts empty.
    m_loadedPath = now;
    QString target;
    QByteArray contents;
    m_problem = refusal(now, target, contents);
    m_entries = ReadIni(contents);
    if (!m_problem.isEmpty())
        setProblem(m_problem + kRefused);
}

void SettingsFile::setProblem(const QString &problem) const
{
    m_problem = problem;
    // Once: each send would say it again.
    if (!problem.isEmpty() && problem != m_reported)
        std::fprintf(stderr, "quorvel: %s\n", qPrintable(problem));
    // An empty problem clears this too, so a failure that returns after a successful write is
    // printed again.
    m_reported = problem;
}

SettingsEntries SettingsFile::group(const QString &group) const
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    // The slash keeps "last" from matching a group such as "lastly". As the map is sorted, a
    // group's keys lie together and the loop can stop at the first other one.
    const QString prefix = group + QLatin1Char('/');
    SettingsEntries found;
    for (auto it = m_entries.lowerBound(prefix); it != m_entries.end() && it.key().startsWith(prefix); ++it)
        found.insert(it.key().mid(prefix.size()), it.value());
    return found;
}

QString SettingsFile::problem() const
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    return m_problem;
}

namespace {

// Used on both the map in memory and the entries just read from the file, so the two change alike.
// An empty replacement removes the group.
void replaceIn(SettingsEntries &entries, const QString &group, const SettingsEntries &replacement)
{
    const QString prefix = group + QLatin1Char('/');
    for (auto it = entries.lowerBound(prefix); it != entries.end() && it.key().startsWith(prefix);)
        it = entries.erase(it);
    for (auto it = replacement.begin(); it != replacement.end(); ++it)
        entries.insert(prefix + it.key(), it.value());
}

} // namespace

std::uint64_t SettingsFile::replaceGroup(const QString &group, const SettingsEntries &entries)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    replaceIn(m_entries, group, entries);
    // The path goes along with the change, so one queued before the path changed still goes to the
    // file it was meant for.
    m_pending.push_back({m_loadedPath, group, entries});
    ++m_queued;
    // The writer clears m_running under this mutex once it finds the queue empty. While the flag
    // is set, the running thread will therefore pick up this change; once it is clear, the thread
    // needs the mutex no more and can be joined with it held.
    if (!m_running) {
        // The last writer has ended, or is about to: it had nothing more to do.
        if (m_writer.joinable())
            m_writer.join();
        m_running = true;
        m_writer = std::thread([this] { run(); });
    }
    return m_queued;
}

std::optional<QString> SettingsFile::waitFor(std::uint64_t write, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // A timeout says nothing about the write, which goes on; the same number can be waited for
    // again.
    if (!m_written.wait_for(lock, limit, [this, write] { return m_done >= write; }))
        return std::nullopt;
    return m_writeProblem;
}

void SettingsFile::waitForAll()
{
    std::unique_lock lock(m_mutex);
    // m_queued is read anew at each wake, so changes queued during the wait are waited for as
    // well.
    m_written.wait(lock, [this] { return m_done >= m_queued; });
}

void SettingsFile::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_pending.empty()) {
        // The changes to one path, applied to the file as it is now: another copy of
        // the program may have saved a session since this one read it.
        std::deque<Change> batch;
        const QString path = m_pending.front().path;
        // Takes just the neighbours with the same path, which keeps the order of changes: paths A,
        // A, B make a batch of two and then one of one.
        while (!m_pending.empty() && m_pending.front().path == path) {
            batch.push_back(std::move(m_pending.front()));
            m_pending.pop_front();
        }
        // File work may be slow; without the lock, readers and new changes need not wait for it.
        lock.unlock();
        QString target;
        QByteArray contents;
        QString problem = refusal(path, target, contents);
        if (problem.isEmpty()) {
            SettingsEntries entries = ReadIni(contents);
            for (const Change &change : batch)
                replaceIn(entries, change.group, change.entries);
            const QString notKept = QStringLiteral("settings not kept in ") + target + QStringLiteral(": ");
            // Qt refuses a file it may not write in words of its own ("Existing file
            // ... is not writable"): the system's reason says why (a read-only file
            // system, a file made read-only).
            if (::access(QFile::encodeName(target).constData(), W_OK) != 0 && errno != ENOENT) {
                problem = notKept + QString::fromLocal8Bit(std::strerror(errno));
            } else {
                QSaveFile file(target);
                // QSaveFile creates its temporary file beside the target when opened, so the
                // folder has to exist by then.
                QDir().mkpath(QFileInfo(target).path());
                // Unbuffered: a buffered file that fails at the flush in the commit is
                // renamed over the old one all the same, cut short, and says nothing.
                bool kept = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
                const QByteArray bytes = WriteIni(entries);
                for (qsizetype done = 0; kept && done < bytes.size();) {
                    const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
                    // A write may take fewer bytes than offered, so the loop goes on from `done`;
                    // zero or an error ends it.
                    kept = written > 0;
                    done += written;
                }
                // commit() is reached after a full write alone. Otherwise the temporary file is
                // dropped with `file` and the old settings stay.
                if (!kept || !file.commit())
                    problem = notKept + file.errorString();
            }
        } else {
            problem += kRefused;
        }
        lock.lock();
        // Failed changes count as done too, or their waiters would hang. With numbers 1 to 3 in
        // one batch, m_done goes from 0 to 3 and releases them together.
        m_done += batch.size();
        m_writeProblem = problem;
        setProblem(problem);
        m_written.notify_all();
    }
    m_running = false;
    // The destructor waits for m_running, not for m_done, and needs this second wake.
    m_written.notify_all();
}
