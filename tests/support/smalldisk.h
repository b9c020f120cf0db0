#pragma once

#include <QString>
#include <QTemporaryDir>

// A file system of a few kilobytes: a tmpfs mounted in a mount namespace of this
// thread's own, so that nothing else on the machine sees it. Needs the right to
// mount (root); path() is empty without it. Read-only, it is one nobody can write to,
// root included.
class SmallDisk {
public:
    enum Access { Writable, ReadOnly };
    explicit SmallDisk(const char *size, Access access = Writable);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    QString path() const { return m_mounted ? m_dir.path() : QString(); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};
