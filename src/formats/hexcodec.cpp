#include "formats/hexcodec.h"

#include <array>

namespace {

// Value of each byte as a hexadecimal digit, -1 for every other byte.
constexpr std::array<signed char, 256> kDigitValue = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        table['a' + i] = static_cast<signed char>(10 + i);
        table['A' + i] = static_cast<signed char>(10 + i);
    }
    return table;
}();

constexpr char kUpperDigits[] = "0123456789ABCDEF";

} // namespace

QByteArray HexTextToBytes(QByteArrayView text)
{
    // Sized for the worst case (every byte a digit) so the loop never reallocates.
    QByteArray bytes((text.size() + 1) / 2, Qt::Uninitialized);
    char *out = bytes.data();
    int high = -1; // value of a digit still waiting for its pair
    for (const char c : text) {
        const int value = kDigitValue[static_cast<unsigned char>(c)];
        if (value < 0)
            continue;
        if (high < 0) {
            high = value;
        } else {
            *out++ = static_cast<char>(high << 4 | value);
            high = -1;
        }
    }
    if (high >= 0)
        *out++ = static_cast<char>(high << 4);
    bytes.truncate(out - bytes.constData());
    return bytes;
}

QByteArray BytesToHexText(QByteArrayView bytes)
{
    QByteArray text(bytes.size() * 2, Qt::Uninitialized);
    char *out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = kUpperDigits[b >> 4];
        *out++ = kUpperDigits[b & 0x0F];
    }
    return text;
}

QByteArray BytesToSpacedHexText(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    QByteArray text(bytes.size() * 3 - 1, ' ');
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        text[3 * i] = kUpperDigits[b >> 4];
        text[3 * i + 1] = kUpperDigits[b & 0x0F];
    }
    return text;
}
