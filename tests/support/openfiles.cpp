/*
 * Finds the files a process holds open under a folder by reading its descriptor links in /proc;
 * pid 0 means the calling process.
 */
#include "support/openfiles.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

std::vector<OpenFile> openFilesIn(const QString &folder, pid_t pid)
{
    const QString fds = pid ? QString("/proc/%1/fd").arg(pid) : QString("/proc/self/fd");
    // The links show resolved paths, so the folder is resolved too. The slash keeps /tmp/a from
    // matching /tmp/ab.
    const QString prefix = QDir(folder).canonicalPath() + '/';
    std::vector<OpenFile> files;
    for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
        const QByteArray link = QFile::encodeName(fds + '/' + fd);
        char buffer[4096];
        const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
        const QString target = length > 0 ? QFile::decodeName(QByteArray(buffer, length)) : QString();
        struct stat status{};
        if (!target.startsWith(prefix) || ::stat(link.constData(), &status) != 0)
            continue;
        // st_blocks counts units of 512 bytes: the space taken on disk, which can differ from the
        // length beside it.
        files.push_back({target, qint64(status.st_blocks) * 512, qint64(status.st_size)});
    }
    return files;
}
