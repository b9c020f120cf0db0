#pragma once

// What the receive log says was received: the sum of the byte counts its receive
// lines end with, status lines left out.
#include <QStringList>

qint64 receivedByteCount(const QStringList &receiveLog, qsizetype *receiveLines = nullptr);
