#pragma once

// What every fuzz target shares: how a broken property ends the run, and how the raw
// input becomes the text a user could have put into a send line.
#include "formats/codepage.h"
#include "support/linecheck.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken property ends the run the way a crash does, so that libFuzzer keeps the
// input as a finding and the corpus replay fails.
[[noreturn]] inline void propertyFailed(const char *property, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, property);
    std::abort();
}

#define FUZZ_CHECK(property) ((property) ? void(0) : propertyFailed(#property, __FILE__, __LINE__))

// The input's first byte chooses among a target's variants; the rest is the data.
struct FuzzInput {
    unsigned choice;
    QByteArrayView data;
};

inline bool splitInput(const std::uint8_t *bytes, std::size_t size, FuzzInput &input)
{
    if (size == 0)
        return false;
    input.choice = bytes[0];
    input.data = QByteArrayView(reinterpret_cast<const char *>(bytes) + 1, qsizetype(size - 1));
    return true;
}

// Locale character sets the send lines must serve. UTF-8 and CP949 are the ones the
// window is used with; GB18030 has four-byte characters and BIG5-HKSCS characters
// that decode to two code points, both hard cases for a lossless byte-to-text map.
inline const CodePage &fuzzCodePage(unsigned choice)
{
    static const CodePage utf8("UTF-8");
    static const CodePage cp949("CP949");
    static const CodePage gb18030("GB18030");
    static const CodePage big5hkscs("BIG5-HKSCS");
    static const CodePage *const pages[] = {&utf8, &cp949, &gb18030, &big5hkscs};
    return *pages[choice % 4];
}

// Any UTF-16 text at all, lone surrogates, escapes and control characters included:
// what a paste or an input method may put into a line. Byte pairs, low byte first.
inline QString anyText(QByteArrayView data)
{
    QString text(data.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(std::uint8_t(data[2 * i]) | std::uint8_t(data[2 * i + 1]) << 8));
    return text;
}
