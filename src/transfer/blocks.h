#pragma once

// The framing XMODEM and YMODEM share: control bytes, block checks and the block
// itself, and YMODEM's block 0 that names a file.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace transfer {

namespace control {
constexpr char SOH = 0x01; // a block of 128 bytes follows
constexpr char STX = 0x02; // a block of 1024 bytes follows
constexpr char EOT = 0x04;
constexpr char ACK = 0x06;
constexpr char NAK = 0x15; // also the receiver's request for blocks with a checksum
constexpr char CAN = 0x18;
constexpr char SUB = 0x1A; // pads the last block
constexpr char CRC = 'C';  // the receiver's request for blocks with a CRC
} // namespace control

constexpr int smallBlock = 128;
constexpr int largeBlock = 1024;

// The arithmetic sum of the data bytes, modulo 256.
std::uint8_t checksum(QByteArrayView data);
// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection (check 0x31C3).
std::uint16_t crc16(QByteArrayView data);

// One block on the line: start byte, number and its complement, the data padded
// with SUB to 128 or 1024 bytes (1024 when more than 128 are given), the check.
QByteArray frameBlock(std::uint8_t number, QByteArrayView data, bool crc, char pad = control::SUB);

// YMODEM's block 0: the file's name (UTF-8, NUL-ended) and its size in decimal.
// An empty name gives the empty block that ends a batch.
QByteArray headerData(const QString &name, qint64 size);

struct Header {
    QString name; // empty: the batch has ended
    std::optional<qint64> size;
};
// Reads block 0's data; a size that is absent or not a number is not known.
Header parseHeader(QByteArrayView data);

} // namespace transfer
