// The send-line formats: hex codec, code page, input filter, conversion and trimming.
#include "formats/codepage.h"
#include "formats/hexcodec.h"
#include "support/linecheck.h"
#include "formats/sendtext.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// The view's own length is passed on, so a zero byte inside a case is kept. A case that holds one
// must be written as a string_view with an explicit count, such as std::string_view("\0", 1),
// because the plain literal would end at the zero.
QByteArray bytesOf(std::string_view s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Units are taken over as they are, so lone surrogates and U+DC00 to U+DCFF reach the code under
// test unchanged. The cast relies on QChar being exactly one UTF-16 unit.
QString textOf(std::u16string_view s)
{
    return QString(reinterpret_cast<const QChar *>(s.data()), static_cast<qsizetype>(s.size()));
}

// Advances the caller's generator, so successive calls give different bytes while one seed fixes
// the whole series.
QByteArray randomBytes(std::mt19937 &rng, qsizetype size)
{
    // The distribution works on int because the standard does not allow char as its type.
    std::uniform_int_distribution<int> byte(0, 255);
    // The buffer can start uninitialized because the loop below writes every byte of it.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &b : bytes)
        b = static_cast<char>(byte(rng));
    return bytes;
}

// Readable failure output: the UTF-16 units of a text in hex.
std::string units(const QString &text)
{
    std::string out;
    for (QChar c : text)
        out += QString::asprintf("%04X ", c.unicode()).toStdString();
    return out;
}

} // namespace

// ---------------------------------------------------------------- hex codec

TEST(HexTextToBytes, PairsDigitsAcrossAnySeparator)
{
    // A digit left over at the end becomes the high half of a last byte: "414" gives 41 40. Other
    // characters are skipped rather than ending the pairing, so "0x41" pairs 0 with 4 and leaves
    // 1, giving 04 10. Literals such as "41\xC7" "42" are split because a \x escape takes in every
    // hex digit that follows it.
    const struct {
        std::string_view text;
        std::string_view bytes;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"4142", "\x41\x42"},
        {"41 42", "\x41\x42"},
        {"41,42", "\x41\x42"},
        {"4 14 2", "\x41\x42"},
        {"414", "\x41\x40"},
        {"4a", "\x4A"},
        {"4A", "\x4A"},
        {"ff FE", "\xFF\xFE"},
        {"0x41", "\x04\x10"},
        {"g1", "\x10"},
        {"zz", ""},
        {"00", std::string_view("\0", 1)},
        {"41 00 42", std::string_view("\x41\0\x42", 3)},
        {"41\xC7" "42", "\x41\x42"},
        {"\xEA\xB0\x80" "7", "\x70"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HexTextToBytes(bytesOf(c.text)), bytesOf(c.bytes)) << '"' << c.text << '"';
}

TEST(HexTextToBytes, EveryByteValueIsADigitOrSkipped)
{
    // Each byte value is placed between the digits 1 and 2. A skipped byte leaves "12", one byte
    // 0x12. A digit makes three digits, so the 2 moves into a second byte: 'B' gives "1B2" and the
    // bytes 1B 20.
    constexpr std::string_view digits = "0123456789abcdefABCDEF";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const QByteArray text = QByteArray("1") + c + "2";
        // Or-ing in 0x20 folds upper case to lower: 'B' is 0x42, becomes 0x62 and yields 11. For
        // bytes that are not digits the result is meaningless, and the lookup in digits below
        // keeps it from being used.
        const int value = b <= '9' ? b - '0' : (b | 0x20) - 'a' + 10;
        const QByteArray expected = digits.find(c) == std::string_view::npos
            ? QByteArray("\x12")
            : bytesOf(std::string{static_cast<char>(0x10 | value), '\x20'});
        EXPECT_EQ(HexTextToBytes(text), expected) << "byte " << b;
    }
}

