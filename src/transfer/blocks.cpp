/*
 * Turns file data and file names into the bytes of a block, and reads the text of a block 0 back.
 * frameBlock pads the data first and then appends the check, taken over the padded bytes alone,
 * with the number supplied by the caller. headerData and parseHeader are the two ends of block 0's
 * text. Nothing is kept from one call to the next.
 */
#include "transfer/blocks.h"

#include <array>

namespace transfer {

std::uint8_t checksum(QByteArrayView data)
{
    std::uint8_t sum = 0;
    for (char byte : data)
        sum = std::uint8_t(sum + std::uint8_t(byte));
    return sum;
}

namespace {

// The CRC of each byte value alone, so that a block costs a look-up a byte.
constexpr auto crcTable = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        auto crc = std::uint16_t(value << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
        table[value] = crc;
    }
    return table;
}();

} // namespace

std::uint16_t crc16(QByteArrayView data)
{
    std::uint16_t crc = 0;
    // The unsigned cast keeps the index within 0 to 255 where char is signed: byte 0xFF must look
    // up entry 255, not -1.
    for (char byte : data)
        crc = std::uint16_t((crc << 8) ^ crcTable[(crc >> 8) ^ std::uint8_t(byte)]);
    return crc;
}

QByteArray frameBlock(std::uint8_t number, QByteArrayView data, bool crc, char pad)
{
    const int size = data.size() > smallBlock ? largeBlock : smallBlock;
    QByteArray block;
    block.reserve(3 + size + 2);
    block.append(size == largeBlock ? control::STX : control::SOH);
    // Block 5 goes out as 0x05 0xFA; the two always XOR to 0xFF.
    block.append(char(number));
    block.append(char(~number));
    QByteArray padded = data.toByteArray();
    padded.append(size - padded.size(), pad);
    block.append(padded);
    if (crc) {
        const std::uint16_t value = crc16(padded);
        block.append(char(value >> 8));
        block.append(char(value & 0xFF));
    } else {
        block.append(char(checksum(padded)));
    }
    return block;
}

QByteArray headerData(const QString &name, qint64 size)
{
    if (name.isEmpty())
        return {};
    QByteArray data = name.toUtf8();
    // "a.txt" of 300 bytes gives 10 bytes: the name, NUL, "300", NUL.
    data.append('\0');
    data.append(QByteArray::number(size));
    data.append('\0');
    return data;
}

Header parseHeader(QByteArrayView data)
{
    Header header;
    const qsizetype nameEnd = data.indexOf('\0');
    const QByteArrayView name = nameEnd < 0 ? data : data.first(nameEnd);
    header.name = QString::fromUtf8(name);
    if (nameEnd < 0)
        return header;
    QByteArrayView rest = data.sliced(nameEnd + 1);
    qsizetype digits = 0;
    // Stops at the first other character, so "300 644" gives 300. No digits, or a number beyond 64
    // bits, fails the conversion and leaves the size unset.
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    bool ok = false;
    const qint64 size = rest.first(digits).toLongLong(&ok);
    if (ok)
        header.size = size;
    return header;
}

} // namespace transfer
