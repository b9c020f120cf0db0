#include "port/networkline.h"

#include "port/comportanswers.h"
#include "port/connectattempt.h"
#include "port/connectionend.h"
#include "port/linedevice.h"

#include "port/porterror.h"
#include "port/portreader.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Telnet;
using Clock = std::chrono::steady_clock;

namespace {

int msUntil(Clock::time_point until)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return int(std::clamp<std::chrono::milliseconds::rep>(left, 0, 60000));
}

// Waits for `events` on `fd` until `until`: false when the time is up. Raises
// ECANCELED when `cancel` (poll passes over -1) becomes readable first.
bool waitFor(int fd, short events, Clock::time_point until, int cancel = -1)
{
    for (;;) {
        // By the clock: poll with no time left still says yes while bytes wait, and a
        // server that keeps sending would never let the wait end.
        if (Clock::now() >= until)
            return false;
        pollfd state[2] = {{fd, events, 0}, {cancel, POLLIN, 0}};
        const int ready = ::poll(state, 2, msUntil(until));
        if (ready > 0 && state[1].revents != 0)
            throw EComPort(PortStep::kOpen, ECANCELED);
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            throw EComPort(PortStep::kOpen, errno);
    }
}

QString addressText(const sockaddr *address, socklen_t size)
{
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (::getnameinfo(address, size, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    const QString name = QString::fromLatin1(host);
    return QStringLiteral("%1:%2").arg(name.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(name) : name,
                                       QString::fromLatin1(port));
}

} // namespace

// What the reader hands the owner of the server's commands after the negotiation.
struct NetworkLine::Control {
    // Answers beyond this wait for a server that sends commands and reads none of
    // what comes back: further ones are dropped.
    static constexpr qsizetype kMostAnswers = 4096;

    Control() : event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Control() { ::close(event); }
    void signal() noexcept
    {
        const std::uint64_t one = 1;
        (void)!::write(event, &one, sizeof one);
    }

    const int event;
    std::mutex mutex;
    QByteArray answers;
    bool suspended = false;
};

namespace {

// The connection's bytes for the reader, with the telnet layer taken off over
// rfc2217://. Reads share the connection with the owner's writes; a read waits in
// poll, beside an event the owner's wake() sets. The server's commands go on being
// answered here, as Telnet::Options has it, through `control`.
class Connection final : public PortSource {
public:
    struct Telnet {
        Decoder decoder;
        Options options;
        std::shared_ptr<NetworkLine::Control> control;
    };
    Connection(int fd, int wake, std::optional<Telnet> telnet, QByteArray early)
        : m_fd(fd), m_wake(wake), m_telnet(std::move(telnet)), m_early(std::move(early))
    {
    }
    ~Connection() override { ::close(m_wake); }

    qsizetype read(char *buffer, qsizetype size, PortReader::Failure &failure) override
    {
        const qsizetype n = readSome(buffer, size, failure);
        // A server gone cannot let the sends go any more: one it held fails as on any
        // broken connection, not waits for ever.
        if (n < 0 && m_telnet)
            letGo();
        return n;
    }

    void wake() noexcept override
    {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }

private:
    qsizetype readSome(char *buffer, qsizetype size, PortReader::Failure &failure)
    {
        if (m_refused) {
            failure = {PortReader::Failure::Step::CountQuery, EPROTO};
            return -1;
        }
        if (!m_early.isEmpty()) {
            const qsizetype n = std::min(size, m_early.size());
            std::memcpy(buffer, m_early.constData(), size_t(n));
            m_early.remove(0, n);
            return n;
        }
        for (;;) {
            pollfd ready[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                failure = {PortReader::Failure::Step::CountQuery, errno};
                return -1;
            }
            if (ready[1].revents != 0)
                return 0;
            ssize_t n = ::recv(m_fd, buffer, size_t(size), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // A connection the server ends is lost as a vanished device is, with
            // the number a connection that breaks says.
            if (n <= 0) {
                failure = {PortReader::Failure::Step::CountQuery, n < 0 ? errno : ECONNRESET};
                return -1;
            }
            if (m_telnet) {
                m_commands.clear();
                n = m_telnet->decoder.decode(buffer, n, &m_commands);
                // Once BINARY is refused the bytes would change on the way: the
                // connection ends as one that fails, after the bytes before.
                m_refused = !follow();
                if (m_refused && n == 0) {
                    failure = {PortReader::Failure::Step::CountQuery, EPROTO};
                    return -1;
                }
            }
            if (n > 0)
                return n;
        }
    }

    void letGo()
    {
        NetworkLine::Control &control = *m_telnet->control;
        {
            const std::lock_guard lock(control.mutex);
            if (!std::exchange(control.suspended, false))
                return;
        }
        control.signal();
    }

    // Answers the commands just read and follows the server's hold on the sends;
    // false once BINARY is refused.
    bool follow()
    {
        QByteArray answers;
        std::optional<bool> suspended;
        for (const Command &c : m_commands) {
            if (c.verb != kSb) {
                answers += m_telnet->options.take(c.verb, c.option);
            } else if (c.option == kComPortOption && !c.value.isEmpty()) {
                const auto command = std::uint8_t(c.value.front());
                if (command == std::uint8_t(ComPort::FlowControlSuspend) + kAnswer)
                    suspended = true;
                else if (command == std::uint8_t(ComPort::FlowControlResume) + kAnswer)
                    suspended = false;
            }
        }
        if (!answers.isEmpty() || suspended) {
            NetworkLine::Control &control = *m_telnet->control;
            {
                const std::lock_guard lock(control.mutex);
                if (control.answers.size() + answers.size() <= NetworkLine::Control::kMostAnswers)
                    control.answers += answers;
                if (suspended)
                    control.suspended = *suspended;
            }
            control.signal();
        }
        return !m_telnet->options.binaryRefused();
    }

    const int m_fd;
    const int m_wake;
    std::optional<Telnet> m_telnet;
    QByteArray m_early;
    std::vector<Command> m_commands;
    bool m_refused = false;
};

} // namespace

NetworkLine::NetworkLine(const RemoteAddress &address, const LineSettings &settings)
    : NetworkLine(address, settings, ConnectTo(address))
{
}

NetworkLine::NetworkLine(const RemoteAddress &address, const LineSettings &settings, int connected)
    : m_fd(connected), m_telnet(address.kind == RemoteAddress::Kind::Rfc2217), m_where(address.hostAndPort())
{
    try {
        m_control = std::make_shared<Control>();
        if (m_control->event < 0)
            throw EComPort(PortStep::kOpen, errno);
        if (m_telnet)
            negotiate(settings);
    } catch (...) {
        EndConnection(m_fd, m_where);
        throw;
    }
}

NetworkLine::~NetworkLine()
{
    EndConnection(m_fd, m_where);
}

int ConnectTo(const RemoteAddress &address, int cancel)
{
    // The server may not take this connection until it has seen the end of the last.
    if (!AwaitEndedConnections(address.hostAndPort(), cancel))
        throw EComPort(PortStep::kOpen, ECANCELED);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const QByteArray port = QByteArray::number(address.port);
    if (const int failed = ::getaddrinfo(address.host.constData(), port.constData(), &hints, &found); failed != 0) {
        // The resolver's own failures have no errno: a name it does not know is no
        // address, as a device path that leads nowhere is no device.
        const int code = failed == EAI_SYSTEM ? errno : failed == EAI_AGAIN ? EAGAIN : ENXIO;
        throw EComPort(PortStep::kOpen, code,
                       QStringLiteral("the name '%1' does not resolve: %2")
                           .arg(QString::fromLatin1(address.host), QString::fromLocal8Bit(::gai_strerror(failed))));
    }
    const auto freeFound = [found] { ::freeaddrinfo(found); };
    int connected = -1;
    int code = 0;
    QString tried;
    const Clock::time_point until = Clock::now() + NetworkLine::kConnectTime;
    for (const addrinfo *a = found; a && connected < 0; a = a->ai_next) {
        tried = addressText(a->ai_addr, a->ai_addrlen);
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            code = errno;
            continue;
        }
        code = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (code == EINPROGRESS) {
            socklen_t size = sizeof code;
            try {
                code = waitFor(fd, POLLOUT, until, cancel) ? 0 : ETIMEDOUT;
            } catch (...) {
                ::close(fd);
                freeFound();
                throw;
            }
            if (code == 0)
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size);
        }
        if (code != 0) {
            ::close(fd);
            continue;
        }
        // A terminal sends a keystroke's bytes at once, not when more have come.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        connected = fd;
    }
    freeFound();
    if (connected >= 0)
        return connected;
    const QString where = address.hostAndPort();
    const QString at = tried.isEmpty() || tried == where ? where : QStringLiteral("%1 (%2)").arg(where, tried);
    throw EComPort(PortStep::kOpen, code,
                   code == ECONNREFUSED ? QStringLiteral("nothing listens at %1").arg(at)
                                        : QStringLiteral("no connection to %1: %2").arg(at, QString::fromLocal8Bit(std::strerror(code))));
}

