#include "port/telnet.h"

namespace Telnet {

namespace {

// No value the client asks about is longer; a server that sends more is cut short
// rather than let grow.
constexpr qsizetype kLongestValue = 64;

} // namespace

QByteArray Negotiation(std::uint8_t verb, std::uint8_t option)
{
    // The length is given outright because an option may be 0 (kBinary), which would end a C
    // string.
    const char command[] = {char(kIac), char(verb), char(option)};
    return QByteArray(command, sizeof command);
}

QByteArray ComPortRequest(ComPort request, QByteArrayView value)
{
    const char start[] = {char(kIac), char(kSb), char(kComPortOption), char(request)};
    QByteArray out(start, sizeof start);
    for (char c : value) {
        out.append(c);
        if (std::uint8_t(c) == kIac)
            out.append(c);
    }
    out.append(char(kIac));
    out.append(char(kSe));
    return out;
}

qsizetype Decoder::decode(char *bytes, qsizetype size, std::vector<Command> *commands)
{
    qsizetype kept = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = std::uint8_t(bytes[i]);
        switch (m_state) {
        case State::Data:
            if (byte == kIac)
                m_state = State::Iac;
            else
                bytes[kept++] = char(byte);
            break;
        case State::Iac:
            if (byte == kIac) {
                bytes[kept++] = char(byte);
                m_state = State::Data;
            } else if (byte == kSb || (byte >= kWill && byte <= kDont)) {
                m_command = {byte, 0, {}};
                m_state = State::Verb;
            } else {
                // A command of two bytes (NOP, DM, GA, ... 240 to 249): nothing for us,
                // and the next byte is data again. Below 240 no command: the IAC
                // before it is dropped and the byte is kept, as a Synch's DM taken out
                // of the stream as urgent data leaves its IAC before the next byte.
                if (byte < kSe)
                    bytes[kept++] = char(byte);
                m_state = State::Data;
            }
            break;
        case State::Verb:
            m_command.option = byte;
            if (m_command.verb == kSb) {
                m_state = State::Sub;
                break;
            }
            if (commands)
                commands->push_back(m_command);
            m_state = State::Data;
            break;
        case State::Sub:
            if (byte == kIac)
                m_state = State::SubIac;
            else if (m_command.value.size() < kLongestValue)
                m_command.value.append(char(byte));
            break;
        case State::SubIac:
            if (byte == kSe) {
                if (commands)
                    commands->push_back(m_command);
                m_command.value.clear();
                m_state = State::Data;
                break;
            }
            if (byte == kIac) {
                if (m_command.value.size() < kLongestValue)
                    m_command.value.append(char(byte));
                m_state = State::Sub;
                break;
            }
            // IAC and anything else: the server left its subnegotiation unended. It
            // is dropped unreported, and the IAC and this byte are taken as they are
            // outside one, so that the command they begin is not lost.
            m_command.value.clear();
            m_state = State::Iac;
            --i;
            break;
        }
    }
    return kept;
}

QByteArray Options::start()
{
    m_us[kBinary] = m_him[kBinary] = Q::WantYes;
    m_us[kSuppressGoAhead] = m_him[kSuppressGoAhead] = Q::WantYes;
    m_us[kComPortOption] = Q::WantYes;
    return Negotiation(kWill, kBinary) + Negotiation(kDo, kBinary) + Negotiation(kWill, kSuppressGoAhead)
           + Negotiation(kDo, kSuppressGoAhead) + Negotiation(kWill, kComPortOption);
}

QByteArray Options::take(std::uint8_t verb, std::uint8_t option)
{
    QByteArray answer;
    const bool common = option == kBinary || option == kSuppressGoAhead;
    if (verb == kDo || verb == kDont)
        answer = takeSide(m_us, common || option == kComPortOption, verb == kDo, kWill, kWont, option);
    else if (verb == kWill || verb == kWont)
        answer = takeSide(m_him, common, verb == kWill, kDo, kDont, option);
    // Asked for both ways from the start, BINARY is off only when refused.
    if (option == kBinary && (m_us[kBinary] == Q::No || m_him[kBinary] == Q::No))
        m_binaryRefused = true;
    return answer;
}

// One side of an option: `enable` is the server's DO or WILL, `yes` and `no` the
// client's answers to it (WILL and WONT, or DO and DONT).
QByteArray Options::takeSide(std::array<Q, 256> &side, bool wanted, bool enable, std::uint8_t yes, std::uint8_t no,
                             std::uint8_t option)
{
    Q &q = side[option];
    switch (q) {
    case Q::No:
        if (!enable)
            return {};
        if (!wanted)
            return Negotiation(no, option);
        q = Q::Yes;
        return Negotiation(yes, option);
    case Q::Yes:
        if (enable)
            return {};
        q = Q::No;
        return Negotiation(no, option);
    case Q::WantYes:
        q = enable ? Q::Yes : Q::No;
        return {};
    }
    return {};
}

} // namespace Telnet
