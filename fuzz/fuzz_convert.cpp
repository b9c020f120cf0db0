// Format switching over any line: the rewritten line stands for the same bytes, a
// line that passed its filter passes the other one, and there-and-back settles.
#include "fuzzcheck.h"
#include "formats/hexcodec.h"
#include "formats/sendtext.h"

namespace {

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(BytesToHexText(bytes));
}

bool passes(const QString &text, SendFormat format, const CodePage &cp)
{
    return AcceptedSendTextLength(text, format, cp) == text.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    FuzzInput input;
    if (!splitInput(bytes, size, input))
        return 0;
    const CodePage &cp = fuzzCodePage(input.choice);

    switch (input.choice >> 2 & 3) {
    case 0: {
        // ASCII -> hex -> ASCII: a line standing for any bytes comes back unchanged.
        const QString ascii = cp.toText(input.data);
        const QString hex = ConvertSendText(ascii, sfAscii, sfHex, cp);
        FUZZ_CHECK(hex == hexOf(input.data.toByteArray()));
        const QString back = ConvertSendText(hex, sfHex, sfAscii, cp);
        FUZZ_CHECK(back == ascii);
        FUZZ_CHECK(SendTextToBytes(back, sfAscii, cp) == input.data);
        if (passes(ascii, sfAscii, cp))
            FUZZ_CHECK(passes(hex, sfHex, cp));
        break;
    }
    case 1: {
        // Any text typed in ASCII keeps its bytes through hex and back.
        const QString typed = anyText(input.data);
        const QByteArray sent = SendTextToBytes(typed, sfAscii, cp);
        const QString hex = ConvertSendText(typed, sfAscii, sfHex, cp);
        FUZZ_CHECK(typed.isEmpty() ? hex.isEmpty() : hex == hexOf(sent));
        const QString back = ConvertSendText(hex, sfHex, sfAscii, cp);
        FUZZ_CHECK(isWellFormedLine(back));
        FUZZ_CHECK(SendTextToBytes(back, sfAscii, cp) == sent);
        if (passes(typed, sfAscii, cp))
            FUZZ_CHECK(passes(hex, sfHex, cp) && passes(back, sfAscii, cp));
        break;
    }
    default: {
        // Hex -> bytes -> hex is stable: a hex line, digits and anything else, becomes
        // an ASCII line for the same bytes, and those come back as their plain digits.
        const QString hexLine = input.choice & 16 ? QString::fromLatin1(input.data) : anyText(input.data);
        const QByteArray sent = SendTextToBytes(hexLine, sfHex, cp);
        const QString ascii = ConvertSendText(hexLine, sfHex, sfAscii, cp);
        FUZZ_CHECK(isWellFormedLine(ascii));
        FUZZ_CHECK(SendTextToBytes(ascii, sfAscii, cp) == sent);
        const QString hex = ConvertSendText(ascii, sfAscii, sfHex, cp);
        FUZZ_CHECK(hexLine.isEmpty() ? hex.isEmpty() : hex == hexOf(sent));
        FUZZ_CHECK(ConvertSendText(ConvertSendText(hex, sfHex, sfAscii, cp), sfAscii, sfHex, cp) == hex);
        if (passes(hexLine, sfHex, cp))
            FUZZ_CHECK(passes(ascii, sfAscii, cp));
        break;
    }
    }
    return 0;
}