void NetworkLine::sendAll(const QByteArray &bytes, const char *step)
{
    const Clock::time_point until = Clock::now() + kAnswerTime;
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
            closed(ECONNRESET); // as a read finds it, whichever comes first
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw EComPort(step, errno, QStringLiteral("the connection to %1 broke").arg(m_where));
        } else if (!waitFor(m_fd, POLLOUT, until)) {
            throw EComPort(step, ETIMEDOUT, QStringLiteral("the server at %1 takes nothing").arg(m_where));
        }
    }
}

namespace {

QByteArray oneByte(int value)
{
    return QByteArray(1, char(value));
}

// What a server that ends the connection at once said before, if it said why: a
// line of text about its port being in use (ser2net: "Port already in use").
QString closingWords(const QByteArray &early)
{
    const qsizetype at = early.toLower().indexOf("in use");
    if (at < 0)
        return {};
    const qsizetype start = early.lastIndexOf('\n', at) + 1;
    qsizetype end = early.indexOf('\n', at);
    if (end < 0)
        end = early.size();
    return QString::fromLatin1(early.sliced(start, end - start)).trimmed();
}

} // namespace

void NetworkLine::closed(int code)
{
    // What it said before it went may still wait to be read.
    char buffer[4096];
    for (ssize_t n; m_early.size() < kEarlyBytes && (n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        m_early.append(buffer, m_decoder.decode(buffer, n, nullptr));
    const QString words = closingWords(m_early);
    throw EComPort(PortStep::kOpen, code,
                   words.isEmpty() ? QStringLiteral("the server at %1 closed the connection during the negotiation").arg(m_where)
                                   : QStringLiteral("the server at %1 closed the connection: \"%2\"").arg(m_where, words));
}

template <typename Subnegotiation>
bool NetworkLine::receive(Clock::time_point until, std::size_t &commands, Subnegotiation subnegotiation)
{
    if (!waitFor(m_fd, POLLIN, until))
        return false;
    char buffer[4096];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n <= 0)
        closed(n < 0 ? errno : ECONNRESET);
    std::vector<Command> taken;
    const qsizetype kept = m_decoder.decode(buffer, n, &taken);
    m_early.append(buffer, kept);
    // A subnegotiation without end is no command yet, however long: its bytes count.
    m_commandBytes += n - kept;
    if (m_commandBytes > kEarlyBytes)
        throw EComPort(PortStep::kOpen, EMSGSIZE,
                       QStringLiteral("the server at %1 sent over %2 KiB of telnet commands before the line was set up")
                           .arg(m_where)
                           .arg(kEarlyBytes / 1024));
    if (m_early.size() > kEarlyBytes)
        throw EComPort(PortStep::kOpen, EMSGSIZE,
                       QStringLiteral("the server at %1 sent over %2 KiB of data before the line was set up")
                           .arg(m_where)
                           .arg(kEarlyBytes / 1024));
    commands += taken.size();
    if (commands > kExchangeCommands)
        throw EComPort(PortStep::kOpen, EPROTO,
                       QStringLiteral("the server at %1 sent over %2 telnet commands without the answers asked for")
                           .arg(m_where)
                           .arg(kExchangeCommands));
    QByteArray answers;
    for (const Command &c : taken) {
        if (c.verb != kSb)
            answers += m_options.take(c.verb, c.option);
        else if (c.option == kComPortOption && !c.value.isEmpty())
            subnegotiation(c.value);
    }
    if (m_options.binaryRefused())
        throw EComPort(PortStep::kOpen, EPROTO,
                       QStringLiteral("the server at %1 refuses binary transmission (RFC 856), which every byte of the line needs")
                           .arg(m_where));
    sendAll(answers, PortStep::kOpen);
    return true;
}

void NetworkLine::negotiate(const LineSettings &s)
{
    // Binary both ways (no byte is changed on the way) with no go-ahead, and the
    // COM-PORT-OPTION, which the server must agree to before anything is set.
    sendAll(m_options.start(), PortStep::kOpen);
    // The server's hold on the sends may come at any time.
    const auto held = [this](QByteArrayView value) {
        const auto command = std::uint8_t(value.front());
        if (command == std::uint8_t(ComPort::FlowControlSuspend) + kAnswer)
            m_control->suspended = true;
        else if (command == std::uint8_t(ComPort::FlowControlResume) + kAnswer)
            m_control->suspended = false;
    };
    std::size_t commands = 0;
    Clock::time_point until = Clock::now() + kAnswerTime;
    while (m_options.oursAsked(kComPortOption) && receive(until, commands, held)) {
    }
    if (!m_options.ours(kComPortOption))
        throw EComPort(PortStep::kLine, EOPNOTSUPP,
                       QStringLiteral("the server at %1 does not take line settings (RFC 2217): socket://%1 reaches it as "
                                      "a stream of bytes")
                           .arg(m_where));

    const auto word = [](std::uint32_t v) {
        const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, sizeof bytes);
    };
    const int flow = s.flow == LineSettings::Flow::None ? 1 : s.flow == LineSettings::Flow::Software ? 2 : 3;
    std::vector<ComPortAnswers::Ask> asks = {
        {ComPort::SetBaudRate, word(s.baudRate), LineField::Rate, {}},
        {ComPort::SetDataSize, oneByte(s.dataBits), LineField::DataBits, {}},
        {ComPort::SetParity, oneByte(int(s.parity) + 1), LineField::Parity, {}},
        {ComPort::SetStopSize, oneByte(s.stopBits), LineField::StopBits, {}},
        {ComPort::SetControl, oneByte(flow), LineField::Flow, {}},
        {ComPort::SetControl, oneByte(s.dtr ? 8 : 9), LineField::None, QStringLiteral("DTR")},
    };
    // With hardware flow control RTS is the server's to drive.
    if (s.flow != LineSettings::Flow::Hardware)
        asks.push_back({ComPort::SetControl, oneByte(s.rts ? 11 : 12), LineField::None, QStringLiteral("RTS")});
    QByteArray asked;
    for (const ComPortAnswers::Ask &a : asks)
        asked += ComPortRequest(a.request, a.value);
    // Notifications this client has no use for are turned off; their answers are
    // answers to nothing asked.
    asked += ComPortRequest(ComPort::SetLineStateMask, oneByte(0));
    asked += ComPortRequest(ComPort::SetModemStateMask, oneByte(kModemStateMask));
    sendAll(asked, PortStep::kLine);

    ComPortAnswers answers(std::move(asks));
    QStringList unstatedLines;
    const auto take = [&](QByteArrayView value) {
        held(value);
        const ComPortAnswers::Result r = answers.take(value);
        const ComPortAnswers::Ask &a = answers.asks()[r.ask];
        switch (r.reading) {
        case ComPortAnswers::Reading::None:
        case ComPortAnswers::Reading::Agreed:
            return;
        case ComPortAnswers::Reading::InEffect:
            m_notices << QStringLiteral("the server at %1 runs the line at %2 baud, the nearest it has to %3")
                             .arg(m_where)
                             .arg(r.rate)
                             .arg(s.baudRate);
            return;
        case ComPortAnswers::Reading::Unstated:
            unstatedLines << a.name;
            return;
        case ComPortAnswers::Reading::Refused:
            break;
        }
        const QString what = a.field != LineField::None
                                 ? DescribeLineField(a.field, s)
                                 : a.name + (a.value == oneByte(8) || a.value == oneByte(11) ? QStringLiteral(" on")
                                                                                            : QStringLiteral(" off"));
        throw EComPort(PortStep::kLine, EINVAL, QStringLiteral("the server at %1 refused %2").arg(m_where, what));
    };
    commands = 0;
    until = Clock::now() + kAnswerTime;
    std::optional<Clock::time_point> linesAnswered;
    while (!answers.allAnswered()) {
        if (!linesAnswered && answers.linesAnswered())
            linesAnswered = Clock::now();
        if (!receive(linesAnswered ? *linesAnswered + kModemLineTime : until, commands, take))
            break;
    }
    QStringList silentLines;
    for (std::size_t i = 0; i < answers.asks().size(); ++i) {
        const ComPortAnswers::Ask &a = answers.asks()[i];
        if (answers.answered(i))
            continue;
        if (a.field != LineField::None)
            throw EComPort(PortStep::kLine, ETIMEDOUT,
                           QStringLiteral("the server at %1 did not answer for %2 within %3 seconds")
                               .arg(m_where, DescribeLineField(a.field, s))
                               .arg(kAnswerTime.count() / 1000));
        silentLines << a.name;
    }
    // A server on a pseudo-terminal, which has no modem lines, does not answer for
    // them, or answers without saying their state; the line works all the same.
    if (!silentLines.isEmpty())
        m_notices << QStringLiteral("the server at %1 did not answer for %2 within a second: they stand as it keeps them")
                         .arg(m_where, silentLines.join(QStringLiteral(" and ")));
    if (!unstatedLines.isEmpty())
        m_notices << QStringLiteral("the server at %1 answered for %2 with its flow control setting: they stand as it keeps them")
                         .arg(m_where, unstatedLines.join(QStringLiteral(" and ")));
    m_notice = m_notices.join(QStringLiteral("; "));
}

