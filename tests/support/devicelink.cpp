/*
 * Keeps one symbolic link in a fresh temporary folder and swaps the device behind it, while owning
 * the devices it creates until it is destroyed itself.
 */
#include "support/devicelink.h"

#include <QDir>

#include <stdexcept>

#include <stdlib.h>
#include <unistd.h>

DeviceLink::DeviceLink()
{
    QByteArray dir = QDir::tempPath().toLocal8Bit() + "/quorvel-link-XXXXXX";
    if (!::mkdtemp(dir.data()))
        throw std::runtime_error("mkdtemp failed");
    m_dir = QString::fromLocal8Bit(dir);
}

DeviceLink::~DeviceLink()
{
    // The link goes first: rmdir removes only an empty folder.
    removeLink();
    ::rmdir(m_dir.toLocal8Bit().constData());
}

void DeviceLink::pointTo(const QString &device)
{
    const QByteArray next = (m_dir + QStringLiteral("/COM1.next")).toLocal8Bit();
    ::unlink(next.constData());
    // symlink fails on a name that exists, while rename replaces the old link atomically, so the
    // path is never missing in between.
    if (::symlink(device.toLocal8Bit().constData(), next.constData()) != 0
        || ::rename(next.constData(), linkPath().toLocal8Bit().constData()) != 0)
        throw std::runtime_error("cannot point the link");
}

void DeviceLink::removeLink()
{
    ::unlink(linkPath().toLocal8Bit().constData());
}

PtyDevice &DeviceLink::newDevice()
{
    // Held by pointer, so references handed out earlier stay valid when the vector grows.
    m_later.push_back(std::make_unique<PtyDevice>());
    return *m_later.back();
}

PtyDevice &DeviceLink::plugInNewDevice()
{
    PtyDevice &device = newDevice();
    pointTo(device.path());
    return device;
}
