#pragma once

// The window's "COM1": a link in a folder of its own, pointed at a device. A pulled
// adapter plugged in again is a new device at the same path; a pseudo-terminal whose
// far end is gone never comes back, so a new one is put behind the link instead.
// The devices plugged in later live here, so that they outlive the window.
#include "support/ptydevice.h"

#include <QString>

#include <memory>
#include <vector>

class DeviceLink {
public:
    DeviceLink(); // throws std::runtime_error when no folder can be made
    ~DeviceLink();
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    QString linkPath() const { return m_dir + QStringLiteral("/COM1"); }

    // Replaced in one step, as udev replaces a /dev/serial/by-id link.
    void pointTo(const QString &device);
    // The link goes, as udev removes a by-id link when its device goes.
    void removeLink();

    // A new device, not behind the link yet.
    PtyDevice &newDevice();
    // A new device behind the link.
    PtyDevice &plugInNewDevice();

private:
    QString m_dir;
    std::vector<std::unique_ptr<PtyDevice>> m_later;
};
