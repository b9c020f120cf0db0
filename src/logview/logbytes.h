#pragma once

#include "formats/loglines.h"

#include <QByteArray>
#include <QStringView>

#include <cstdint>

class CodePage;

// The received bytes behind part of a receive line: of the characters of the line's
// text whose shown text lies in [shownFrom, shownTo) of the shown line, those that
// stand for received bytes, as the bytes of the record they stand for. A mark is its
// byte, text is its bytes in `codePage` (the one the text was made in), a mark or
// character partly in the range counts whole. The fixed parts of the line give
// nothing, and so does a line that is no receive line (a status line).
QByteArray LogReceivedBytes(const LogRecord &line, std::int64_t shownFrom, std::int64_t shownTo,
                            const CodePage &codePage);
// The same of a line known only by its text (LogRecordOfText).
QByteArray LogReceivedBytes(QStringView line, std::int64_t shownFrom, std::int64_t shownTo,
                            const CodePage &codePage);
