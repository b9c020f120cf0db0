// The text unit: any bytes become a line that stands for exactly those bytes, and
// any text a user can enter settles after one trip through bytes.
#include "fuzzcheck.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    FuzzInput input;
    if (!splitInput(bytes, size, input))
        return 0;
    const CodePage &cp = fuzzCodePage(input.choice);

    // Bytes -> text -> bytes is the identity, and the text shows every byte.
    const QString text = cp.toText(input.data);
    FUZZ_CHECK(isWellFormedLine(text));
    FUZZ_CHECK(cp.toBytes(text) == input.data);
    // A cut between characters stands for a beginning of the bytes: no character's
    // bytes depend on what follows it.
    qsizetype cut = text.size() / 2;
    if (cut > 0 && text[cut - 1].isHighSurrogate())
        --cut;
    FUZZ_CHECK(input.data.startsWith(cp.toBytes(text.left(cut))));

    // Text -> bytes -> text: whatever was typed or pasted turns into the bytes that are
    // sent, and the line shown for those bytes stands for the same bytes.
    const QString typed = anyText(input.data);
    const QByteArray sent = cp.toBytes(typed);
    const QString shown = cp.toText(sent);
    FUZZ_CHECK(isWellFormedLine(shown));
    FUZZ_CHECK(cp.toBytes(shown) == sent);
    // Every character becomes at least one byte.
    FUZZ_CHECK(sent.size() >= typed.size() / 2);
    return 0;
}
