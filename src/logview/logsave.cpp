#include "logview/logsave.h"

#include "formats/timetext.h"
#include "logview/logtext.h"

#include <QFileInfo>

LogSaveFile::LogSaveFile(const LogShown &shown, Column column, bool withTimes, const QString &path)
    : m_shown(shown), m_column(std::move(column)), m_count(shown.lineCount()), m_withTimes(withTimes), m_file(path)
{
}

bool LogSaveFile::open()
{
    return m_file.open(QIODevice::WriteOnly);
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
    return m_file.write(bytes) == bytes.size();
}

bool LogSaveFile::commit()
{
    return m_file.commit();
}

QString LogSaveFile::error() const
{
    return QObject::tr("The log could not be saved to %1: %2")
        .arg(QFileInfo(m_file.fileName()).absoluteFilePath(), m_file.errorString());
}
