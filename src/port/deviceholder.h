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
};

// The name a process runs under (/proc/PID/comm), or empty when it cannot be read.
QString ProcessName(pid_t pid);

// The other processes that have the device open, found through /proc/*/fd: only those
// whose descriptors this user may see.
QList<DeviceHolder> ProcessesUsingDevice(const QByteArray &devicePath);

// "held by NAME (process PID)" for each holder known, else "held by another program".
QString HeldHint(const QList<DeviceHolder> &holders);
