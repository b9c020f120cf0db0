#include "port/networkline.h"

#include "port/connectionend.h"
#include "port/linedevice.h"

#include "port/porterror.h"
#include "port/portreader.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// The connection's bytes for the reader, with the telnet layer taken off over
// rfc2217://. Reads share the connection with the owner's writes; a read waits in
// poll, beside an event the owner's wake() sets.
class Connection final : public PortSource {
public:
    Connection(int fd, int wake, std::optional<Decoder> decoder, QByteArray early)
        : m_fd(fd), m_wake(wake), m_decoder(std::move(decoder)), m_early(std::move(early))
    {
    }
    ~Connection() override { ::close(m_wake); }

    qsizetype read(char *buffer, qsizetype size, PortReader::Failure &failure) override
    {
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
            if (m_decoder)
                n = m_decoder->decode(buffer, n, nullptr);
            if (n > 0)
                return n;
        }
    }

    void wake() noexcept override
    {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }

private:
    const int m_fd;
    const int m_wake;
    std::optional<Decoder> m_decoder;
    QByteArray m_early;
};

// A setting the client asks for and the answer it waits for.
struct Request {
    ComPort request;
    QByteArray value;
    LineField field; // None for a modem line
    QString name;    // for a modem line: "DTR", "RTS"
    bool answered = false;
};

QByteArray oneByte(int value)
{
    return QByteArray(1, char(value));
}

// SET-CONTROL's values: 1 to 3 answer for flow control, 8 and 9 for DTR, 11 and 12
// for RTS; an answer is matched to the request of its kind.
int controlKind(int value)
{
    return value <= 3 ? 0 : value <= 10 ? 1 : 2;
}

bool answers(const Request &r, const Command &c)
{
    if (c.verb != kSb || c.option != kComPortOption || c.value.isEmpty())
        return false;
    if (std::uint8_t(c.value.front()) != std::uint8_t(r.request) + kAnswer)
        return false;
    return r.request != ComPort::SetControl || (c.value.size() == 2 && controlKind(std::uint8_t(c.value.at(1))) == controlKind(std::uint8_t(r.value.front())));
}

} // namespace

NetworkLine::NetworkLine(const RemoteAddress &address, const LineSettings &settings)
    : NetworkLine(address, settings, ConnectTo(address))
{
}

NetworkLine::NetworkLine(const RemoteAddress &address, const LineSettings &settings, int connected)
    : m_fd(connected), m_telnet(address.kind == RemoteAddress::Kind::Rfc2217), m_where(address.hostAndPort())
{
    try {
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
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw EComPort(step, errno, QStringLiteral("the connection to %1 broke").arg(m_where));
        } else if (!waitFor(m_fd, POLLOUT, until)) {
            throw EComPort(step, ETIMEDOUT, QStringLiteral("the server at %1 takes nothing").arg(m_where));
        }
    }
}

bool NetworkLine::receive(Clock::time_point until, std::vector<Command> &commands)
{
    if (!waitFor(m_fd, POLLIN, until))
        return false;
    char buffer[4096];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n <= 0)
        throw EComPort(PortStep::kOpen, n < 0 ? errno : ECONNRESET,
                       QStringLiteral("the server at %1 closed the connection: another client may hold the port").arg(m_where));
    const std::size_t first = commands.size();
    m_early.append(buffer, m_decoder.decode(buffer, n, &commands));
    // The server's own offers: what the client did not ask for, it declines, once
    // per offer. After the negotiation the server has nothing left to offer.
    QByteArray replies;
    for (auto c = commands.begin() + qsizetype(first); c != commands.end(); ++c) {
        const bool ours = c->option == kBinary || c->option == kSuppressGoAhead || c->option == kComPortOption;
        if (!ours && c->verb == kDo)
            replies += Negotiation(kWont, c->option);
        else if (!ours && c->verb == kWill)
            replies += Negotiation(kDont, c->option);
    }
    sendAll(replies, PortStep::kOpen);
    return true;
}

