#include "logview/logsave.h"

#include "formats/timetext.h"
#include "logview/logtext.h"

#include <QFileInfo>

#include <sys/stat.h>

LogSaveFile::LogSaveFile(const LogShown &shown, Column column, bool withTimes, const QString &path,
                         LogSaveGuard guard)
    : m_shown(shown), m_column(std::move(column)), m_count(shown.lineCount()), m_withTimes(withTimes),
      m_guard(std::move(guard)), m_file(path)
{
}

bool LogSaveFile::open()
{
    if (const QString refused = refusal(); !refused.isEmpty())
        return fail(refused);
    // Unbuffered: a write that fails says why at once, not at a flush in the commit,
    // whose close forgets the reason.
    return m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || fail(m_file.errorString());
}

bool LogSaveFile::write(qsizetype lines)
{
    // A slice is gathered as text and encoded once: a call per line would cost more
    // than the line.
    m_text.clear();
    const qsizetype end = std::min(m_count, m_next + lines);
    for (; m_next < end; ++m_next) {
        if (m_withTimes)
            m_text.append(LocalTimeText(m_shown.time(m_next))).append(QLatin1Char('\t'));
        if (m_column)
            m_text.append(m_column(m_next)).append(QLatin1Char('\t'));
        m_shown.forEachRun(m_shown.raw(m_next), [&](QStringView text, bool) {
            m_text.append(text);
            return true;
        });
        m_text.append(QLatin1Char('\n'));
    }
    const QByteArray bytes = m_text.toUtf8();
    // A write the file takes only part of says nothing; the next one says why.
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = m_file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return fail(m_file.errorString());
        done += written;
    }
    return true;
}

bool LogSaveFile::commit()
{
    // What the name leads to may have changed while the slices were written.
    if (const QString refused = refusal(); !refused.isEmpty())
        return fail(refused);
    return m_file.commit() || fail(m_file.errorString());
}

QString LogSaveFile::error() const
{
    return QObject::tr("The log could not be saved to %1: %2")
        .arg(QFileInfo(m_file.fileName()).absoluteFilePath(), m_reason);
}

QString LogSaveFile::refusal() const
{
    struct stat target {};
    // Nothing there yet, or nothing that can be looked at: the save itself says why.
    if (::stat(QFile::encodeName(m_file.fileName()).constData(), &target) != 0)
        return {};
    if (!S_ISREG(target.st_mode)) {
        const QString kind = S_ISFIFO(target.st_mode)   ? QObject::tr("a named pipe")
                             : S_ISSOCK(target.st_mode) ? QObject::tr("a socket")
                             : S_ISDIR(target.st_mode)  ? QObject::tr("a folder")
                                                        : QObject::tr("a device");
        return QObject::tr("it is %1, not a regular file: only a regular file is replaced by a save").arg(kind);
    }
    return m_guard ? m_guard(m_file.fileName()) : QString();
}

bool LogSaveFile::fail(const QString &reason)
{
    m_reason = reason;
    return false;
}
