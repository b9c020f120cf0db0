#include "logview/logform.h"

#include "formats/byteclass.h"
#include "formats/codepage.h"
#include "logview/logtext.h"

#include <algorithm>
#include <vector>

namespace {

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

std::vector<Cell> cellsOf(LogForm form, const LogRecord &line, const CodePage &codePage)
{
    std::vector<Cell> cells;
    const qsizetype bytes = line.bytes.size();
    if (form == LogForm::Text) {
        // A mark stands for one character of the text, the rest is shown as it is;
        // each character counts its bytes, a surrogate pair together, as decoding
        // the record's bytes again says.
        std::vector<std::uint8_t> widths;
        const QString text = codePage.toText(line.bytes, widths);
        qsizetype shown = 0, byte = 0, at = 0;
        LogForEachRun(text, [&](QStringView run, bool mark) {
            for (qsizetype i = 0; i < run.size();) {
                const bool pair = !mark && run[i].isHighSurrogate() && i + 1 < run.size() && run[i + 1].isLowSurrogate();
                const qsizetype width = mark ? run.size() : (pair ? 2 : 1);
                const qsizetype characters = pair ? 2 : 1;
                const qsizetype count = widths[size_t(at)] + (pair ? widths[size_t(at) + 1] : 0);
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

qsizetype LogFormLength(LogForm form, const LogRecord &line)
{
    if (form == LogForm::Text || !line.isReceive())
        return LogShownLength(line.text);
    return line.dataFrom + dataLength(form, line.bytes.size()) + (line.text.size() - line.dataTo);
}

QString LogFormedLine(LogForm form, const LogRecord &line)
{
    if (form == LogForm::Text || !line.isReceive())
        return {};
    const QByteArray &bytes = line.bytes;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString shown;
    shown.reserve(LogFormLength(form, line));
    shown.append(QStringView(line.text).first(line.dataFrom));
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
    shown.append(QStringView(line.text).sliced(line.dataTo));
    return shown;
}

qsizetype LogFormColumn(const LogRecord &line, LogForm from, LogForm to, qsizetype column, bool end,
                        const CodePage &codePage)
{
    if (from == to || !line.isReceive() || column <= line.dataFrom)
        return column;
    const qsizetype dataFrom = line.dataFrom;
    const std::vector<Cell> fromCells = cellsOf(from, line, codePage);
    const std::vector<Cell> toCells = cellsOf(to, line, codePage);
    const qsizetype fromLength = fromCells.empty() ? 0 : fromCells.back().shownTo;
    const qsizetype toLength = toCells.empty() ? 0 : toCells.back().shownTo;
    const qsizetype offset = column - dataFrom;
    if (offset >= fromLength)
        return dataFrom + toLength + (offset - fromLength);
    // The cell of the character the column starts, or the one a stretch ends in.
    const qsizetype shown = end ? offset - 1 : offset;
    const auto cell = std::find_if(fromCells.begin(), fromCells.end(),
                                   [&](const Cell &c) { return shown >= c.shownFrom && shown < c.shownTo; });
    const qsizetype byte = end ? cell->byteTo - 1 : cell->byteFrom;
    const auto target = std::find_if(toCells.begin(), toCells.end(),
                                     [&](const Cell &c) { return byte >= c.byteFrom && byte < c.byteTo; });
    if (target == toCells.end())
        return dataFrom + (end ? toLength : 0);
    return dataFrom + (end ? target->textTo : target->shownFrom);
}

// ---- lines known only by their text ----

std::optional<LogDataPiece> LogDataPieceOf(QStringView line)
{
    using namespace ReceiveLinePart;
    if (!line.startsWith(head) || !line.endsWith(tail))
        return std::nullopt;
    const qsizetype digitsEnd = line.size() - tail.size();
    qsizetype digitsStart = digitsEnd;
    while (digitsStart > 0 && line[digitsStart - 1].unicode() >= '0' && line[digitsStart - 1].unicode() <= '9')
        --digitsStart;
    const qsizetype digits = digitsEnd - digitsStart;
    // A count as QString::number writes it: no leading zero, short enough to be one.
    if (digits == 0 || digits > 12 || (digits > 1 && line[digitsStart] == QLatin1Char('0')))
        return std::nullopt;
    const qsizetype textEnd = digitsStart - middle.size();
    if (textEnd < head.size() || line.sliced(textEnd, middle.size()) != middle)
        return std::nullopt;
    return LogDataPiece{head.size(), textEnd, line.sliced(digitsStart, digits).toLongLong()};
}

LogRecord LogRecordOfText(QStringView line, const CodePage &codePage)
{
    LogRecord record{line.toString(), -1, -1, {}, 0};
    if (const std::optional<LogDataPiece> piece = LogDataPieceOf(line)) {
        QByteArray bytes = codePage.toBytes(line.sliced(piece->from, piece->to - piece->from));
        if (bytes.size() == piece->bytes) {
            record.dataFrom = piece->from;
            record.dataTo = piece->to;
            record.bytes = std::move(bytes);
        }
    }
    return record;
}

qsizetype LogFormLength(LogForm form, QStringView line)
{
    return LogFormLength(form, LogRecordOfText(line, CodePage::system()));
}

QString LogFormedLine(LogForm form, QStringView line, const CodePage &codePage)
{
    return LogFormedLine(form, LogRecordOfText(line, codePage));
}

qsizetype LogFormColumn(QStringView line, LogForm from, LogForm to, qsizetype column, bool end,
                        const CodePage &codePage)
{
    return LogFormColumn(LogRecordOfText(line, codePage), from, to, column, end, codePage);
}
