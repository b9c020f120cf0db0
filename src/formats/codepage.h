#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

// The one place where send-line text turns into bytes and back.
//
// A text line is a byte string the user edits. Decoding is lossless: valid, printable
// characters of the code page become themselves; every other byte b (control bytes,
// bytes that are not valid in the code page) becomes the lone surrogate U+DC00+b,
// which no keyboard or input method produces. Encoding maps those back to b, so
// toBytes(toText(x)) == x for every byte string x.
//
// Keeps iconv conversion state: use one object from one thread at a time.
class CodePage {
public:
    // charset: an iconv name ("UTF-8", "CP949", ...). Throws std::runtime_error if iconv
    // does not know it, or if printable ASCII (0x20-0x7E) is not its own bytes in it.
    explicit CodePage(const char *charset);
    ~CodePage();
    CodePage(const CodePage &) = delete;
    CodePage &operator=(const CodePage &) = delete;

    // The character set of the user's locale (a plain ASCII locale counts as UTF-8).
    static const CodePage &system();

    // Whether this code page is UTF-8, under whichever name iconv was given it: the
    // receive framing keeps a character whole where it has to cut a long line.
    bool isUtf8() const { return m_utf8; }

    QByteArray toBytes(QStringView text) const;
    QString toText(QByteArrayView bytes) const;
    // The same text, and for each of its UTF-16 units how many of the bytes it
    // stands for, in order (a surrogate pair's second half: none): where each
    // character's bytes lie, without encoding the text again.
    QString toText(QByteArrayView bytes, std::vector<std::uint8_t> &widths) const;

    static constexpr char16_t kEscapeBase = 0xDC00;
    // The byte an escape character stands for, or -1 when `c` is not an escape.
    static int escapedByte(QChar c);

private:
    QString decode(QByteArrayView bytes, std::vector<std::uint8_t> *widths) const;

    struct State;
    std::unique_ptr<State> d;
    bool m_utf8 = false;
};
