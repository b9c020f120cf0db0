// The send-line filter over any text: what it keeps is the longest beginning that
// passes, and what it keeps passes whole when filtered again.
#include "fuzzcheck.h"
#include "formats/sendtext.h"

namespace {

bool isHexLineByte(int b)
{
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F') || b == ' ';
}

// In sfHex a character passes when it is, or is the escape of, a digit or a blank.
bool passesHex(QChar c)
{
    const int escaped = CodePage::escapedByte(c);
    return isHexLineByte(escaped >= 0 ? escaped : c.unicode());
}

qsizetype characterUnits(const QString &text, qsizetype i)
{
    return text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    FuzzInput input;
    if (!splitInput(bytes, size, input))
        return 0;
    const SendFormat format = input.choice & 1 ? sfAscii : sfHex;
    const CodePage &cp = fuzzCodePage(input.choice >> 1);
    QString text = input.choice & 8 ? cp.toText(input.data) : anyText(input.data);
    if ((input.choice & 48) == 48) {
        // Puts the fuzzed part where the line's limit falls, behind a long passing
        // beginning, so that cutting at the limit is tried on every kind of character.
        // A quarter of the inputs: each costs as much as a line of the longest kind.
        const qsizetype limit = format == sfHex ? kSendLineMaxLength : kSendLineMaxBytes;
        text.prepend(QString(qMax<qsizetype>(0, limit - text.size() / 2), QLatin1Char(format == sfHex ? '0' : 'a')));
    }

    const qsizetype kept = AcceptedSendTextLength(text, format, cp);
    FUZZ_CHECK(kept >= 0 && kept <= text.size());
    const QString prefix = text.left(kept);

    // What is kept passes.
    if (format == sfHex) {
        FUZZ_CHECK(kept <= kSendLineMaxLength);
        for (const QChar c : prefix)
            FUZZ_CHECK(passesHex(c));
    } else {
        FUZZ_CHECK(cp.toBytes(prefix).size() <= kSendLineMaxBytes);
        FUZZ_CHECK(!(kept > 0 && kept < text.size() && text[kept - 1].isHighSurrogate() && text[kept].isLowSurrogate()));
    }

    // Nothing more could have been kept: the next character is refused or passes the limit.
    if (kept < text.size()) {
        if (format == sfHex) {
            FUZZ_CHECK(kept == kSendLineMaxLength || !passesHex(text[kept]));
        } else {
            const QString longer = text.left(kept + characterUnits(text, kept));
            FUZZ_CHECK(cp.toBytes(longer).size() > kSendLineMaxBytes);
        }
    }

    // Filtering the kept beginning keeps it whole, and so does filtering any shorter one.
    FUZZ_CHECK(AcceptedSendTextLength(prefix, format, cp) == kept);
    FUZZ_CHECK(AcceptedSendTextLength(text.left(kept / 2), format, cp) == kept / 2);

    // The hex filter looks at bytes a line stands for, which are the same in every code page.
    if (format == sfHex)
        FUZZ_CHECK(AcceptedSendTextLength(text, sfHex, fuzzCodePage(0)) == kept);
    return 0;
}
