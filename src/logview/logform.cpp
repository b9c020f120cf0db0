#include "logview/logform.h"

#include "formats/byteclass.h"
#include "formats/codepage.h"
#include "formats/loglines.h"
#include "logview/logtext.h"

#include <algorithm>
#include <vector>

namespace {

// The fixed parts of a receive line, read off ReceiveLogLine itself.
struct ReceiveShape {
    QString head;   // "Receive Data : "
    QString middle; // " : "
    QString tail;   // " Bytes"
};

const ReceiveShape &shape()
{
    static const ReceiveShape parts = [] {
        const QChar probe(0xFFFF); // a noncharacter: never in a line
        const QString made = ReceiveLogLine(QString(probe), 0);
        const qsizetype text = made.indexOf(probe);
        const qsizetype count = made.indexOf(QLatin1Char('0'), text);
        return ReceiveShape{made.first(text), made.mid(text + 1, count - text - 1), made.mid(count + 1)};
    }();
    return parts;
}

qsizetype dataLength(LogForm form, qsizetype bytes)
{
    if (bytes == 0)
        return 0;
    switch (form) {
    case LogForm::Hex:
        return 3 * bytes - 1;
    case LogForm::HexDump:
        return 3 * bytes - 1 + 2 + bytes;
    case LogForm::Text:
        break;
    }
    return 0;
}

// A stretch of the shown data piece and the bytes it stands for, both counted from
// the piece's start.
// A cell covers the blanks after its characters too, so that every column of the
// piece lies in one; its own characters end at textTo.
struct Cell {
    qsizetype shownFrom, shownTo, textTo;
    qsizetype byteFrom, byteTo;
};

std::vector<Cell> cellsOf(LogForm form, QStringView text, qsizetype bytes, const CodePage &codePage)
{
    std::vector<Cell> cells;
    if (form == LogForm::Text) {
        // A mark stands for one character of the text, the rest is shown as it is;
        // each character counts its bytes, a surrogate pair together.
        qsizetype shown = 0, byte = 0, at = 0;
        LogForEachRun(text, [&](QStringView run, bool mark) {
            for (qsizetype i = 0; i < run.size();) {
                const bool pair = !mark && run[i].isHighSurrogate() && i + 1 < run.size() && run[i + 1].isLowSurrogate();
                const qsizetype width = mark ? run.size() : (pair ? 2 : 1);
                const qsizetype characters = pair ? 2 : 1;
                const qsizetype count = codePage.toBytes(text.sliced(at, characters)).size();
                cells.push_back({shown, shown + width, shown + width, byte, byte + count});
                shown += width;
                byte += count;
                at += characters;
                i += width;
            }
            return true;
        });
        return cells;
    }
    // The pairs, each with the blank after it; the last one with whatever follows it
    // up to the characters.
    const qsizetype length = dataLength(form, bytes);
    for (qsizetype b = 0; b < bytes; ++b)
        cells.push_back({3 * b, b + 1 < bytes ? 3 * b + 3 : (form == LogForm::Hex ? 3 * b + 2 : 3 * b + 4), 3 * b + 2,
                         b, b + 1});
    if (form == LogForm::HexDump) {
        for (qsizetype b = 0; b < bytes; ++b)
            cells.push_back({length - bytes + b, length - bytes + b + 1, length - bytes + b + 1, b, b + 1});
    }
    return cells;
}

} // namespace

std::optional<LogDataPiece> LogDataPieceOf(QStringView line)
{
    const ReceiveShape &parts = shape();
    if (!line.startsWith(parts.head) || !line.endsWith(parts.tail))
        return std::nullopt;
    const qsizetype digitsEnd = line.size() - parts.tail.size();
    qsizetype digitsStart = digitsEnd;
    while (digitsStart > 0 && line[digitsStart - 1].unicode() >= '0' && line[digitsStart - 1].unicode() <= '9')
        --digitsStart;
    const qsizetype digits = digitsEnd - digitsStart;
    // A count as QString::number writes it: no leading zero, short enough to be one.
    if (digits == 0 || digits > 12 || (digits > 1 && line[digitsStart] == QLatin1Char('0')))
        return std::nullopt;
    const qsizetype textEnd = digitsStart - parts.middle.size();
    if (textEnd < parts.head.size() || line.sliced(textEnd, parts.middle.size()) != parts.middle)
        return std::nullopt;
    return LogDataPiece{parts.head.size(), textEnd, line.sliced(digitsStart, digits).toLongLong()};
}

qsizetype LogFormLength(LogForm form, QStringView line)
{
    const std::optional<LogDataPiece> piece = form == LogForm::Text ? std::nullopt : LogDataPieceOf(line);
    if (!piece)
        return LogShownLength(line);
    return piece->from + dataLength(form, piece->bytes) + (line.size() - piece->to);
}

QString LogFormedLine(LogForm form, QStringView line, const CodePage &codePage)
{
    const std::optional<LogDataPiece> piece = form == LogForm::Text ? std::nullopt : LogDataPieceOf(line);
    if (!piece)
        return {};
    QByteArray bytes = codePage.toBytes(line.sliced(piece->from, piece->to - piece->from));
    // The receive line maker writes the count of the bytes its text stands for; a
    // line that says otherwise is still shown at the length its count gives, which
    // is where the log counts its positions.
    bytes.resize(piece->bytes, '\0');
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString shown;
    shown.reserve(piece->from + dataLength(form, bytes.size()) + line.size() - piece->to);
    shown.append(line.first(piece->from));
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            shown.append(QLatin1Char(' '));
        const auto byte = uchar(bytes[i]);
        shown.append(QLatin1Char(kDigits[byte >> 4])).append(QLatin1Char(kDigits[byte & 0xF]));
    }
    if (form == LogForm::HexDump && !bytes.isEmpty()) {
        shown.append(QLatin1StringView("  "));
        for (char byte : bytes)
            shown.append(ByteClass::isPrintableAscii(uchar(byte)) ? QLatin1Char(byte) : QLatin1Char('.'));
    }
    shown.append(line.sliced(piece->to));
    return shown;
}

qsizetype LogFormColumn(QStringView line, LogForm from, LogForm to, qsizetype column, bool end,
                        const CodePage &codePage)
{
    const std::optional<LogDataPiece> piece = from == to ? std::nullopt : LogDataPieceOf(line);
    if (!piece || column <= piece->from)
        return column;
    const QStringView text = line.sliced(piece->from, piece->to - piece->from);
    const std::vector<Cell> fromCells = cellsOf(from, text, piece->bytes, codePage);
    const std::vector<Cell> toCells = cellsOf(to, text, piece->bytes, codePage);
    const qsizetype fromLength = fromCells.empty() ? 0 : fromCells.back().shownTo;
    const qsizetype toLength = toCells.empty() ? 0 : toCells.back().shownTo;
    const qsizetype offset = column - piece->from;
    if (offset >= fromLength)
        return piece->from + toLength + (offset - fromLength);
    // The cell of the character the column starts, or the one a stretch ends in.
    const qsizetype shown = end ? offset - 1 : offset;
    const auto cell = std::find_if(fromCells.begin(), fromCells.end(),
                                   [&](const Cell &c) { return shown >= c.shownFrom && shown < c.shownTo; });
    const qsizetype byte = end ? cell->byteTo - 1 : cell->byteFrom;
    const auto target = std::find_if(toCells.begin(), toCells.end(),
                                     [&](const Cell &c) { return byte >= c.byteFrom && byte < c.byteTo; });
    if (target == toCells.end())
        return piece->from + (end ? toLength : 0);
    return piece->from + (end ? target->textTo : target->shownFrom);
}
