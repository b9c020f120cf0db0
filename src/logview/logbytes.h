#pragma once

#include <QByteArray>
#include <QStringView>

#include <cstdint>

class CodePage;

// The received bytes behind part of a receive line: of the characters of `line` (as
// added) whose shown text lies in [shownFrom, shownTo) of the shown line, those that
// stand for received bytes, as the bytes they stand for. A mark is its byte, text is
// its bytes in `codePage`, a mark or character partly in the range counts whole. The
// fixed parts of the line give nothing, and so does any line that is no receive line
// made in `codePage` from exactly its counted bytes (a status line).
QByteArray LogReceivedBytes(QStringView line, std::int64_t shownFrom, std::int64_t shownTo,
                            const CodePage &codePage);
