#pragma once

#include "port/linesettings.h"
#include "port/portline.h"
#include "port/remoteaddress.h"
#include "port/telnet.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class LineKind;
class PortSource;

// Opens a TCP connection to `address` within NetworkLine::kConnectTime: the first of
// the addresses its name resolves to that takes it. Returns the connection,
// non-blocking, the caller's to close. Raises EComPort "Unable to open com port" when
// none is made, the address and the reason in the hint. `cancel`, when given, is a
// descriptor whose becoming readable ends the wait for an answer at once (ECANCELED):
// the name's resolving is not waited out that way. Waits first for the end of an
// earlier connection to the same address (AwaitEndedConnections).
int ConnectTo(const RemoteAddress &address, int cancel = -1);

// A port on another machine: a TCP connection to a server of serial ports. Over
// rfc2217:// the telnet layer carries the line settings, and the user's bytes with
// 0xFF doubled; over socket:// the bytes go as they are and nothing else.
class NetworkLine final : public PortLine {
public:
    // Connects and, over rfc2217://, negotiates the COM-PORT-OPTION and sets the line
    // as `settings` asks, checking each value the server answers. Raises EComPort:
    // "Unable to open com port" when no connection is made (the address and the
    // reason in the hint), "SetCommState function failed" when the server refuses a
    // setting or does not answer for it (the setting named in the hint).
    NetworkLine(const RemoteAddress &address, const LineSettings &settings);
    // The same over `connected`, a connection ConnectTo made to `address`, which it
    // takes over: closed with it, or at once when this raises.
    NetworkLine(const RemoteAddress &address, const LineSettings &settings, int connected);
    ~NetworkLine() override; // ends the connection without waiting for the server (EndConnection)
    NetworkLine(const NetworkLine &) = delete;
    NetworkLine &operator=(const NetworkLine &) = delete;

    // The connection, non-blocking: what writes wait on with poll.
    int fd() const override { return m_fd; }
    // What the reader reads: the user's bytes off the connection, beginning with any
    // that came during the negotiation. Once.
    std::unique_ptr<PortSource> source() override;

    // A new write begins, or the last one ended: whatever it left owing is no longer
    // its.
    void beginWrite() noexcept override { m_owed = false; }
    // Writes what the connection takes now from `data`, the rest of the write under
    // way, and returns how many of its bytes went out whole; 0 when it takes nothing.
    // Raises "WriteFile function failed" on a failure that waiting would not mend.
    qsizetype writeSome(QByteArrayView data) override;
    // Asks the server to drop what waits in its port both ways, without waiting.
    void purge() noexcept override;

    // The server's commands after the negotiation are the reader's: its answers to
    // them go out from the owner's thread, between two whole bytes of a write.
    // eventFd() is readable when there is something for service() to do: answers to
    // send, or the server holding the sends back (FLOWCONTROL-SUSPEND) or letting
    // them go again. service() sends what the connection takes now; never raises (a
    // broken connection is the reader's to report).
    int eventFd() const override;
    void service() noexcept override;
    // The server holds the sends back: writeSome takes nothing until it lets go.
    bool suspended() const override;
    // Answers or the half of a doubled byte wait for room on the connection.
    bool owes() const override;

    // What the user should know of a connection that works all the same (a server
    // that does not answer for the modem lines), or empty.
    QString notice() const override { return m_notice; }

    // How long the server has to answer, for the connection and for each exchange of
    // the negotiation.
    static constexpr std::chrono::milliseconds kConnectTime{5000};
    static constexpr std::chrono::milliseconds kAnswerTime{3000};
    // How long the modem lines have for their answers once the line settings have
    // theirs: a server on a line without them (a pseudo-terminal) does not answer.
    static constexpr std::chrono::milliseconds kModemLineTime{1000};
    // What the negotiation keeps, at most: the user's bytes that come before it ends,
    // and the commands of one exchange; the commands' bytes, in all, are held to
    // kEarlyBytes too. A server that sends more fails the Connect.
    static constexpr qsizetype kEarlyBytes = 1024 * 1024;
    static constexpr std::size_t kExchangeCommands = 4096;
    // SET-MODEMSTATE-MASK's value: the modem line changes the server tells of.
    static constexpr std::uint8_t kModemStateMask = 0;

    struct Control; // shared with the reader

private:
    void negotiate(const LineSettings &settings);
    // Sends all of `bytes` within kAnswerTime, or raises with `step`.
    void sendAll(const QByteArray &bytes, const char *step);
    // Waits until `until` for more of the server's bytes and takes them apart: the
    // user's bytes are kept for the reader, negotiations answered, subnegotiations
    // handed to `subnegotiation`; `commands` counts them against kExchangeCommands.
    // False when the time is up.
    template <typename Subnegotiation>
    bool receive(std::chrono::steady_clock::time_point until, std::size_t &commands, Subnegotiation subnegotiation);
    // The server ended the connection (`code`) during the negotiation: raises, with
    // its own words for why when it gave them.
    [[noreturn]] void closed(int code);
    // Sends the answers that wait, from the start of one; false while some still wait.
    bool sendAnswers();
    // Sends what the connection takes now, of `size` bytes at `bytes`; 0 when it takes none.
    qsizetype sendNow(const char *bytes, qsizetype size);

    int m_fd = -1;
    bool m_telnet = false;
    QString m_where; // "HOST:PORT", for the hints
    Telnet::Decoder m_decoder;
    Telnet::Options m_options;
    std::shared_ptr<Control> m_control;
    QByteArray m_answersOut; // answers taken from m_control, to go before any user byte
    QByteArray m_early; // the user's bytes that came during the negotiation
    qsizetype m_commandBytes = 0; // and the bytes of the commands around them
    // A doubled 0xFF of which only the first half went out: the other half goes
    // before anything else. `m_owed`: its byte was not counted as written yet.
    bool m_halfIac = false;
    bool m_owed = false;
    QByteArray m_wire; // a piece of a write, doubled
    static constexpr qsizetype kWirePiece = 64 * 1024;
    QStringList m_notices;
    QString m_notice;
};

// Ports on other machines, named by URL (RemoteAddress): reached over TCP, at once by
// open, or away from the calling thread by beginOpen's ConnectAttempt. No lock file:
// the server guards its port.
const LineKind &NetworkLines();
