/*
 * Finds which other processes have a character device open and words the result for the user.
 * ProcessesUsingDevice walks /proc and compares device numbers, filling in the pid and, through
 * ProcessName, the program. HeldHint turns a list of holders into one phrase, and also reads the
 * lock file fields, which the search leaves at their defaults.
 */
#include "port/deviceholder.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstring>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

QString ProcessName(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readLine()).trimmed();
}

QString UserName(uid_t uid)
{
    char buffer[4096];
    passwd entry{};
    // Stays null when the lookup fails or the user has no entry; the number is then returned as
    // text.
    passwd *found = nullptr;
    ::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found);
    return found ? QString::fromLocal8Bit(found->pw_name) : QString::number(uid);
}

QList<DeviceHolder> ProcessesUsingDevice(const QByteArray &devicePath)
{
    struct stat device {};
    if (::stat(devicePath.constData(), &device) != 0 || !S_ISCHR(device.st_mode))
        return {};
    QList<DeviceHolder> holders;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid || pid == ::getpid())
            continue;
        const QDir fds(proc.filePath(entry + QStringLiteral("/fd")));
        // Without QDir::System, links that lead to device files would be left out. A directory
        // this user may not read lists as empty, so its process is passed over.
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat open {};
            // stat follows the descriptor's link to what it has open.
            if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &open) == 0 && S_ISCHR(open.st_mode)
                && open.st_rdev == device.st_rdev) {
                DeviceHolder &holder = holders.emplace_back();
                holder.pid = pid;
                holder.program = ProcessName(pid);
                // One match is enough: a process with several descriptors on the device is listed
                // once.
                break;
            }
        }
    }
    return holders;
}

QString HeldHint(const QList<DeviceHolder> &holders)
{
    // A stale lock file that could not be removed outranks every other holder, wherever it stands
    // in the list.
    for (const DeviceHolder &holder : holders) {
        if (holder.removalError != 0)
            return QStringLiteral("stale lock file %1 of process %2 (user %3) could not be removed: %4")
                .arg(QFile::decodeName(holder.lockFile))
                .arg(holder.pid)
                .arg(holder.lockOwner, QString::fromLocal8Bit(std::strerror(holder.removalError)));
    }
    QStringList named;
    for (const DeviceHolder &holder : holders) {
        if (holder.pid <= 0)
            continue;
        const QString program = holder.program.isEmpty() ? QStringLiteral("a program") : holder.program;
        named << QStringLiteral("%1 (process %2)").arg(program).arg(holder.pid);
    }
    // With no pid known, the first lock file named is the next best clue.
    if (named.isEmpty()) {
        for (const DeviceHolder &holder : holders) {
            if (!holder.lockFile.isEmpty())
                return QStringLiteral("held by another program (lock file %1)").arg(QFile::decodeName(holder.lockFile));
        }
        return QStringLiteral("held by another program");
    }
    return QStringLiteral("held by %1").arg(named.join(QStringLiteral(", ")));
}
