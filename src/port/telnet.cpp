/*
 * Builds the telnet commands sent to a serial port server and separates the server's commands from
 * the user's bytes. The decoder is a state machine fed one byte at a time; its state and
 * half-built command outlive a call, so one decoder must see a connection's bytes in order.
 */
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

// Works in place: `kept` never passes `i`, so no unread byte is overwritten. For 41 FF FF 42 FF FB
// 00 it leaves 41 FF 42, returns 3 and reports WILL 0.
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
                m_state = State::Data; // a command without an option: nothing for us
            }
            break;
        case State::Verb:
            m_command.option = byte;
            // A negotiation is complete with its option, while a subnegotiation goes on until IAC
            // SE.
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
            // A doubled IAC is a 0xFF of the value; anything else is taken as one too.
            if (m_command.value.size() < kLongestValue)
                m_command.value.append(char(byte));
            m_state = State::Sub;
            break;
        }
    }
    return kept;
}

} // namespace Telnet
