#pragma once

// Fake serial ports for a test program run by umockdev-wrapper, which preloads a
// library that gives the program a /sys, /dev and device database of its own, built
// from tests/data/serial-ports.umockdev: an FTDI USB adapter (with a by-id and a
// by-path link), a CDC-ACM board whose product name holds an escape sequence, an 8250
// UART, an 8250 slot where no UART answered and a virtual console. Header only: the
// test programs that use it link umockdev, the support library does not.
// GLib's headers name a member "signals", which Qt makes a keyword: this comes first.
#include <umockdev.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

inline const QString kFtdiLink = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK2J1L-if00-port0");
inline const QString kFtdiPathLink = QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0");

class FakeSerialPortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the preloaded library the machine's own devices would be listed.
        ASSERT_TRUE(qgetenv("LD_PRELOAD").contains("libumockdev-preload"))
            << "needs fake devices: run under umockdev-wrapper (ctest does)";
        m_testbed = umockdev_testbed_new();
    }
    void TearDown() override
    {
        if (m_testbed)
            g_object_unref(m_testbed); // removes its folder
    }

    void addDevices()
    {
        GError *error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_file(m_testbed, QUORVEL_TEST_DATA "/serial-ports.umockdev", &error))
            << (error ? error->message : "");
        // The database names the links; udev would have made them in /dev.
        gchar *root = umockdev_testbed_get_root_dir(m_testbed); // ours to free
        const QString dev = QString::fromUtf8(root) + QStringLiteral("/dev");
        g_free(root);
        for (const QString &link : {kFtdiLink, kFtdiPathLink}) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(dev + link.mid(4)).path()));
            ASSERT_TRUE(QFile::link(QStringLiteral("../../ttyUSB0"), dev + link.mid(4)));
        }
    }

    UMockdevTestbed *m_testbed = nullptr;
};
