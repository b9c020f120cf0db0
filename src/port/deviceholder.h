#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

// Another process that holds a device, as far as it can be told.
struct DeviceHolder {
    pid_t pid = 0;       // 0: not known
    QString program;     // empty: not known
    QByteArray lockFile; // the lock file that names it, if one does
    // A stale lock file in the way: its process (pid) is gone, but the file could not
    // be removed. 0: not so.
    int removalError = 0;
    QString lockOwner; // the user the stale lock file belongs to
};

// The name a process runs under (/proc/PID/comm), or empty when it cannot be read.
QString ProcessName(pid_t pid);

// A user's login name, or the number where the user has none.
QString UserName(uid_t uid);

// The other processes that have the device open, found through /proc/*/fd: only those
// whose descriptors this user may see.
QList<DeviceHolder> ProcessesUsingDevice(const QByteArray &devicePath);

// "held by NAME (process PID)" for each holder known, else "held by another program";
// or what a stale lock file in the way is and why it stays.
QString HeldHint(const QList<DeviceHolder> &holders);