std::unique_ptr<PortSource> NetworkLine::source()
{
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        throw EComPort(PortStep::kOpen, errno);
    std::optional<Connection::Telnet> telnet;
    if (m_telnet)
        telnet = Connection::Telnet{m_decoder, m_options, m_control};
    return std::make_unique<Connection>(m_fd, wake, std::move(telnet), std::exchange(m_early, {}));
}

qsizetype NetworkLine::sendNow(const char *bytes, qsizetype size)
{
    for (;;) {
        const ssize_t n = ::send(m_fd, bytes, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EAGAIN)
            return 0;
        if (errno != EINTR)
            throw EComPort(PortStep::kWrite, errno);
    }
}

qsizetype NetworkLine::writeSome(QByteArrayView data)
{
    if (!m_telnet)
        return sendNow(data.data(), data.size());
    qsizetype done = 0;
    if (m_halfIac) {
        if (sendNow("\xFF", 1) == 0)
            return 0;
        m_halfIac = false;
        // The byte was held back as not written; this write begins with it.
        if (std::exchange(m_owed, false))
            done = 1;
    }
    if (!sendAnswers() || suspended())
        return done;
    while (done < data.size()) {
        // A piece at a time, doubled into a buffer of our own: one call for the piece
        // however many 0xFF it holds.
        const QByteArrayView piece = data.sliced(done, std::min<qsizetype>(data.size() - done, kWirePiece));
        m_wire.clear();
        for (char c : piece) {
            m_wire.append(c);
            if (std::uint8_t(c) == kIac)
                m_wire.append(c);
        }
        const qsizetype sent = sendNow(m_wire.constData(), m_wire.size());
        // The bytes whose every wire byte went; a byte whose first half alone went
        // counts once the other half follows.
        qsizetype wire = 0;
        qsizetype whole = 0;
        for (; whole < piece.size(); ++whole) {
            const qsizetype size = std::uint8_t(piece[whole]) == kIac ? 2 : 1;
            if (wire + size > sent)
                break;
            wire += size;
        }
        done += whole;
        if (wire < sent) {
            m_halfIac = true;
            m_owed = true;
        }
        if (sent < m_wire.size())
            break;
    }
    return done;
}

