#include "formats/codepage.h"

#include "formats/byteclass.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <strings.h>

#include <iconv.h>
#include <langinfo.h>

namespace {

// glibc's name for UCS-4 in host byte order: one code point per wchar_t.
constexpr char kUcs4[] = "WCHAR_T";
static_assert(sizeof(wchar_t) == 4, "WCHAR_T must hold a whole code point");

// Room for the bytes of one character in any character set iconv knows.
constexpr int kMaxCharBytes = 16;

// Characters that a line shows as themselves; the rest are escaped byte by byte.
bool isPrintable(char32_t c)
{
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    return !ByteClass::isControl(c) && !surrogate && c <= 0x10FFFF;
}

// Owns one iconv descriptor.
class Converter {
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from))
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("Unknown character set: ") + (std::strcmp(to, kUcs4) == 0 ? from : to));
    }
    ~Converter() { iconv_close(m_cd); }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // Converts from the initial shift state, as much as fits in `out`. Returns the
    // input bytes consumed and the output bytes made; `ok` is false on any error other
    // than running out of output room, or when a conversion was not reversible.
    struct Result {
        size_t consumed;
        size_t made;
        bool ok;
    };
    Result convert(const char *in, size_t inSize, char *out, size_t outSize)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char *inPtr = const_cast<char *>(in);
        char *outPtr = out;
        size_t inLeft = inSize;
        size_t outLeft = outSize;
        const size_t irreversible = iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
        const bool ok = irreversible == 0 || (irreversible == static_cast<size_t>(-1) && errno == E2BIG);
        return {inSize - inLeft, outSize - outLeft, ok};
    }

private:
    iconv_t m_cd;
};

} // namespace

// Both directions, one character at a time, so that every byte can be accounted for.
// Not for use from two threads at once: the descriptors carry conversion state.
struct CodePage::State {
    Converter decoder;
    Converter encoder;

    explicit State(const char *charset) : decoder(kUcs4, charset), encoder(charset, kUcs4)
    {
        // The fast paths and the send-line filter take printable ASCII as its own
        // bytes; true of every charset a Linux locale uses, checked here all the same.
        for (char32_t ascii = 0; ascii < 0x80; ++ascii) {
            if (!ByteClass::isPrintableAscii(ascii))
                continue;
            const char c = static_cast<char>(ascii);
            char32_t decoded = 0;
            if (decodeOne(&c, 1, decoded) != 1 || decoded != ascii)
                throw std::runtime_error(std::string("Character set is not ASCII-compatible: ") + charset);
        }
    }

    // Bytes the code page uses for `c`, or 0 when it has none.
    int encodeOne(char32_t c, char *out)
    {
        const wchar_t wide = static_cast<wchar_t>(c);
        const auto r = encoder.convert(reinterpret_cast<const char *>(&wide), sizeof wide, out, kMaxCharBytes);
        return r.ok && r.consumed == sizeof wide ? static_cast<int>(r.made) : 0;
    }

    // Length of the character that starts `in`, with its code point in `c`; 0 when the
    // bytes there are not a valid character or would not encode back to themselves
    // (a decode-only mapping would otherwise break the round trip).
    qsizetype decodeOne(const char *in, qsizetype size, char32_t &c)
    {
        wchar_t wide = 0;
        const auto r = decoder.convert(in, static_cast<size_t>(size), reinterpret_cast<char *>(&wide), sizeof wide);
        if (!r.ok || r.made != sizeof wide || r.consumed == 0 || r.consumed > kMaxCharBytes)
            return 0;
        c = static_cast<char32_t>(wide);
        char back[kMaxCharBytes];
        if (encodeOne(c, back) != static_cast<int>(r.consumed) || std::memcmp(back, in, r.consumed) != 0)
            return 0;
        return static_cast<qsizetype>(r.consumed);
    }
};

CodePage::CodePage(const char *charset) : d(std::make_unique<State>(charset))
{
    // Known by what it does, not by its name: "UTF-8", "utf8" and iconv's other
    // names for it all write these characters so.
    m_utf8 = toBytes(u"\u00E9\u4E00\U0001F600") == QByteArray("\xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80");
}

