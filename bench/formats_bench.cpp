// Speed of the send-line formats on the longest line a send line accepts: each step
// runs once per keystroke or format switch and must stay well under a frame (16 ms).
#include "formats/codepage.h"
#include "formats/hexcodec.h"
#include "formats/sendtext.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

// Hex digits with blanks, the longest line, ending in a byte the filter refuses, so
// the filter walks every unit.
QString hexLineWithRefusedEnd()
{
    const QString line = QStringLiteral("4A b0 a1 ").repeated(kSendLineMaxLength / 9 + 1).left(kSendLineMaxLength - 1);
    return line + u'G';
}

// Digits only, the most bytes a hex line stands for; B0A1 is Hangul in CP949 and
// invalid in UTF-8, so every byte of it leaves the ASCII fast path.
QString hexLineOfDigits()
{
    return QStringLiteral("B0A14142").repeated(kSendLineMaxLength / 8);
}

// Hangul and ASCII past the byte cap, so the filter has to find where to cut.
QString asciiLineWithHangul(const CodePage &cp)
{
    const QString pattern = QString::fromUtf8("한글 text ");
    return pattern.repeated(kSendLineMaxBytes / cp.toBytes(pattern).size() + 1);
}

void FilterHex(benchmark::State &state, const char *charset)
{
    const CodePage cp(charset);
    const QString line = hexLineWithRefusedEnd();
    for (auto _ : state)
        benchmark::DoNotOptimize(AcceptedSendTextLength(line, sfHex, cp));
}

void FilterAsciiHangul(benchmark::State &state, const char *charset)
{
    const CodePage cp(charset);
    const QString line = asciiLineWithHangul(cp);
    for (auto _ : state)
        benchmark::DoNotOptimize(AcceptedSendTextLength(line, sfAscii, cp));
}

// Thai, which CP949 lacks: every character asks iconv and fails, one '?' byte each,
// so the most characters are looked at before the cap.
void FilterAsciiUnencodable(benchmark::State &state, const char *charset)
{
    const CodePage cp(charset);
    const QString line(kSendLineMaxLength, QChar(u'\x0E01'));
    for (auto _ : state)
        benchmark::DoNotOptimize(AcceptedSendTextLength(line, sfAscii, cp));
}

void ConvertHexToAscii(benchmark::State &state, const char *charset)
{
    const CodePage cp(charset);
    const QString line = hexLineOfDigits();
    for (auto _ : state)
        benchmark::DoNotOptimize(ConvertSendText(line, sfHex, sfAscii, cp));
}

void ConvertAsciiHangulToHex(benchmark::State &state, const char *charset)
{
    const CodePage cp(charset);
    QString line = asciiLineWithHangul(cp);
    line.truncate(AcceptedSendTextLength(line, sfAscii, cp));
    for (auto _ : state)
        benchmark::DoNotOptimize(ConvertSendText(line, sfAscii, sfHex, cp));
}

void HexToBytes(benchmark::State &state)
{
    const QByteArray line = hexLineWithRefusedEnd().toLatin1();
    for (auto _ : state)
        benchmark::DoNotOptimize(HexTextToBytes(line));
}

} // namespace

BENCHMARK_CAPTURE(FilterHex, utf8, "UTF-8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FilterAsciiHangul, utf8, "UTF-8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FilterAsciiHangul, cp949, "CP949")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FilterAsciiUnencodable, cp949, "CP949")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertHexToAscii, utf8, "UTF-8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertHexToAscii, cp949, "CP949")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertAsciiHangulToHex, utf8, "UTF-8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertAsciiHangulToHex, cp949, "CP949")->Unit(benchmark::kMillisecond);
BENCHMARK(HexToBytes)->Unit(benchmark::kMillisecond);
