#pragma once

// The files behind a transfer on the disk: a sender's list of paths and a
// receiver's folder. Plain blocking I/O on whichever thread drives the transfer.
#include "transfer/transfer.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace transfer {

// The name a received file takes: the sender's name without any folder in it (one
// that is empty or only dots becomes "received"), and while that is `taken`,
// "name (1).ext", "name (2).ext" and so on. The extension is from the last dot on,
// unless that dot begins the name (".profile (1)").
QString freeFileName(const QString &sent, const std::function<bool(const QString &)> &taken);

// Reads the files at `paths` in order, each sent under its own file name.
class FileSource : public Source {
public:
    explicit FileSource(QStringList paths);
    std::optional<File> next() override;
    QByteArray read(qint64 max) override;

private:
    QStringList m_paths;
    qsizetype m_next = 0;
    std::unique_ptr<QFile> m_file;
};

// Writes each file into `folder` under a free name; never over a file that is there.
class FolderSink : public Sink {
public:
    struct Received {
        QString sent;  // the name the sender gave; empty for XMODEM
        QString path;  // where it went
        bool whole = false;
    };

    explicit FolderSink(QString folder);
    void open(const QString &name, std::optional<qint64> size) override;
    void write(QByteArrayView data) override;
    void close(bool whole) override;

    const std::vector<Received> &received() const { return m_received; }

private:
    QString m_folder;
    std::unique_ptr<QFile> m_file;
    std::vector<Received> m_received;
};

} // namespace transfer