bool NetworkLine::sendAnswers()
{
    if (m_answersOut.isEmpty()) {
        const std::lock_guard lock(m_control->mutex);
        m_answersOut = std::exchange(m_control->answers, {});
    }
    while (!m_answersOut.isEmpty()) {
        const qsizetype n = sendNow(m_answersOut.constData(), m_answersOut.size());
        if (n == 0)
            return false;
        m_answersOut.remove(0, n);
    }
    return true;
}

int NetworkLine::eventFd() const
{
    return m_control->event;
}

void NetworkLine::service() noexcept
{
    std::uint64_t count = 0;
    (void)!::read(m_control->event, &count, sizeof count);
    if (!m_telnet)
        return;
    try {
        // The other half of a doubled byte that no write counts on any more goes
        // first; one that a write under way counts on is that write's to send.
        if (m_halfIac && !m_owed) {
            if (sendNow("\xFF", 1) == 0)
                return;
            m_halfIac = false;
        }
        if (!m_halfIac)
            sendAnswers();
    } catch (const EComPort &) {
        // The reader sees the connection break and says so.
    }
}

bool NetworkLine::suspended() const
{
    const std::lock_guard lock(m_control->mutex);
    return m_control->suspended;
}

bool NetworkLine::owes() const
{
    if (m_halfIac || !m_answersOut.isEmpty())
        return true;
    const std::lock_guard lock(m_control->mutex);
    return !m_control->answers.isEmpty();
}

