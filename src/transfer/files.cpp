/*
 * Feeds a sender from a list of paths and stores what a receiver gets in a folder, one open file
 * at a time. On the sending side next() opens a file and read() then draws from it until it is
 * used up. On the receiving side open() picks a free name, write() appends, and close() records
 * whether the file came whole. A failure of the disk leaves any of these as a std::runtime_error
 * that names the file.
 */
#include "transfer/files.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace transfer {

namespace {

[[noreturn]] void fail(const QString &what, const QFile &file)
{
    throw std::runtime_error(QStringLiteral("%1 %2: %3")
                                 .arg(what, QDir::toNativeSeparators(file.fileName()), file.errorString())
                                 .toStdString());
}

} // namespace

QString freeFileName(const QString &sent, const std::function<bool(const QString &)> &taken)
{
    QString name = sent.section(QLatin1Char('/'), -1);
    // An empty name passes this test too, with both counts 0, as is left of "docs/".
    if (name.count(QLatin1Char('.')) == name.size())
        name = QStringLiteral("received");
    if (!taken(name))
        return name;
    // "a.tar.gz" splits at its last dot and becomes "a.tar (1).gz".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        if (!taken(candidate))
            return candidate;
    }
}

FileSource::FileSource(QStringList paths) : m_paths(std::move(paths)) {}

std::optional<Source::File> FileSource::next()
{
    m_file.reset();
    if (m_next >= m_paths.size())
        return std::nullopt;
    m_file = std::make_unique<QFile>(m_paths[m_next++]);
    if (!m_file->open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read"), *m_file);
    return File{QFileInfo(m_file->fileName()).fileName(), m_file->size()};
}

// Needs a file opened by next(). It reads on after a short read, so fewer than `max` bytes come
// back only at the end of the file; Sender::takeData relies on that.
QByteArray FileSource::read(qint64 max)
{
    QByteArray data(max, Qt::Uninitialized);
    qint64 got = 0;
    while (got < max) {
        const qint64 n = m_file->read(data.data() + got, max - got);
        if (n < 0)
            fail(QStringLiteral("Cannot read"), *m_file);
        if (n == 0)
            break;
        got += n;
    }
    data.truncate(got);
    return data;
}

FolderSink::FolderSink(QString folder) : m_folder(std::move(folder)) {}

void FolderSink::open(const QString &name, std::optional<qint64>)
{
    const QDir folder(m_folder);
    // Made only if nobody has made it meanwhile: a name taken between the look
    // and the open is looked past.
    for (;;) {
        const QString free = freeFileName(name, [&](const QString &candidate) { return folder.exists(candidate); });
        m_file = std::make_unique<QFile>(folder.filePath(free));
        if (m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        // With no such file there, the open failed for another reason than a taken name, and
        // looking again could go on forever.
        if (!m_file->exists())
            fail(QStringLiteral("Cannot write"), *m_file);
    }
    // Listed as not whole from the start, so a transfer that breaks off still shows where its part
    // went.
    m_received.push_back({name, m_file->fileName(), false});
}

void FolderSink::write(QByteArrayView data)
{
    if (m_file->write(data.data(), data.size()) != data.size())
        fail(QStringLiteral("Cannot write"), *m_file);
}

void FolderSink::close(bool whole)
{
    // QFile buffers what is written, so a full disk may show only here. Flushing before `whole` is
    // set keeps a file with lost data from being marked whole.
    if (!m_file->flush())
        fail(QStringLiteral("Cannot write"), *m_file);
    m_file->close();
    m_file.reset();
    m_received.back().whole = whole;
}

} // namespace transfer
