#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <vector>

// The telnet layer of a connection to a serial port server (RFC 854, RFC 2217): the
// user's bytes with every 0xFF doubled, and commands and subnegotiations between
// them, all behind IAC (0xFF).
namespace Telnet {

inline constexpr std::uint8_t kIac = 0xFF;
inline constexpr std::uint8_t kDont = 0xFE;
inline constexpr std::uint8_t kDo = 0xFD;
inline constexpr std::uint8_t kWont = 0xFC;
inline constexpr std::uint8_t kWill = 0xFB;
inline constexpr std::uint8_t kSb = 0xFA;
inline constexpr std::uint8_t kSe = 0xF0;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

// The client's requests of the COM-PORT-OPTION; the server answers each with the
// request's number plus kAnswer and the value it has now.
enum class ComPort : std::uint8_t {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
inline constexpr std::uint8_t kAnswer = 100;

// IAC verb option.
QByteArray Negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB COM-PORT-OPTION request value IAC SE, with 0xFF doubled in the value.
QByteArray ComPortRequest(ComPort request, QByteArrayView value);

// A command the server sent: a negotiation (verb WILL, WONT, DO or DONT, and its
// option) or a subnegotiation (verb SB, its option and what came before IAC SE).
struct Command {
    std::uint8_t verb;
    std::uint8_t option;
    QByteArray value;
};

// Takes the server's bytes apart as they come, in pieces of any size: a command may
// be split anywhere between two reads.
class Decoder {
public:
    // Moves the user's bytes among `bytes` to its front, in order, and returns how
    // many there are; the commands completed go to `commands`, when given.
    qsizetype decode(char *bytes, qsizetype size, std::vector<Command> *commands);

private:
    enum class State { Data, Iac, Verb, Sub, SubIac };
    State m_state = State::Data;
    Command m_command{};
};

// Both sides' state of every option, as RFC 1143 keeps it. The client wants BINARY
// and SUPPRESS-GO-AHEAD both ways and the COM-PORT-OPTION on its side, asks for them
// once at the start and never changes its mind, so the queue bits of RFC 1143 are
// not needed. Every offer of anything else is refused, once per offer; a refusal that
// only confirms the state is not answered, so no exchange can loop.
class Options {
public:
    // Marks what the client asks for as asked and returns the requests.
    QByteArray start();
    // Takes the server's WILL, WONT, DO or DONT and returns the answer, or nothing.
    QByteArray take(std::uint8_t verb, std::uint8_t option);
    // The client's side of `option` (DO/DONT) and the server's (WILL/WONT): agreed;
    // asked and not answered yet.
    bool ours(std::uint8_t option) const { return m_us[option] == Q::Yes; }
    bool theirs(std::uint8_t option) const { return m_him[option] == Q::Yes; }
    bool oursAsked(std::uint8_t option) const { return m_us[option] == Q::WantYes; }
    // BINARY was refused or withdrawn, either way.
    bool binaryRefused() const { return m_binaryRefused; }

private:
    // No WANTNO: this client never withdraws what it asked for.
    enum class Q : std::uint8_t { No, Yes, WantYes };
    QByteArray takeSide(std::array<Q, 256> &side, bool wanted, bool enable, std::uint8_t yes, std::uint8_t no,
                        std::uint8_t option);
    std::array<Q, 256> m_us{};
    std::array<Q, 256> m_him{};
    bool m_binaryRefused = false;
};

} // namespace Telnet
