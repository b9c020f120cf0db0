#pragma once

// Everything a port hands out and the errors it says, as the window reads them.
#include "port/comport.h"

#include <QByteArray>
#include <QStringList>

struct Received {
    explicit Received(TComPort &port)
    {
        QObject::connect(&port, &TComPort::RxChar, [this, &port](qint32 count) { bytes += port.ReadStr(count); });
        QObject::connect(&port, &TComPort::Error, [this](const QString &message) { errors << message; });
    }
    QByteArray bytes;
    QStringList errors;
};
