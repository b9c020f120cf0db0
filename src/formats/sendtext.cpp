#include "formats/sendtext.h"

#include "formats/byteclass.h"
#include "formats/codepage.h"
#include "formats/hexcodec.h"

namespace {

// What a line in sfHex may hold. Every allowed byte is printable ASCII, which CodePage
// guarantees is its own byte, so a character passes when it is one of these or an
// escape standing for one of these.
bool isHexLineByte(int b)
{
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F') || b == ' ';
}

bool passesHexLine(QChar c)
{
    const int escaped = CodePage::escapedByte(c);
    return isHexLineByte(escaped >= 0 ? escaped : c.unicode());
}

// UTF-16 units of the character at `i`: a surrogate pair is one character.
qsizetype characterUnits(QStringView text, qsizetype i)
{
    return text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
}

// Whether the character stands for a byte of code 0x20 or lower. A low surrogate ending
// a pair is not an escape; the caller rules that out.
bool standsForLowByte(QChar c)
{
    const int escaped = CodePage::escapedByte(c);
    return c.unicode() <= 0x20 || (escaped >= 0 && escaped <= 0x20);
}

} // namespace

qsizetype AcceptedSendTextLength(QStringView text, SendFormat format, const CodePage &cp)
{
    if (format == sfHex) {
        // A high surrogate never passes, so a pair is refused whole at its first half.
        const qsizetype limit = qMin(text.size(), kSendLineMaxLength);
        qsizetype accepted = 0;
        while (accepted < limit && passesHexLine(text[accepted]))
            ++accepted;
        return accepted;
    }

    // Every character is at least one byte and at most two units, so the byte cap
    // holds the line within kSendLineMaxLength units as well.
    qsizetype accepted = 0;
    qsizetype bytes = 0;
    while (accepted < text.size()) {
        const qsizetype units = characterUnits(text, accepted);
        const char16_t u = text[accepted].unicode();
        bytes += ByteClass::isPrintableAscii(u) ? 1 : cp.toBytes(text.sliced(accepted, units)).size();
        if (bytes > kSendLineMaxBytes)
            break;
        accepted += units;
    }
    return accepted;
}

QString ConvertSendText(const QString &text, SendFormat from, SendFormat to, const CodePage &cp)
{
    if (from == to || text.isEmpty())
        return text;
    // Every byte is kept, 0x00 included: a NUL does not end the text.
    const QByteArray bytes = SendTextToBytes(text, from, cp);
    return to == sfHex ? QString::fromLatin1(BytesToHexText(bytes)) : cp.toText(bytes);
}

QByteArray SendTextToBytes(QStringView text, SendFormat format, const CodePage &cp)
{
    const QByteArray bytes = cp.toBytes(text);
    return format == sfHex ? HexTextToBytes(bytes) : bytes;
}

QString WithLineEnding(const QString &text, SendFormat format, LineEnding ending, const CodePage &cp)
{
    static constexpr const char *kBytes[] = {"", "\r", "\n", "\r\n"};
    if (format != sfAscii || ending == LineEnding::None || text.isEmpty())
        return text;
    return text + cp.toText(kBytes[int(ending)]);
}

QString TrimSendText(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // At the front a low surrogate is always lone: whatever stood before it was trimmed.
    while (begin < end && standsForLowByte(text[begin]))
        ++begin;
    while (end > begin && standsForLowByte(text[end - 1]) && !(end >= 2 && text[end - 2].isHighSurrogate()))
        --end;
    return begin == 0 && end == text.size() ? text : text.sliced(begin, end - begin);
}