CodePage::~CodePage() = default;

const CodePage &CodePage::system()
{
    // A plain ASCII locale (the C locale) counts as UTF-8, and so does a charset iconv
    // cannot serve: falling back keeps the window usable rather than failing at start.
    static const std::unique_ptr<CodePage> page = [] {
        const char *charset = nl_langinfo(CODESET);
        const bool plainAscii = charset == nullptr || *charset == '\0' || strcasecmp(charset, "ANSI_X3.4-1968") == 0
            || strcasecmp(charset, "ASCII") == 0 || strcasecmp(charset, "US-ASCII") == 0;
        if (!plainAscii) {
            try {
                return std::make_unique<CodePage>(charset);
            } catch (const std::runtime_error &) {
            }
        }
        return std::make_unique<CodePage>("UTF-8");
    }();
    return *page;
}

int CodePage::escapedByte(QChar c)
{
    const char16_t u = c.unicode();
    return u >= kEscapeBase && u <= kEscapeBase + 0xFF ? u - kEscapeBase : -1;
}

QString CodePage::toText(QByteArrayView bytes) const
{
    return decode(bytes, nullptr);
}

QString CodePage::toText(QByteArrayView bytes, std::vector<std::uint8_t> &widths) const
{
    widths.clear();
    widths.reserve(size_t(bytes.size()));
    return decode(bytes, &widths);
}

QString CodePage::decode(QByteArrayView bytes, std::vector<std::uint8_t> *widths) const
{
    QString text;
    text.reserve(bytes.size());
    const char *data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (ByteClass::isPrintableAscii(b)) {
            text.append(QChar(b));
            if (widths)
                widths->push_back(1);
            ++i;
            continue;
        }
        // A control byte is escaped alone whatever the charset makes of it: either it
        // is a control character of one byte, or it does not decode on its own. Taken
        // here without asking iconv, as received text is full of CR and LF.
        if (ByteClass::isAsciiControl(b)) {
            text.append(QChar(static_cast<char16_t>(kEscapeBase + b)));
            if (widths)
                widths->push_back(1);
            ++i;
            continue;
        }
        char32_t c = 0;
        const qsizetype length = d->decodeOne(data + i, size - i, c);
        if (length > 0 && isPrintable(c)) {
            if (QChar::requiresSurrogates(c)) {
                text.append(QChar(QChar::highSurrogate(c)));
                text.append(QChar(QChar::lowSurrogate(c)));
            } else {
                text.append(QChar(static_cast<char16_t>(c)));
            }
            if (widths) {
                widths->push_back(std::uint8_t(length));
                if (QChar::requiresSurrogates(c))
                    widths->push_back(0);
            }
            i += length;
            continue;
        }
        // An invalid byte is escaped alone so that decoding picks up again right after
        // it; a valid control character is escaped whole.
        const qsizetype end = i + (length > 0 ? length : 1);
        for (; i < end; ++i) {
            text.append(QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(data[i]))));
            if (widths)
                widths->push_back(1);
        }
    }
    return text;
}

QByteArray CodePage::toBytes(QStringView text) const
{
    QByteArray bytes;
    bytes.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = text[i].unicode();
        if (ByteClass::isPrintableAscii(u)) {
            bytes.append(static_cast<char>(u));
            continue;
        }
        char32_t c = u;
        if (QChar::isHighSurrogate(u) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(u, text[i + 1].unicode());
            ++i;
        } else if (const int escaped = escapedByte(QChar(u)); escaped >= 0) {
            bytes.append(static_cast<char>(escaped));
            continue;
        } else if (QChar::isSurrogate(u)) {
            bytes.append('?');
            continue;
        }
        char encoded[kMaxCharBytes];
        const int length = d->encodeOne(c, encoded);
        if (length > 0)
            bytes.append(encoded, length);
        else
            bytes.append('?');
    }
    return bytes;
}