void NetworkLine::negotiate(const LineSettings &s)
{
    // Binary both ways (no byte is changed on the way) with no go-ahead, and the
    // COM-PORT-OPTION, which the server must agree to before anything is set.
    sendAll(Negotiation(kWill, kBinary) + Negotiation(kDo, kBinary) + Negotiation(kWill, kSuppressGoAhead)
                + Negotiation(kDo, kSuppressGoAhead) + Negotiation(kWill, kComPortOption),
            PortStep::kOpen);
    std::vector<Command> commands;
    const auto comPortAnswer = [&commands]() -> std::optional<bool> {
        for (const Command &c : commands) {
            if (c.option == kComPortOption && (c.verb == kDo || c.verb == kDont))
                return c.verb == kDo;
        }
        return std::nullopt;
    };
    Clock::time_point until = Clock::now() + kAnswerTime;
    while (!comPortAnswer() && receive(until, commands)) {
    }
    if (!comPortAnswer().value_or(false))
        throw EComPort(PortStep::kLine, EOPNOTSUPP,
                       QStringLiteral("the server at %1 does not take line settings (RFC 2217): socket://%1 reaches it as "
                                      "a stream of bytes")
                           .arg(m_where));

    const auto word = [](std::uint32_t v) {
        const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, sizeof bytes);
    };
    const int flow = s.flow == LineSettings::Flow::None ? 1 : s.flow == LineSettings::Flow::Software ? 2 : 3;
    std::vector<Request> requests = {
        {ComPort::SetBaudRate, word(s.baudRate), LineField::Rate, {}},
        {ComPort::SetDataSize, oneByte(s.dataBits), LineField::DataBits, {}},
        {ComPort::SetParity, oneByte(int(s.parity) + 1), LineField::Parity, {}},
        {ComPort::SetStopSize, oneByte(s.stopBits), LineField::StopBits, {}},
        {ComPort::SetControl, oneByte(flow), LineField::Flow, {}},
        {ComPort::SetControl, oneByte(s.dtr ? 8 : 9), LineField::None, QStringLiteral("DTR")},
    };
    // With hardware flow control RTS is the server's to drive.
    if (s.flow != LineSettings::Flow::Hardware)
        requests.push_back({ComPort::SetControl, oneByte(s.rts ? 11 : 12), LineField::None, QStringLiteral("RTS")});
    QByteArray asked;
    for (const Request &r : requests)
        asked += ComPortRequest(r.request, r.value);
    sendAll(asked, PortStep::kLine);

    commands.clear();
    until = Clock::now() + kAnswerTime;
    const auto allAnswered = [&requests] {
        return std::all_of(requests.begin(), requests.end(), [](const Request &r) { return r.answered; });
    };
    std::size_t seen = 0;
    while (!allAnswered() && receive(until, commands)) {
        for (; seen < commands.size(); ++seen) {
            const auto r = std::find_if(requests.begin(), requests.end(),
                                        [&](const Request &q) { return !q.answered && answers(q, commands[seen]); });
            if (r == requests.end())
                continue; // a notification, or an answer to nothing asked
            r->answered = true;
            if (commands[seen].value.sliced(1) == r->value)
                continue;
            const QString what = r->field != LineField::None ? DescribeLineField(r->field, s)
                                                             : r->name + (r->value == oneByte(8) || r->value == oneByte(11)
                                                                              ? QStringLiteral(" on")
                                                                              : QStringLiteral(" off"));
            throw EComPort(PortStep::kLine, EINVAL, QStringLiteral("the server at %1 refused %2").arg(m_where, what));
        }
    }
    QStringList silentLines;
    for (const Request &r : requests) {
        if (r.answered)
            continue;
        if (r.field != LineField::None)
            throw EComPort(PortStep::kLine, ETIMEDOUT,
                           QStringLiteral("the server at %1 did not answer for %2 within a second")
                               .arg(m_where, DescribeLineField(r.field, s)));
        silentLines << r.name;
    }
    // A server on a pseudo-terminal, which has no modem lines, does not answer for
    // them; the line works all the same.
    if (!silentLines.isEmpty())
        m_notice = QStringLiteral("the server at %1 did not answer for %2 within a second: they stand as it keeps them")
                       .arg(m_where, silentLines.join(QStringLiteral(" and ")));
}

std::unique_ptr<PortSource> NetworkLine::source()
{
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        throw EComPort(PortStep::kOpen, errno);
    std::optional<Decoder> decoder;
    if (m_telnet)
        decoder = m_decoder;
    return std::make_unique<Connection>(m_fd, wake, decoder, std::exchange(m_early, {}));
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

void NetworkLine::purge() noexcept
{
    if (!m_telnet)
        return;
    try {
        if (m_halfIac && sendNow("\xFF", 1) == 0)
            return; // a half-sent 0xFF would swallow the request's first byte
        const QByteArray purge = ComPortRequest(ComPort::PurgeData, oneByte(3));
        sendNow(purge.constData(), purge.size());
    } catch (const EComPort &) {
        // The connection is closed next either way.
    }
}
