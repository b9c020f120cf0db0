// The hex codec over any bytes: what it makes of a text is decided by the text's
// hexadecimal digits alone, and bytes survive the way to digits and back.
#include "fuzzcheck.h"
#include "formats/hexcodec.h"

#include <QByteArray>

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUpperHexText(const QByteArray &text)
{
    for (const char c : text) {
        if (!isHexDigit(c) || (c >= 'a' && c <= 'f'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(bytes), qsizetype(size));

    QByteArray digits;
    for (const char c : text) {
        if (isHexDigit(c))
            digits.append(c);
    }
    const QByteArray decoded = HexTextToBytes(text);
    // Only the digits count, two to a byte, and a lone last digit is a high half:
    // Qt's own decoder, given the digits with a 0 to pair the lone one, must agree.
    FUZZ_CHECK(HexTextToBytes(digits) == decoded);
    FUZZ_CHECK(decoded.size() == (digits.size() + 1) / 2);
    FUZZ_CHECK(decoded == QByteArray::fromHex(digits.size() % 2 ? digits + '0' : digits));

    // Hex to bytes to hex is stable: the digits written for the bytes read back as
    // the same bytes, in either case, and are written the same way again.
    const QByteArray hex = BytesToHexText(decoded);
    FUZZ_CHECK(hex.size() == 2 * decoded.size());
    FUZZ_CHECK(isUpperHexText(hex));
    FUZZ_CHECK(HexTextToBytes(hex) == decoded);
    FUZZ_CHECK(HexTextToBytes(hex.toLower()) == decoded);
    FUZZ_CHECK(BytesToHexText(HexTextToBytes(hex)) == hex);

    // Any bytes at all come back from their digits unchanged.
    const QByteArray written = BytesToHexText(text);
    FUZZ_CHECK(written == QByteArray(text.data(), text.size()).toHex().toUpper());
    FUZZ_CHECK(HexTextToBytes(written) == text);
    return 0;
}