void NetworkLine::purge() noexcept
{
    if (!m_telnet)
        return;
    try {
        if (m_halfIac && sendNow("\xFF", 1) == 0)
            return; // a half-sent 0xFF would swallow the request's first byte
        if (!sendAnswers())
            return; // and so would half an answer
        const QByteArray purge = ComPortRequest(ComPort::PurgeData, oneByte(3));
        sendNow(purge.constData(), purge.size());
    } catch (const EComPort &) {
        // The connection is closed next either way.
    }
}

namespace {

// The address a remote device names; raises when it is malformed.
RemoteAddress addressOf(const QByteArray &device)
{
    const ParsedRemoteAddress parsed = ParseRemoteAddress(device);
    if (!parsed.address)
        throw EComPort(PortStep::kOpen, EINVAL, parsed.problem);
    return *parsed.address;
}

class NetworkKind final : public LineKind {
public:
    std::unique_ptr<PortLine> open(const LineRequest &request) const override
    {
        return std::make_unique<NetworkLine>(addressOf(request.device), request.settings);
    }
    ConnectAttempt *beginOpen(const LineRequest &request, QObject *parent) const override
    {
        return new ConnectAttempt(addressOf(request.device), request.settings, parent);
    }
    bool inFileSystem() const override { return false; }
};

} // namespace

const LineKind &NetworkLines()
{
    static const NetworkKind kind;
    return kind;
}
