#pragma once

#include "port/deviceholder.h"

#include <QByteArray>

#include <functional>

// The folder of the lock files: /run/lock, or /var/lock where /run/lock is missing,
// unless the process chose another one (tests, which must leave the real one alone).
QByteArray UucpLockFolder();
void SetUucpLockFolder(const QByteArray &folder);

// The lock file's name for a device: LCK..ttyUSB0 for /dev/ttyUSB0, LCK..pts_7 for
// /dev/pts/7. A link is resolved first, since other programs lock the device it points
// to; a device outside /dev goes by its base name. Empty when the path leads nowhere.
QByteArray UucpLockName(const QByteArray &devicePath);

// For tests: the moments at which another program can change the lock folder under a
// take, which otherwise come only by chance, and the way taken on file systems without
// O_TMPFILE. Set while no lock is being taken.
struct UucpLockSeams {
    std::function<void()> lockInTheWay; // a lock was found at the name, not yet read
    std::function<void()> beforeRemoval; // a stale lock is checked under flock, not yet removed
    bool withoutTmpfile = false;
};
UucpLockSeams &UucpLockTestSeams();

// A device's lock file in the UUCP form that serial programs share: a file in the lock
// folder holding the process id of whoever uses the device. Flock and the exclusive
// flag only bar programs that ask the device itself; programs of the old school look
// for this file before they open anything.
class UucpLock {
public:
    // Held: a live process other than this lock holds the device (holder() names it), or
    // a stale lock is in the way and cannot be removed (holder() says why).
    // NotTaken: the open goes on without a lock file, because the path leads nowhere
    // (the open will say so) or the folder cannot be written (said once per process on
    // standard error: flock and the exclusive flag still hold).
    enum class Result { Taken, Held, NotTaken };

    UucpLock() = default;
    ~UucpLock() { release(); }
    UucpLock(const UucpLock &) = delete;
    UucpLock &operator=(const UucpLock &) = delete;

    // Releases first a lock this object held.
    Result take(const QByteArray &devicePath, const QByteArray &folder = UucpLockFolder());
    // Removes the lock file, only if it is still the one this object wrote.
    void release() noexcept;

    bool held() const { return m_fd >= 0; }
    const DeviceHolder &holder() const { return m_holder; }

private:
    // The lock another program left at `file`: Held, or NotTaken once it is gone (a
    // stale one removed, or one that vanished), to be tried again.
    Result examine(const QByteArray &file);

    QByteArray m_file; // the lock file this object holds
    int m_fd = -1; // open on it, with flock held, while this object holds the lock
    DeviceHolder m_holder;
};
