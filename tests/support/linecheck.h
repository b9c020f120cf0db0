#pragma once

// A property of decoded text shared by the tests and the fuzz targets.
#include "formats/byteclass.h"
#include "formats/codepage.h"

#include <QString>

// Every unit is printable, an escape, or half of a proper surrogate pair: what the
// code page's decoding promises a line will hold.
inline bool isWellFormedLine(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (ByteClass::isControl(u))
            return false;
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(u) && CodePage::escapedByte(QChar(u)) < 0) {
            return false;
        }
    }
    return true;
}