TEST(BytesToHexText, TwoUpperCaseDigitsPerByte)
{
    // AB and FF have the top bit set, so they also cover bytes that are negative where char is
    // signed. 0A checks that the leading zero is written.
    const struct {
        std::string_view bytes;
        std::string_view text;
    } cases[] = {
        {"", ""},
        {"\x41\x42", "4142"},
        {std::string_view("\0", 1), "00"},
        {"\x0A", "0A"},
        {"\xAB", "AB"},
        {"\xFF", "FF"},
        {std::string_view("\x41\0\x42", 3), "410042"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BytesToHexText(bytesOf(c.bytes)), bytesOf(c.text));
}

TEST(HexCodec, EveryByteSurvivesTheRoundTripInEitherCase)
{
    // Collects all 256 values so that the last check covers pairing and order over one long run of
    // 512 digits, not just single bytes.
    QByteArray all;
    for (int b = 0; b < 256; ++b) {
        const QByteArray one(1, static_cast<char>(b));
        const QByteArray hex = BytesToHexText(one);
        // Qt's own number formatting serves as an independent reference: 10 becomes "a", is padded
        // to "0a" and then raised to "0A".
        EXPECT_EQ(hex, QByteArray::number(b, 16).rightJustified(2, '0').toUpper());
        EXPECT_EQ(HexTextToBytes(hex), one);
        EXPECT_EQ(HexTextToBytes(hex.toLower()), one);
        all += one;
    }
    EXPECT_EQ(HexTextToBytes(BytesToHexText(all)), all);
}

// ---------------------------------------------------------------- code page

TEST(CodePage, EscapedByteCoversExactlyTheEscapeRange)
{
    // An escape is U+DC00 plus the byte, so U+DC20 stands for 0x20. Zero is a valid result, which
    // is why "not an escape" is -1 and a caller must not test for zero.
    EXPECT_EQ(CodePage::escapedByte(QChar(char16_t(0xDC00))), 0);
    EXPECT_EQ(CodePage::escapedByte(QChar(char16_t(0xDC20))), 0x20);
    EXPECT_EQ(CodePage::escapedByte(QChar(char16_t(0xDCFF))), 0xFF);
    EXPECT_EQ(CodePage::escapedByte(QChar(char16_t(0xDBFF))), -1);
    EXPECT_EQ(CodePage::escapedByte(QChar(char16_t(0xDD00))), -1);
    EXPECT_EQ(CodePage::escapedByte(QChar(u'A')), -1);
    EXPECT_EQ(CodePage::escapedByte(QChar(char16_t(0))), -1);
}

TEST(CodePage, RefusesUnknownAndNonAsciiCharsets)
{
    // The last two names are real charsets, but ASCII text has other bytes in them: 'A' is 41 00
    // in UTF-16LE and C1 in IBM037. All three must fail in the constructor with the same exception
    // type.
    EXPECT_THROW(CodePage("NO-SUCH-CHARSET"), std::runtime_error);
    EXPECT_THROW(CodePage("UTF-16LE"), std::runtime_error);
    EXPECT_THROW(CodePage("IBM037"), std::runtime_error);
}

TEST(CodePage, PlainAsciiLocaleCountsAsUtf8)
{
    // No setlocale in this program: the C locale's charset is ASCII.
    EXPECT_EQ(CodePage::system().toBytes(u"가"), QByteArray("\xEA\xB0\x80"));
    EXPECT_EQ(CodePage::system().toText("\xEA\xB0\x80"), textOf(u"가"));
}

TEST(CodePage, KnowsUtf8ByAnyName)
{
    for (const char *name : {"UTF-8", "utf8", "ISO-10646/UTF8/"})
        EXPECT_TRUE(CodePage(name).isUtf8()) << name;
    // GB18030 can encode all of Unicode and still must not count as UTF-8, since its byte
    // sequences differ.
    for (const char *name : {"CP949", "ISO-8859-1", "GB18030"})
        EXPECT_FALSE(CodePage(name).isUtf8()) << name;
    EXPECT_TRUE(CodePage::system().isUtf8()); // the C locale's ASCII counts as UTF-8
}

// Shared by the decoding and the encoding tables. The first checks a row in both directions, the
// second only from text to bytes, because a replaced character cannot come back.
struct DecodeCase {
    const char *charset;
    std::string_view bytes;
    std::u16string_view text;
};

TEST(CodePage, DecodesPrintableCharactersAndEscapesEveryOtherByte)
{
    // A byte that does not decode to a printable character appears as U+DC00 plus its value, so
    // "\r\n" becomes DC0D DC0A. Literals like "\xDC00" "B" are split because B would otherwise be
    // read as another digit of the escape.
    const DecodeCase cases[] = {
        {"UTF-8", "Hello, world", u"Hello, world"},
        {"UTF-8", std::string_view("A\0B", 3), u"A\xDC00" "B"},
        {"UTF-8", "\r\n\t\x1B\x7F", u"\xDC0D\xDC0A\xDC09\xDC1B\xDC7F"},
        {"UTF-8", "\xEA\xB0\x80", u"가"},
        {"UTF-8", "\xC2\x85", u"\xDCC2\xDC85"},         // U+0085 is a control character
        {"UTF-8", "\xC2\xA0", u"\x00A0"},               // no-break space is printable
        {"UTF-8", "\xF0\x9F\x90\x88", u"\xD83D\xDC08"}, // outside the BMP: a pair
        {"UTF-8", "\xFF\xFE", u"\xDCFF\xDCFE"},
        {"UTF-8", "\xEA\xB0", u"\xDCEA\xDCB0"},         // cut short
        {"UTF-8", "\xEA" "A", u"\xDCEA" "A"},           // decoding resumes after a bad byte
        {"UTF-8", "\xC0\xAF", u"\xDCC0\xDCAF"},         // overlong
        {"UTF-8", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"}, // an encoded surrogate
        {"CP949", "\xB0\xA1", u"가"},
        {"CP949", "\x81\x41", u"갂"},                   // a trail byte in the ASCII range
        {"CP949", "\xB0\xA1\xB0", u"가\xDCB0"},
        {"CP949", "\xCA" "A", u"\xDCCA" "A"},           // no trail byte of this lead is ASCII
        {"CP949", "\xFF", u"\xDCFF"},
        {"CP949", "\x0D\x0A", u"\xDC0D\xDC0A"},
        // CP932 decodes ED40 and FA5C alike but encodes only FA5C: ED40 cannot come back whole.
        {"CP932", "\xFA\x5C", u"\x7E8A"},
        {"CP932", "\xED\x40", u"\xDCED@"},
        // A control character of four bytes is escaped whole, not as one bad byte and "0".
        {"GB18030", "\x81\x30\x81\x30", u"\xDC81\xDC30\xDC81\xDC30"},
    };
    for (const auto &c : cases) {
        const CodePage cp(c.charset);
        const QString text = cp.toText(bytesOf(c.bytes));
        EXPECT_EQ(text, textOf(c.text)) << c.charset << ": " << units(text);
        // The way back must restore the exact input, including the bytes that were invalid in the
        // charset.
        EXPECT_EQ(cp.toBytes(text), bytesOf(c.bytes)) << c.charset << ": " << units(text);
    }
}

TEST(CodePage, TheWidthsOfADecodedTextAreWhereEachCharactersBytesLie)
{
    QByteArray bytes;
    // All 256 values in ascending order come first, so the decoders meet lead bytes, stray trail
    // bytes and controls before the sequences below.
    for (int b = 0; b < 256; ++b)
        bytes += char(b);
    // Characters from several charsets are joined, so that whichever charset is tested finds some
    // sequences whole and others broken. B0 A1, for instance, is one character in CP949 and two
    // bad bytes in UTF-8. The final "A" is a separate literal to keep it out of the \xA0 escape.
    bytes += QByteArray("\xEA\xB0\x80\xF0\x9F\x90\x88\xB0\xA1\x81\x41\xFA\x5C\x81\x30\x81\x30\xC2\xA0" "A");
    for (const char *charset : {"UTF-8", "CP949", "CP932", "GB18030"}) {
        SCOPED_TRACE(charset);
        const CodePage cp(charset);
        std::vector<std::uint8_t> widths;
        // This overload also fills one width per UTF-16 unit, the number of source bytes the unit
        // accounts for. Asking for widths must not change the text, which the next check confirms.
        const QString text = cp.toText(bytes, widths);
        EXPECT_EQ(text, cp.toText(bytes));
        // Fatal on mismatch, because the loop indexes widths by text position.
        ASSERT_EQ(qsizetype(widths.size()), text.size());
        qsizetype at = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            // For a surrogate pair only the sum of both widths is checked; how the bytes are
            // divided between the halves is left open.
            const qsizetype width = widths[size_t(i)] + (pair ? widths[size_t(i + 1)] : 0);
            ASSERT_GT(width, 0) << "unit " << i;
            // The slice of the input found by adding up widths must equal the character encoded on
            // its own. One wrong width would shift every later slice as well.
            EXPECT_EQ(bytes.mid(at, width), cp.toBytes(QStringView(text).sliced(i, pair ? 2 : 1))) << "unit " << i;
            at += width;
            i += pair ? 1 : 0;
        }
        // The widths must use up the input exactly, with no byte left over at the end.
        EXPECT_EQ(at, bytes.size());
    }
}

TEST(CodePage, EncodesTextAndReplacesWhatTheCodePageLacks)
{
    // A character the charset lacks becomes a single '?', also when it is a pair: the cat gives
    // one '?' in CP949, not two. A plain tab and its escape U+DC09 both encode to byte 09, so
    // pasted and decoded control characters send the same byte.
    const DecodeCase cases[] = {
        {"UTF-8", "\xEA\xB0\x80", u"가"},
        {"UTF-8", "\x09", u"\t"},                       // a pasted control character
        {"UTF-8", std::string_view("\0\x80\xFF", 3), u"\xDC00\xDC80\xDCFF"},
        {"UTF-8", "\xF0\x9F\x90\x88", u"\xD83D\xDC08"}, // a pair, not a high half and an escape
        {"UTF-8", "?x", u"\xD800x"},                    // a lone high surrogate
        {"UTF-8", "?", u"\xDD00"},                      // a lone low surrogate beyond the escapes
        {"UTF-8", "\x08?", u"\xDC08\xD83D"},            // an escape, then a lone high surrogate
        {"CP949", "\xB0\xA1", u"가"},
        {"CP949", "?", u"\xD83D\xDC08"},                // the code page has no cat
        {"CP949", "?", u"\x0E01"},                      // nor Thai
        {"CP949", "\x80\x08", u"\xDC80\xDC08"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CodePage(c.charset).toBytes(textOf(c.text)), bytesOf(c.bytes)) << c.charset;
}

// The parameter is the charset name, from which each test builds its own CodePage.
class CodePageRoundTrip : public testing::TestWithParam<const char *> {};

TEST_P(CodePageRoundTrip, EveryByteAndBytePairComesBack)
{
    const CodePage cp(GetParam());
    // Goes through all 256 single bytes and all 65536 pairs, which covers every lead and trail
    // combination of a double-byte charset. ASSERT stops at the first failure instead of reporting
    // thousands.
    for (int first = 0; first < 256; ++first) {
        const QByteArray one(1, static_cast<char>(first));
        ASSERT_EQ(cp.toBytes(cp.toText(one)), one) << "byte " << first;
        for (int second = 0; second < 256; ++second) {
            const QByteArray pair = one + static_cast<char>(second);
            const QString text = cp.toText(pair);
            ASSERT_EQ(cp.toBytes(text), pair) << "bytes " << first << ' ' << second;
            ASSERT_TRUE(isWellFormedLine(text)) << units(text);
        }
    }
}

TEST_P(CodePageRoundTrip, RandomByteStringsComeBack)
{
    const CodePage cp(GetParam());
    // The fixed seed repeats the same strings on every run, so a failure can be reproduced. Length
    // 0 is within the range, so empty input occurs too.
    std::mt19937 rng(949);
    std::uniform_int_distribution<int> length(0, 64);
    for (int round = 0; round < 5000; ++round) {
        const QByteArray bytes = randomBytes(rng, length(rng));
        const QString text = cp.toText(bytes);
        ASSERT_EQ(cp.toBytes(text), bytes) << BytesToHexText(bytes).constData();
        ASSERT_TRUE(isWellFormedLine(text)) << units(text);
    }
}

TEST_P(CodePageRoundTrip, PrintableTextComesBack)
{
    const CodePage cp(GetParam());
    // Here the trip starts from text, which holds only if both charsets have every character used;
    // any other would come back as '?'. The list elements are plain pointers, so a text with an
    // embedded zero unit would be cut short there.
    for (const std::u16string_view text : {u"Hello, world!", u"가나다 ABC 한글", u"갂 ~ ", u"\x00B7x"}) {
        EXPECT_EQ(cp.toText(cp.toBytes(textOf(text))), textOf(text)) << units(textOf(text));
    }
}

// A charset name added here runs through all three round-trip tests.
INSTANTIATE_TEST_SUITE_P(Charsets, CodePageRoundTrip, testing::Values("UTF-8", "CP949"));

// ---------------------------------------------------------------- send lines

TEST(AcceptedSendTextLength, KeepsTheLongestPassingBeginning)
{
    // The result counts UTF-16 units up to the first one refused, and nothing after it is looked
    // at: "12G34" gives 2 although 34 are digits. In hex format a tab is refused here even though
    // the hex codec itself would skip it.
    const struct {
        SendFormat format;
        std::u16string_view text;
        qsizetype accepted;
    } cases[] = {
        {sfHex, u"", 0},
        {sfHex, u"41 42", 5},
        {sfHex, u"G", 0},
        {sfHex, u"41G", 2},
        {sfHex, u"4x142", 1},
        {sfHex, u"12G34", 2},
        {sfHex, u"0x41", 1},
        {sfHex, u"ab CD ef", 8},
        {sfHex, u"0123456789abcdefABCDEF ", 23},
        {sfHex, u"41가", 2},
        {sfHex, u"41\xD83D\xDC08", 2},
        {sfHex, u"41\t42", 2},
        {sfHex, u"41\x3000", 2},           // an ideographic space is no blank
        {sfHex, u"41\xDC20\xDC42" "G", 4}, // escapes of a blank and of 'B' stand for allowed bytes
        {sfHex, u"41\xDC80", 2},
        {sfAscii, u"", 0},
        {sfAscii, u"Hello 가 \xD83D\xDC08 G\t\xDC00\xDCFF", 15},
    };
    for (const char *charset : {"UTF-8", "CP949"}) {
        const CodePage cp(charset);
        for (const auto &c : cases)
            EXPECT_EQ(AcceptedSendTextLength(textOf(c.text), c.format, cp), c.accepted) << charset << ": " << units(textOf(c.text));
    }
}

TEST(AcceptedSendTextLength, AsciiLineStandsForAtMostMaxBytesWithoutSplittingACharacter)
{
    const CodePage utf8("UTF-8");
    const CodePage cp949("CP949");
    const QString hangul = textOf(u"가");
    const QString cat = textOf(u"\xD83D\xDC08");
    const struct {
        // Held by reference, so the two code pages above must outlive the table.
        const CodePage &cp;
        QString text;
        qsizetype accepted;
    } cases[] = {
        // UTF-8: 10922 * 3 = 32766 bytes, "ab" makes 32768, the cap.
        {utf8, hangul.repeated(10922) + textOf(u"ab"), 10924},
        {utf8, hangul.repeated(10922) + textOf(u"abc"), 10924},
        // The third byte of the last Hangul would pass the cap: it goes whole.
        {utf8, textOf(u"a") + hangul.repeated(10923), 10923},
        // A four-byte pair straddling the cap goes whole, both halves.
        {utf8, textOf(u"a") + cat.repeated(8192), 1 + 2 * 8191},
        {cp949, textOf(u"ab") + hangul.repeated(16383), 16385},
        {cp949, textOf(u"a") + hangul.repeated(16384), 16384},
        {cp949, QString(kSendLineMaxBytes, u'x'), kSendLineMaxBytes},
        {cp949, QString(kSendLineMaxBytes + 1, u'x'), kSendLineMaxBytes},
        {cp949, QString(kSendLineMaxBytes + 1, QChar(char16_t(0xDC00))), kSendLineMaxBytes},
        // CP949 has no cat: each pair is one byte '?', so the unit cap comes first.
        {cp949, cat.repeated(kSendLineMaxLength / 2 + 1), kSendLineMaxLength},
        {cp949, textOf(u"a") + cat.repeated(kSendLineMaxLength / 2), kSendLineMaxLength - 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AcceptedSendTextLength(c.text, sfAscii, c.cp), c.accepted) << "length " << c.text.size();
}

TEST(AcceptedSendTextLength, HexLineHoldsAtMostMaxLengthUnits)
{
    const CodePage cp("UTF-8");
    // The hex cap counts units, not bytes, so blanks use it up as well. In the third case 65535
    // blanks pass and the G is refused one unit before the cap, leaving 65535.
    EXPECT_EQ(AcceptedSendTextLength(QString(kSendLineMaxLength, u'0'), sfHex, cp), kSendLineMaxLength);
    EXPECT_EQ(AcceptedSendTextLength(QString(kSendLineMaxLength + 1, u'0'), sfHex, cp), kSendLineMaxLength);
    EXPECT_EQ(AcceptedSendTextLength(QString(kSendLineMaxLength - 1, u' ') + textOf(u"G0"), sfHex, cp), kSendLineMaxLength - 1);
}

// The target format is not stored: it is whichever of the two formats the row does not start from.
struct ConvertCase {
    const char *charset;
    SendFormat from;
    std::u16string_view text;
    std::u16string_view converted;
};

TEST(ConvertSendText, RewritesTheSameBytesInTheOtherFormat)
{
    // The text stands for bytes, and those bytes are written again in the other format. "313" is
    // 31 30 and so reads "10" in ASCII format. Converting to hex fixes any replacement for good:
    // the cat in CP949 becomes 3F, the code of '?'.
    const ConvertCase cases[] = {
        {"UTF-8", sfHex, u"41 42", u"AB"},
        {"UTF-8", sfHex, u"4142", u"AB"},
        {"UTF-8", sfHex, u"6a 6B", u"jk"},
        {"UTF-8", sfHex, u"313", u"10"},
        {"UTF-8", sfHex, u"410042", u"A\xDC00" "B"}, // a NUL ends nothing
        {"UTF-8", sfHex, u"00", u"\xDC00"},
        {"UTF-8", sfHex, u"0042", u"\xDC00" "B"},
        {"UTF-8", sfHex, u"   ", u""},
        {"UTF-8", sfHex, u"0D0A", u"\xDC0D\xDC0A"},
        {"UTF-8", sfHex, u"EAB080", u"가"},
        {"UTF-8", sfHex, u"B0A1", u"\xDCB0\xDCA1"},
        {"CP949", sfHex, u"B0A1", u"가"},
        {"CP949", sfHex, u"b0 a1 41", u"가A"},
        {"UTF-8", sfAscii, u"AB", u"4142"},
        {"UTF-8", sfAscii, u"A B", u"412042"},
        {"UTF-8", sfAscii, u"10", u"3130"},
        {"UTF-8", sfAscii, u"가", u"EAB080"},
        {"CP949", sfAscii, u"가", u"B0A1"}, // lead byte first
        {"UTF-8", sfAscii, u"\t\xDC00\xDCFF", u"0900FF"},
        {"CP949", sfAscii, u"\xD83D\xDC08", u"3F"},
        {"UTF-8", sfHex, u"", u""},
        {"UTF-8", sfAscii, u"", u""},
    };
    for (const auto &c : cases) {
        const SendFormat to = c.from == sfHex ? sfAscii : sfHex;
        const QString converted = ConvertSendText(textOf(c.text), c.from, to, CodePage(c.charset));
        EXPECT_EQ(converted, textOf(c.converted)) << c.charset << ": " << units(converted);
    }
}

TEST(ConvertSendText, SameFormatLeavesTheTextAlone)
{
    const CodePage cp("UTF-8");
    // The same format on both sides must return the text untouched, even where it does not fit
    // that format. A pass through bytes would drop the letters of "xyz G" in hex and turn the lone
    // U+D800 into '?' in ASCII.
    for (const SendFormat format : {sfHex, sfAscii}) {
        for (const std::u16string_view text : {u"", u"xyz G", u"4 1", u"\xDC00\xD800"})
            EXPECT_EQ(ConvertSendText(textOf(text), format, format, cp), textOf(text));
    }
}

TEST(ConvertSendText, ThereAndBack)
{
    // Hex text comes back in normal form: upper case, no blanks, and an odd last digit completed
    // with 0, so "313" returns as "3130". ASCII text must come back unit for unit, including outer
    // blanks and escapes.
    const struct {
        SendFormat from;
        std::u16string_view text;
        std::u16string_view back;
    } cases[] = {
        {sfHex, u"4 1 4 2", u"4142"},
        {sfHex, u"313", u"3130"},
        {sfHex, u"410042", u"410042"},
        {sfHex, u"ff fe 00 0a", u"FFFE000A"},
        {sfAscii, u"Hello 가", u"Hello 가"},
        {sfAscii, u" \xDC00\xDCFF ", u" \xDC00\xDCFF "},
    };
    for (const char *charset : {"UTF-8", "CP949"}) {
        const CodePage cp(charset);
        for (const auto &c : cases) {
            const SendFormat to = c.from == sfHex ? sfAscii : sfHex;
            const QString back = ConvertSendText(ConvertSendText(textOf(c.text), c.from, to, cp), to, c.from, cp);
            EXPECT_EQ(back, textOf(c.back)) << charset << ": " << units(back);
        }
    }
}

// A fixture of its own, so the charsets for this test are chosen separately from those of
// CodePageRoundTrip.
class EveryByte : public testing::TestWithParam<const char *> {};

TEST_P(EveryByte, SurvivesBothConversions)
{
    const CodePage cp(GetParam());
    for (int b = 0; b < 256; ++b) {
        const QByteArray one(1, static_cast<char>(b));
        const QString hex = QString::fromLatin1(BytesToHexText(one));
        // In UTF-8 the byte FF travels as "FF", then U+DCFF, then FF again.
        const QString ascii = ConvertSendText(hex, sfHex, sfAscii, cp);
        EXPECT_EQ(SendTextToBytes(ascii, sfAscii, cp), one) << "byte " << b;
        EXPECT_EQ(ConvertSendText(ascii, sfAscii, sfHex, cp), hex) << "byte " << b;
        // Converted text must also pass the input filter in full; otherwise a line could be
        // shortened merely by switching its format.
        EXPECT_EQ(AcceptedSendTextLength(ascii, sfAscii, cp), ascii.size()) << "byte " << b;
        EXPECT_EQ(AcceptedSendTextLength(hex, sfHex, cp), 2) << "byte " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Charsets, EveryByte, testing::Values("UTF-8", "CP949"));

TEST(ConvertSendText, LongestLinesConvertWholeBothWays)
{
    // The generator lives outside the loop, so each charset is tested with different random bytes.
    std::mt19937 rng(65536);
    for (const char *charset : {"UTF-8", "CP949"}) {
        const CodePage cp(charset);
        // Random bytes: controls, invalid sequences, double-byte characters and all.
        const QString hex = QString::fromLatin1(BytesToHexText(randomBytes(rng, kSendLineMaxBytes)));
        // Ties the two limits together: two digits per byte, so the longest ASCII line in bytes
        // exactly fills the longest hex line.
        ASSERT_EQ(hex.size(), kSendLineMaxLength);
        ASSERT_EQ(AcceptedSendTextLength(hex, sfHex, cp), hex.size());
        const QString ascii = ConvertSendText(hex, sfHex, sfAscii, cp);
        EXPECT_EQ(AcceptedSendTextLength(ascii, sfAscii, cp), ascii.size()) << charset;
        EXPECT_EQ(ConvertSendText(ascii, sfAscii, sfHex, cp), hex) << charset;
    }
    // Each line fills the byte limit exactly: 10922 * 3 + 2, 16384 * 2 and 32768 * 1 are all
    // 32768. Their hex forms must therefore have the full 65536 digits.
    const struct {
        const char *charset;
        QString text;
    } asciiLines[] = {
        {"UTF-8", textOf(u"가").repeated(10922) + textOf(u"ab")},
        {"CP949", textOf(u"가").repeated(16384)},
        {"CP949", QString(kSendLineMaxBytes, u'~')},
    };
    for (const auto &line : asciiLines) {
        const CodePage cp(line.charset);
        ASSERT_EQ(AcceptedSendTextLength(line.text, sfAscii, cp), line.text.size());
        const QString hex = ConvertSendText(line.text, sfAscii, sfHex, cp);
        EXPECT_EQ(hex.size(), kSendLineMaxLength) << line.charset;
        EXPECT_EQ(AcceptedSendTextLength(hex, sfHex, cp), hex.size()) << line.charset;
        // The exact text can be expected back because each charset has all the characters of its
        // line.
        EXPECT_EQ(ConvertSendText(hex, sfHex, sfAscii, cp), line.text) << line.charset;
    }
}

TEST(SendTextToBytes, GivesEveryByteTheLineStandsFor)
{
    // In hex format an escape counts as the byte it stands for: U+DC31 is the digit '1', so "4"
    // followed by it gives 41. In ASCII format outer blanks are sent as they are; removing them is
    // left to TrimSendText.
    const struct {
        const char *charset;
        SendFormat format;
        std::u16string_view text;
        std::string_view bytes;
    } cases[] = {
        {"UTF-8", sfHex, u" 41 42 ", "\x41\x42"},
        {"UTF-8", sfHex, u"00", std::string_view("\0", 1)},
        {"UTF-8", sfHex, u"41 00 42", std::string_view("\x41\0\x42", 3)},
        {"UTF-8", sfHex, u"   ", ""},
        {"UTF-8", sfHex, u"4\xDC31", "\x41"},
        {"UTF-8", sfAscii, u" Hello ", " Hello "},
        {"UTF-8", sfAscii, u"A\xDC00" "B", std::string_view("A\0B", 3)},
        {"UTF-8", sfAscii, u"가", "\xEA\xB0\x80"},
        {"CP949", sfAscii, u"가", "\xB0\xA1"},
        {"UTF-8", sfAscii, u"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SendTextToBytes(textOf(c.text), c.format, CodePage(c.charset)), bytesOf(c.bytes)) << c.charset;

    // A longer line: 2048 digits pair up to 1024 bytes of 0x77.
    const QByteArray big = SendTextToBytes(QString(2048, u'7'), sfHex, CodePage("UTF-8"));
    EXPECT_EQ(big, QByteArray(1024, '\x77'));
}

TEST(TrimSendText, RemovesLowBytesAtBothEndsOnly)
{
    // A unit is trimmed if its code, or the byte it escapes, is 0x20 or lower, so U+DC20 goes and
    // U+DC21 stays. At the end of a text, a unit that looks like an escape has to be judged with
    // the one before it. In DC05 D83D DC08 DC05 the last DC05 is an escape and goes, while DC08
    // completes a pair after D83D and stops the trimming.
    const struct {
        std::u16string_view text;
        std::u16string_view trimmed;
    } cases[] = {
        {u"", u""},
        {u"   ", u""},
        {u" \t\r\n\x01", u""},
        {u" 41 42 ", u"41 42"},
        {u"\t\r\nHello\x01 ", u"Hello"},
        {u"a \t b", u"a \t b"},
        {u"\xDC00\xDC20x\xDC0A\xDC20", u"x"},
        {u"\xDC21x\xDC21", u"\xDC21x\xDC21"},
        {u"\xDC80x\xDCFF", u"\xDC80x\xDCFF"}, // bytes 0x80-0xFF stay
        {u"\x00A0x\x3000", u"\x00A0x\x3000"},  // only codes 0x20 and lower count
        {u"\x7F" "x", u"\x7F" "x"},
        {u" 가 ", u"가"},
        // U+1F400 and U+1F408 end in the low surrogates DC00 and DC08: not escapes.
        {u"\xD83D\xDC00", u"\xD83D\xDC00"},
        {u" \xD83D\xDC08 ", u"\xD83D\xDC08"},
        {u"\xDC05\xD83D\xDC08\xDC05", u"\xD83D\xDC08"},
    };
    for (const auto &c : cases) {
        const QString trimmed = TrimSendText(textOf(c.text));
        EXPECT_EQ(trimmed, textOf(c.trimmed)) << units(trimmed);
    }
}
