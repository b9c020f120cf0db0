/*
 * Mounts a size-limited tmpfs over a temporary folder in a mount namespace of its own and detaches
 * it on destruction.
 */
#include "support/smalldisk.h"

#include <QFile>

#include <sched.h>
#include <sys/mount.h>

SmallDisk::SmallDisk(const char *size, Access access)
{
    // Without private propagation the later mount could spread to the parent namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return;
    const QByteArray options = QByteArray("size=") + size;
    if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", access == ReadOnly ? MS_RDONLY : 0, options.constData()) == 0)
        m_mounted = true;
}

SmallDisk::~SmallDisk()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}
