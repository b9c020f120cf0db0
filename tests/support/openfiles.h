#pragma once

#include <QString>

#include <sys/types.h>
#include <vector>

// The files a process holds open whose path (as /proc shows it, " (deleted)" after
// an unlinked one) lies in a folder: where the logs keep their pages.
struct OpenFile {
    QString path;
    qint64 bytesOnDisk = 0; // blocks given by the file system
    qint64 size = 0;
};
std::vector<OpenFile> openFilesIn(const QString &folder, pid_t pid = 0);
