// Receive lines as records: made once with their data's place and bytes, kept as
// their bytes, and shown, counted and copied from those bytes, never from text read
// back; a line without data stays one whatever its text looks like.
#include "formats/codepage.h"
#include "formats/loglines.h"
#include "logview/logbytes.h"
#include "logview/logform.h"
#include "logview/logstore.h"
#include "logview/logtext.h"
#include "logview/logview.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

constexpr LogForm kForms[] = {LogForm::Text, LogForm::Hex, LogForm::HexDump};

QByteArray everyByte()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes += char(b);
    return bytes;
}

// Read by a device over a session: every kind of byte, in reads of many lengths.
QByteArray readNumber(int i)
{
    QByteArray bytes = everyByte().mid(i * 7 % 256, 1 + i % 41);
    if (i % 5 == 0)
        bytes += QStringLiteral("é한\U0001F400").toUtf8();
    return bytes;
}

void expectSame(const LogRecord &got, const LogRecord &made)
{
    EXPECT_EQ(got.text, made.text);
    EXPECT_EQ(got.dataFrom, made.dataFrom);
    EXPECT_EQ(got.dataTo, made.dataTo);
    EXPECT_EQ(got.bytes, made.bytes);
    EXPECT_EQ(got.time, made.time);
}

} // namespace

TEST(LogRecord, TheFormsAndTheCopiedBytesAreTheRecordsOwnBytes)
{
    // In CP949 "가" is B0 A1 and "갂" 81 41, a trail byte in the ASCII range; read
    // back in the system's UTF-8 the same text is other bytes, so only the record's
    // own bytes give these pairs.
    const CodePage cp949("CP949");
    const struct {
        const char *what;
        QByteArray bytes;
        QString text; // as received
        const char *hex;
    } cases[] = {
        {"two characters of two bytes", "\xB0\xA1\x81\x41", u"가갂"_s, "B0 A1 81 41"},
        {"marks and text", "A\r\xB0\xA1", u"A"_s + QChar(CodePage::kEscapeBase + 0x0D) + u"가"_s, "41 0D B0 A1"},
        {"a byte that is no text", "\xFF!", QChar(CodePage::kEscapeBase + 0xFF) + u"!"_s, "FF 21"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const LogRecord line = MakeReceiveRecord(c.bytes, 42, cp949);
        ASSERT_EQ(line.text, ReceiveLogLine(c.text, c.bytes.size()));
        ASSERT_EQ(line.text.sliced(line.dataFrom, line.dataTo - line.dataFrom), c.text);
        const QString count = QStringLiteral(" : %1 Bytes").arg(c.bytes.size());
        EXPECT_EQ(LogFormedLine(LogForm::Hex, line), "Receive Data : " + QString(c.hex) + count);
        EXPECT_EQ(LogFormLength(LogForm::Hex, line), LogFormedLine(LogForm::Hex, line).size());
        EXPECT_EQ(LogFormLength(LogForm::HexDump, line), LogFormedLine(LogForm::HexDump, line).size());
        // The whole line, and only the data of it, as the text form shows it.
        const qsizetype shown = LogShownLength(line.text);
        EXPECT_EQ(LogReceivedBytes(line, 0, shown, cp949), c.bytes);
        EXPECT_EQ(LogReceivedBytes(line, shown - count.size(), shown, cp949), QByteArray());
        // From the hex form's last pair to the text form: the last character whole.
        const qsizetype lastPair = line.dataFrom + 3 * (c.bytes.size() - 1);
        const qsizetype column = LogFormColumn(line, LogForm::Hex, LogForm::Text, lastPair, false, cp949);
        EXPECT_EQ(LogReceivedBytes(line, column, shown - count.size(), cp949).back(), c.bytes.back());
    }
}

TEST(LogRecord, ALineWithoutDataIsShownAsItIsWhateverItsText)
{
    // A status line may read like a receive line: only a record is one.
    const LogRecord line{"Receive Data : AB : 2 Bytes", -1, -1, {}, 0};
    for (LogForm form : kForms) {
        EXPECT_TRUE(LogFormedLine(form, line).isNull());
        EXPECT_EQ(LogFormLength(form, line), line.text.size());
    }
    EXPECT_EQ(LogReceivedBytes(line, 0, line.text.size(), CodePage::system()), QByteArray());
}

TEST(LogStore, ReceiveRecordsComeBackAsTheyWereMadeFromMemoryAndFromTheFile)
{
    const QTemporaryDir folder;
    LogStore store({.memoryBytes = 16 << 10, .pageBytes = 2048, .folder = folder.path()});
    std::vector<LogRecord> made;
    for (int i = 0; i < 900; ++i) {
        const std::int64_t time = 1'760'000'000'000 + i * 3;
        if (i % 31 == 4)
            made.push_back({i % 2 ? "Connnected" : "Receive Data : ok : 2 Bytes", -1, -1, {}, time});
        else
            made.push_back(MakeReceiveRecord(readNumber(i), time, CodePage::system()));
        store.append(made.back());
    }
    ASSERT_GT(store.pages().inFile, 5);
    std::int64_t start[std::size(kForms)] = {};
    for (qsizetype l = 0; l < store.size(); ++l) {
        SCOPED_TRACE(l);
        const LogRecord &line = made[size_t(l)];
        expectSame(store.line(l), line);
        EXPECT_EQ(store.at(l), line.text);
        for (size_t f = 0; f < std::size(kForms); ++f) {
            const QString formed = LogFormedLine(kForms[f], line);
            const qsizetype length = formed.isNull() ? LogShownLength(line.text) : formed.size();
            EXPECT_EQ(store.shownStart(l, kForms[f]), start[f]);
            EXPECT_EQ(store.shownLength(l, kForms[f]), length);
            start[f] += length + 1;
        }
    }
}

TEST(LogStore, AReceiveLineTakesItsBytesNotItsText)
{
    // A page of text holds as many reads as it has room for their bytes: a line of
    // 64 bytes is 64 bytes of it, not the 89 characters of its text.
    LogStore store({.memoryBytes = SIZE_MAX, .pageBytes = 64 * 100, .folder = {}});
    for (int i = 0; i < 200; ++i)
        store.append(MakeReceiveRecord(QByteArray(64, char('a' + i % 26)), i, CodePage::system()));
    EXPECT_EQ(store.pages().inMemory, 2);
}

TEST(LogViewRecord, TheViewShowsAndCopiesTheBytesOfItsRecordsOnly)
{
    LogView view;
    view.setReceiveLog();
    view.resize(500, 300);
    const QByteArray first("\x01\x03\xFF", 3), second("ok\r\n");
    view.addLine("Connnected", 0);
    view.addRecord(MakeReceiveRecord(first, 1, CodePage::system()));
    view.addLine("Receive Data : AB : 2 Bytes", 2);
    view.addRecord(MakeReceiveRecord(second, 3, CodePage::system()));
    view.setForm(LogForm::HexDump);
    EXPECT_EQ(view.lines(), QStringList({"Connnected", "Receive Data : 01 03 FF  ... : 3 Bytes",
                                         "Receive Data : AB : 2 Bytes", "Receive Data : 6F 6B 0D 0A  ok.. : 4 Bytes"}));
    EXPECT_EQ(view.lineTime(3), 3);
    for (LogForm form : kForms) {
        view.setForm(form);
        view.selectAll();
        EXPECT_EQ(view.selectedBytes(), first + second);
    }
}
