// Ports on other machines, against the real server: ser2net on this machine serving a
// pseudo-terminal, whose far end the test holds. What the line is set to is read back
// on the pseudo-terminal; what goes either way is compared byte for byte there and in
// the capture file. Skipped where ser2net is not installed.
#include "app/sessionfiles.h"
#include "app/windowtexts.h"
#include "port/comport.h"
#include "port/connectionend.h"
#include "port/networkline.h"
#include "port/reconnector.h"
#include "port/telnet.h"
#include "support/cputime.h"
#include "support/errorbox.h"
#include "support/fdio.h"
#include "support/received.h"
#include "support/refusal.h"
#include "support/ser2net.h"
#include "support/servedline.h"
#include "support/windowtest.h"

#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <asm/termbits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Parity = LineSettings::Parity;
using Flow = LineSettings::Flow;

#define NEEDS_SER2NET()                                                                                                \
    if (Ser2Net::program().isEmpty())                                                                                  \
    GTEST_SKIP() << "SKIPPED: ser2net is not installed (scripts/setup.sh installs it)"


} // namespace

TEST(Telnet, TheServersBytesComeApartWhereverAReadEnds)
{
    using namespace Telnet;
    // The user's bytes, a doubled 0xFF among them, between a negotiation, a command
    // without an option, and a subnegotiation whose value holds a doubled 0xFF.
    const QByteArray stream = QByteArray("ab\xFF\xFF", 4) + Negotiation(kWill, kBinary) + QByteArray("c\xFF\xF1", 3)
                              + ComPortRequest(ComPort(101), QByteArray("\x00\x03\xFF\x90", 4)) + QByteArray("\xFF\xFF\xFF\xFFz", 5)
                              + QByteArray("\xFF\xFA\x2C\x6B\x00\xFF\xF0", 7);
    const QByteArray data("ab\xFF" "c\xFF\xFFz", 7);
    for (qsizetype split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        Decoder decoder;
        std::vector<Command> commands;
        QByteArray first = stream.first(split), second = stream.sliced(split);
        QByteArray got = first.first(decoder.decode(first.data(), first.size(), &commands));
        got += second.first(decoder.decode(second.data(), second.size(), &commands));
        EXPECT_EQ(got, data);
        ASSERT_EQ(commands.size(), 3u);
        EXPECT_EQ(commands[0].verb, kWill);
        EXPECT_EQ(commands[0].option, kBinary);
        EXPECT_EQ(commands[1].verb, kSb);
        EXPECT_EQ(commands[1].value, QByteArray("\x65\x00\x03\xFF\x90", 5));
        EXPECT_EQ(commands[2].value, QByteArray("\x6B\x00", 2));
    }
}

// A pseudo-terminal keeps 8 data bits and no parity whatever it is asked (and ser2net
// answers with what it asked for): those two are checked against a server of the
// test's own below.
TEST(RemotePort, EveryLineSettingReachesTheServedLine)
{
    NEEDS_SER2NET();
    PtyDevice pty;
    Ser2Net server(pty.path(), Ser2Net::Accepter::Rfc2217);
    const struct {
        LineSettings line;
        tcflag_t stop, flow;
        tcflag_t softFlow;
    } cases[] = {
        {{250000, 8, Parity::None, 1, Flow::None, true, true}, 0, 0, 0},
        {{1200, 8, Parity::None, 2, Flow::Hardware, false, false}, CSTOPB, CRTSCTS, 0},
        {{115200, 8, Parity::None, 1, Flow::Software, false, true}, 0, 0, IXON | IXOFF},
        {{31250, 8, Parity::None, 2, Flow::None, true, false}, CSTOPB, 0, 0},
    };
    TComPort port(server.url());
    for (const auto &c : cases) {
        SCOPED_TRACE(DescribeLineSettings(c.line).toStdString());
        // One port, closed and opened again, as a reconnect does.
        ASSERT_TRUE(port.setDevice(server.url(), c.line));
        ASSERT_NO_THROW(port.Open());
        ASSERT_TRUE(port.Connected());
        const termios2 line = lineOf(pty);
        EXPECT_EQ(line.c_ospeed, c.line.baudRate);
        EXPECT_EQ(line.c_ispeed, c.line.baudRate);
        EXPECT_EQ(line.c_cflag & CSTOPB, c.stop);
        EXPECT_EQ(line.c_cflag & CRTSCTS, c.flow);
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF), c.softFlow);
        // ser2net on a pseudo-terminal leaves the modem lines unanswered.
        EXPECT_TRUE(port.Notice().contains("did not answer for DTR")) << port.Notice().toStdString();
        port.Close();
        EXPECT_FALSE(port.Connected());
    }
}

namespace {

// A socket that listens on 127.0.0.1 at a free TCP port, set in `port`; the
// connections it takes get a receive buffer of `receiveBuffer` bytes, or the usual.
// `backlog` as listen(2) takes it.
int listenOnLoopback(std::uint16_t &port, int receiveBuffer = 0, int backlog = 1)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr *>(&address), size);
    ::listen(listener, backlog);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);
    port = ntohs(address.sin_port);
    return listener;
}

// A server of the test's own that agrees to the COM-PORT-OPTION (or not), notes the
// requests it gets and answers each as `answer` says: with a value, or not at all.
// It keeps the user's bytes it gets, through a small receive buffer: a client's long
// write fills the connection and goes out in pieces cut wherever it is full.
class FakeServer {
public:
    using Answer = std::function<std::optional<QByteArray>(const Telnet::Command &request)>;

    FakeServer(bool agrees, Answer answer)
    {
        m_listener = listenOnLoopback(m_port, 4096);
        m_thread = std::thread([this, agrees, answer] { serve(agrees, answer); });
    }
    ~FakeServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    QByteArray url() const { return "rfc2217://127.0.0.1:" + QByteArray::number(m_port); }
    // The requests' values, the request's number first; once the client is gone.
    std::vector<QByteArray> requests()
    {
        finish();
        return m_requests;
    }
    QByteArray data()
    {
        finish();
        return m_data;
    }

private:
    void finish()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
    }

    void serve(bool agrees, const Answer &answer)
    {
        using namespace Telnet;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        Decoder decoder;
        std::vector<char> buffer(65536);
        for (;;) {
            const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            std::vector<Command> commands;
            m_data.append(buffer.data(), decoder.decode(buffer.data(), n, &commands));
            QByteArray reply;
            for (const Command &c : commands) {
                if (c.verb == kWill && c.option == kComPortOption)
                    reply += Negotiation(agrees ? kDo : kDont, kComPortOption);
                if (c.verb != kSb || c.option != kComPortOption || c.value.isEmpty())
                    continue;
                m_requests.push_back(c.value);
                if (const std::optional<QByteArray> value = answer(c))
                    reply += ComPortRequest(ComPort(std::uint8_t(c.value.front()) + kAnswer), *value);
            }
            writeAll(client, reply.constData(), std::size_t(reply.size()));
        }
        ::close(client);
    }

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::vector<QByteArray> m_requests;
    QByteArray m_data;
    std::thread m_thread;
};

QByteArray asked(const Telnet::Command &request)
{
    return request.value.sliced(1);
}

} // namespace

TEST(RemotePort, EachSettingIsAskedForAndWhatTheServerAnswersIsChecked)
{
    LineSettings settings{19200, 7, Parity::Odd, 2, Flow::Software, true, false};
    {
        FakeServer server(true, asked);
        TComPort port(server.url(), settings);
        ASSERT_NO_THROW(port.Open());
        EXPECT_EQ(port.Notice(), QString());
        port.Close();
        const std::vector<QByteArray> expected = {
            QByteArray("\x01\x00\x00\x4B\x00", 5), QByteArray("\x02\x07", 2), QByteArray("\x03\x02", 2),
            QByteArray("\x04\x02", 2), QByteArray("\x05\x02", 2), QByteArray("\x05\x08", 2),
            QByteArray("\x05\x0C", 2), QByteArray("\x0A\x00", 2), QByteArray("\x0B\x00", 2), // notifications off
            QByteArray("\x0C\x03", 2), // and the purge at DisConnect
        };
        EXPECT_EQ(server.requests(), expected);
    }
    const auto except = [](int request, std::optional<QByteArray> instead) {
        return [request, instead](const Telnet::Command &c) -> std::optional<QByteArray> {
            return c.value.front() == request ? instead : asked(c);
        };
    };
    settings.baudRate = 250000;
    const struct {
        bool agrees;
        FakeServer::Answer answer;
        int code;
        QString hint;
    } cases[] = {
        {true, except(1, QByteArray("\x00\x00\x25\x80", 4)), EINVAL, "refused 250000 baud"},
        {true, except(2, QByteArray("\x08")), EINVAL, "refused 7 data bits"},
        {true, except(3, std::nullopt), ETIMEDOUT, "did not answer for odd parity within 3 seconds"},
        {false, asked, EOPNOTSUPP, "does not take line settings (RFC 2217)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hint.toStdString());
        FakeServer server(c.agrees, c.answer);
        TComPort port(server.url(), settings);
        const Refusal refusal = OpenRefusal(port);
        EXPECT_EQ(refusal.message, "SetCommState function failed (win error code: " + std::to_string(c.code) + ")");
        EXPECT_TRUE(refusal.hint.contains(c.hint)) << refusal.hint.toStdString();
        EXPECT_FALSE(port.Connected());
    }
}

// 0xFF goes doubled; a connection that takes only part of a write may take only the
// first half of a pair, and the other half must still come next, once.
TEST(RemotePort, AWriteCutShortAnywhereKeepsEveryDoubledByteWhole)
{
    FakeServer server(true, asked);
    TComPort port(server.url());
    port.Open();
    // The connection takes whole pages: a plain byte now and then puts the pairs at
    // odd places on the wire, where those cuts fall inside them.
    const QByteArray bytes = ("a" + QByteArray(4095, '\xFF')).repeated(2048) + "end" + QByteArray(999, '\xFF');
    QSignalSpy done(&port, &TComPort::WriteDone);
    QSignalSpy failed(&port, &TComPort::WriteFailed);
    // Mostly more than the connection holds at once; a server that keeps up with a
    // slow client (under a sanitizer) takes it all at once.
    if (!port.BeginWrite(bytes)) {
        EXPECT_TRUE(waitFor([&] { return !done.isEmpty() || !failed.isEmpty(); }, 60000));
        EXPECT_EQ(done.size(), 1) << failed.value(0).value(0).toString().toStdString();
    }
    EXPECT_EQ(port.WriteStr("\xFF\x01"), 2);
    port.Close();
    EXPECT_TRUE(server.data() == bytes + "\xFF\x01");
}

TEST(RemotePort, FloodsOfEveryByteValueBothWaysArriveExactly)
{
    NEEDS_SER2NET();
    PtyDevice pty;
    Ser2Net server(pty.path(), Ser2Net::Accepter::Rfc2217);
    const QTemporaryDir dir;
    const QString capturePath = dir.filePath("capture");
    WindowOnPty window(std::move(pty), new TComPort(server.url(), LineSettings{250000}));
    window.window->keepSession(nullptr, new SessionFile(OpenSessionFile(QFile::encodeName(capturePath)), capturePath));
    ASSERT_TRUE(window.connectPort()) << window.errors.join('\n').toStdString();
    // ser2net on a pseudo-terminal does not answer for the modem lines: said once,
    // under the status line.
    EXPECT_EQ(window.receiveLog(),
              QStringList({"Connnected", QStringLiteral("the server at 127.0.0.1:%1 did not answer for DTR and RTS within a "
                                                        "second: they stand as it keeps them")
                                             .arg(server.port())}));

    const QByteArray incoming = randomBytes(512 * 1024, 1);
    const QByteArray outgoing = randomBytes(16 * 1024, 2);
    QString hex;
    for (char c : outgoing)
        hex += QStringLiteral("%1 ").arg(uchar(c), 2, 16, QLatin1Char('0')).toUpper();
    {
        FarEndSender sender(window.device.master(), incoming);
        window.ui.editSend1->setText(hex.trimmed());
        ASSERT_TRUE(window.click(window.ui.btnSend1));
        EXPECT_EQ(window.device.receive(outgoing.size(), std::chrono::seconds(20)), outgoing);
        QFile capture(capturePath);
        EXPECT_TRUE(waitFor([&] { return capture.size() >= incoming.size(); }, 30000)) << capture.size();
    }
    pause(300); // nothing more may come
    QFile capture(capturePath);
    ASSERT_TRUE(capture.open(QIODevice::ReadOnly));
    EXPECT_TRUE(capture.readAll() == incoming);
    EXPECT_EQ(window.device.drain(), QByteArray());
    EXPECT_TRUE(window.errors.isEmpty()) << window.errors.join('\n').toStdString();
}

TEST(RemotePort, AServerThatGoesAwayMidFloodIsReportedOnceAndTheSamePortOpensAgain)
{
    NEEDS_SER2NET();
    PtyDevice pty;
    auto server = std::make_unique<Ser2Net>(pty.path(), Ser2Net::Accepter::Rfc2217);
    const std::uint16_t tcpPort = server->port();
    TComPort port(server->url());
    Received received(port);
    port.Open();
    {
        FarEndSender flood(pty.master(), randomBytes(64 * 1024, 3), true);
        ASSERT_TRUE(waitFor([&] { return received.bytes.size() > 256 * 1024; }, 20000));
        server->kill();
        ASSERT_TRUE(waitFor([&] { return !received.errors.isEmpty(); }, 5000));
    }
    // Reading stopped: a second of nothing to do costs next to no CPU and says nothing.
    const double before = cpuSeconds();
    pause(1000);
    EXPECT_LT(cpuSeconds() - before, 0.2);
    EXPECT_EQ(received.errors, QStringList{"ClearCommError function failed (win error code: 104)"});
    EXPECT_TRUE(port.Connected());
    port.Close();

    // The server back at the same address: the same port opens on it again.
    server = std::make_unique<Ser2Net>(pty.path(), Ser2Net::Accepter::Rfc2217, tcpPort);
    ASSERT_NO_THROW(port.Open());
    // What the flood had left in the line before it went comes first.
    received.bytes.clear();
    pty.send("back");
    EXPECT_TRUE(waitFor([&] { return received.bytes.endsWith("back"); }));
    EXPECT_EQ(received.errors.size(), 1);
}

// With reconnect on, a server that restarts at the same address is waited for quietly
// (nothing listening there is no refusal) and connected to again by itself, with the
// line set again on the new pseudo-terminal it serves: the far end's bytes before and
// after are in the log in order, and DisConnect ends it all.
TEST(RemotePort, WithReconnectAServerThatRestartsIsConnectedToAgainByItself)
{
    NEEDS_SER2NET();
    const auto joined = [](const QStringList &lines) { return lines.join('\n').toStdString(); };
    const std::uint16_t tcpPort = Ser2Net::freePort();
    PtyDevice first, back;
    auto server = std::make_unique<Ser2Net>(first.path(), Ser2Net::Accepter::Rfc2217, tcpPort);
    WindowOnPty window(std::move(first), new TComPort(server->url(), LineSettings{19200}));
    window.window->setReconnect(true);
    ASSERT_TRUE(window.connectPort()) << joined(window.errors);
    const QStringList connected = window.receiveLog(); // "Connnected" and the server's notice
    ASSERT_EQ(connected.size(), 2) << joined(connected);
    window.device.send("before");
    ASSERT_TRUE(waitFor([&] { return window.receiveLog().size() == 3; }));

    server->kill();
    ASSERT_TRUE(waitFor([&] { return window.access().reconnecting(); }, 10000)) << "the loss went unnoticed";
    EXPECT_FALSE(window.access().port()->Connected());
    pause(int(2.5 * Reconnector::kRetryInterval.count())); // tried meanwhile, with nothing listening
    EXPECT_TRUE(window.access().reconnecting());
    EXPECT_EQ(window.ui.btnConnect->text(), "DisConnect");
    EXPECT_EQ(visibleErrorBoxes(), 0);
    const QString lost = QStringLiteral("Lost %1 (ClearCommError function failed (win error code: 104)); waiting for it "
                                        "to come back")
                             .arg(QString::fromLatin1(server->url()));
    const QStringList before = connected + QStringList{"Receive Data : before : 6 Bytes", lost};
    EXPECT_EQ(joined(window.receiveLog()), joined(before));

    server = std::make_unique<Ser2Net>(back.path(), Ser2Net::Accepter::Rfc2217, tcpPort);
    ASSERT_TRUE(waitFor([&] { return window.access().port()->Connected(); }, 10000)) << "not connected again";
    EXPECT_FALSE(window.access().reconnecting());
    EXPECT_EQ(lineOf(back).c_ospeed, 19200u);
    back.send("after");
    ASSERT_TRUE(waitFor([&] { return window.receiveLog().last().contains("after"); }));

    ASSERT_TRUE(window.click(window.ui.btnConnect));
    back.send("late");
    pause(300);
    EXPECT_FALSE(window.access().port()->Connected());
    EXPECT_FALSE(window.access().reconnecting());
    EXPECT_EQ(joined(window.receiveLog()),
              joined(before + connected + QStringList{"Receive Data : after : 5 Bytes", "DisConnect"}));
    EXPECT_TRUE(window.errors.isEmpty()) << joined(window.errors);
}

// A server that drops the connection but goes on listening takes the next one at
// once: the log still tells the loss before the return.
TEST(RemotePort, WithReconnectAConnectionDroppedByAServerStillListeningIsTakenUpAgain)
{
    std::uint16_t tcpPort = 0;
    const int listener = listenOnLoopback(tcpPort);
    const QByteArray url = "socket://127.0.0.1:" + QByteArray::number(tcpPort);
    WindowOnPty window(new TComPort(url));
    window.window->setReconnect(true);
    ASSERT_TRUE(window.connectPort()) << window.errors.join('\n').toStdString();
    ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(waitFor([&] { return window.receiveLog().size() == 3; }, 10000))
        << window.receiveLog().join('\n').toStdString();
    const QString lost = QStringLiteral("Lost %1 (ClearCommError function failed (win error code: 104)); waiting for it "
                                        "to come back")
                             .arg(QString::fromLatin1(url));
    EXPECT_EQ(window.receiveLog().join('\n').toStdString(), QStringList({"Connnected", lost, "Connnected"}).join('\n').toStdString());
    EXPECT_TRUE(window.access().port()->Connected());
    ASSERT_TRUE(window.click(window.ui.btnConnect));
    ::close(listener);
    EXPECT_TRUE(window.errors.isEmpty()) << window.errors.join('\n').toStdString();
}

namespace {

// A server at 127.0.0.1 that can stop answering as a machine that is down does: with
// room for one connection only in its queue of connections not yet taken, a
// connection put there and never taken leaves the first packet of every later one
// dropped unanswered, and their connects wait.
class FallingSilentServer {
public:
    FallingSilentServer() : m_listener(listenOnLoopback(m_port, 0, 0)) {}
    ~FallingSilentServer()
    {
        answer();
        ::close(m_listener);
    }
    FallingSilentServer(const FallingSilentServer &) = delete;
    FallingSilentServer &operator=(const FallingSilentServer &) = delete;

    QByteArray url() const { return "socket://127.0.0.1:" + QByteArray::number(m_port); }

    // The next connection, waited for up to `ms`: -1 when none comes. Its reads give
    // up after a few seconds.
    int take(int ms = 10000)
    {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, ms) != 1)
            return -1;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        const timeval patience{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        return connection;
    }

    // Fills the queue with connections of its own until the next one goes unanswered.
    void fallSilent()
    {
        for (;;) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(m_port);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
            pollfd answered{filler, POLLOUT, 0};
            if (::poll(&answered, 1, 300) != 1) {
                ::close(filler);
                ASSERT_FALSE(m_fillers.empty()) << "the first connection went unanswered";
                return;
            }
            m_fillers.push_back(filler);
        }
    }
    // Takes its own connections out of the queue, which come first in it: the next
    // connection is answered.
    void answer()
    {
        for (const int filler : m_fillers) {
            ::close(::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC));
            ::close(filler);
        }
        m_fillers.clear();
    }

private:
    std::uint16_t m_port = 0;
    const int m_listener;
    std::vector<int> m_fillers;
};

// The longest the event loop went without running a 50 ms timer, while it lives.
class LongestStall {
public:
    LongestStall()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            m_longest = std::max(m_longest, now - std::exchange(m_last, now));
        });
        m_timer.start(50);
    }
    std::chrono::milliseconds longest() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(m_longest, Clock::now() - m_last));
    }

private:
    using Clock = std::chrono::steady_clock;
    QTimer m_timer;
    Clock::time_point m_last = Clock::now();
    Clock::duration m_longest{};
};

} // namespace

// With reconnect on, a machine that stops answering is tried again while the window
// goes on: no try waits for its answer on the window's thread. DisConnect ends a try
// under way at once, leaving nothing to connect later; and once the machine answers
// again the port is connected and carries bytes both ways.
TEST(RemotePort, WithReconnectAMachineThatDoesNotAnswerNeverHoldsTheWindowUp)
{
    // Far longer than a busy machine keeps the window from its events, far shorter
    // than a try may wait for an answer.
    const auto standingStill = NetworkLine::kConnectTime / 2;
    const auto joined = [](const QStringList &lines) { return lines.join('\n').toStdString(); };
    FallingSilentServer server;
    WindowOnPty window(new TComPort(server.url()));
    window.window->setReconnect(true);
    ASSERT_TRUE(window.connectPort()) << joined(window.errors);
    int served = server.take();
    ASSERT_GE(served, 0);
    const QString lost = QStringLiteral("Lost %1 (ClearCommError function failed (win error code: 104)); waiting for it "
                                        "to come back")
                             .arg(QString::fromLatin1(server.url()));
    // The connection is lost while the machine answers no more.
    const auto loseTheConnection = [&] {
        server.fallSilent();
        ::close(served);
        ASSERT_TRUE(waitFor([&] { return window.access().reconnecting(); }, 10000)) << "the loss went unnoticed";
    };

    {
        LongestStall stall;
        ASSERT_NO_FATAL_FAILURE(loseTheConnection());
        pause(int(2.5 * Reconnector::kRetryInterval.count())); // tries wait for an answer meanwhile
        EXPECT_LT(stall.longest(), standingStill) << "the window stood still";
    }
    EXPECT_TRUE(window.access().reconnecting());
    EXPECT_EQ(joined(window.receiveLog()), joined({"Connnected", lost}));

    server.answer();
    ASSERT_TRUE(waitFor([&] { return window.access().port()->Connected(); }, 10000)) << "not connected again";
    served = server.take();
    ASSERT_GE(served, 0);
    ASSERT_TRUE(sendAll(served, "back", 4));
    EXPECT_TRUE(waitFor([&] { return window.receiveLog().last() == "Receive Data : back : 4 Bytes"; }))
        << joined(window.receiveLog());
    window.ui.editSend1->setText("4F 4B");
    ASSERT_TRUE(window.click(window.ui.btnSend1));
    char sent[2] = {};
    EXPECT_TRUE(readAll(served, sent, sizeof sent) && QByteArray(sent, 2) == "OK");

    ASSERT_NO_FATAL_FAILURE(loseTheConnection());
    pause(300); // a try waits for an answer
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(window.click(window.ui.btnConnect));
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, standingStill);
    EXPECT_FALSE(window.access().reconnecting());
    server.answer();
    pause(int(1.5 * Reconnector::kRetryInterval.count())); // the abandoned try would have been answered
    EXPECT_FALSE(window.access().port()->Connected()) << "connected after DisConnect";
    EXPECT_EQ(server.take(0), -1) << "the abandoned try's connection was left open";
    EXPECT_EQ(window.receiveLog().last(), "DisConnect");
    EXPECT_TRUE(window.errors.isEmpty()) << joined(window.errors);
}

// A try made away from the window that reaches a server which refuses the line is told
// as the user's own Connect tells it, and once however often it is tried.
TEST(RemotePort, WithReconnectAServerThatRefusesTheLineIsToldOnce)
{
    FakeServer server(false, asked);
    TComPort port(server.url());
    Reconnector reconnector(port);
    QSignalSpy refused(&reconnector, &Reconnector::refused);
    reconnector.start();
    ASSERT_TRUE(waitFor([&] { return !refused.isEmpty(); }, 10000));
    pause(int(2.5 * Reconnector::kRetryInterval.count())); // tried again meanwhile
    EXPECT_TRUE(reconnector.waiting());
    reconnector.stop();
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0][0].toString(), "SetCommState function failed (win error code: 95)");
    EXPECT_TRUE(refused[0][1].toString().contains("does not take line settings (RFC 2217)")) << refused[0][1].toString().toStdString();
    EXPECT_FALSE(port.Connected());
}

// ser2net says why it closes a second client's connection: that, and no guess.
TEST(RemotePort, APortAnotherClientHoldsIsRefusedInTheServersWords)
{
    NEEDS_SER2NET();
    PtyDevice pty;
    Ser2Net server(pty.path(), Ser2Net::Accepter::Rfc2217);
    TComPort first(server.url()), second(server.url());
    ASSERT_NO_THROW(first.Open());
    const Refusal refusal = OpenRefusal(second);
    EXPECT_EQ(refusal.message, "Unable to open com port (win error code: 104)");
    EXPECT_EQ(refusal.hint, QStringLiteral("the server at 127.0.0.1:%1 closed the connection: \"Port already in use\"")
                                .arg(server.port()));
    EXPECT_TRUE(first.Connected());
}

TEST(RemotePort, WhatCannotBeReachedSaysWhereAndWhy)
{
    const std::uint16_t nobody = Ser2Net::freePort();
    const struct {
        QByteArray url;
        int code;
        QString hint;
    } cases[] = {
        {"rfc2217://127.0.0.1:" + QByteArray::number(nobody), ECONNREFUSED,
         QStringLiteral("nothing listens at 127.0.0.1:%1").arg(nobody)},
        {"socket://127.0.0.1:" + QByteArray::number(nobody), ECONNREFUSED,
         QStringLiteral("nothing listens at 127.0.0.1:%1").arg(nobody)},
        {"socket://no-such-host.invalid:4001", ENXIO, QStringLiteral("the name 'no-such-host.invalid' does not resolve: ")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        TComPort port(c.url);
        const Refusal refusal = OpenRefusal(port);
        EXPECT_EQ(refusal.message, "Unable to open com port (win error code: " + std::to_string(c.code) + ")");
        EXPECT_TRUE(refusal.hint.startsWith(c.hint)) << refusal.hint.toStdString();
        EXPECT_FALSE(port.Connected());
    }
}

TEST(RemotePort, ARawSocketCarriesTheBytesAsTheyAre)
{
    NEEDS_SER2NET();
    PtyDevice pty;
    Ser2Net server(pty.path(), Ser2Net::Accepter::Raw);
    TComPort port(server.url());
    Received received(port);
    port.Open();
    EXPECT_EQ(port.Notice(), QString());
    // What a telnet layer would take for its own is data here.
    const QByteArray bytes("\xFF\xFB\x03\xFF\xFF\x00 z", 8);
    // Without a telnet exchange the connection is up before the server has opened
    // the line and made it raw; until then the line itself would echo the far end's
    // bytes and take 0x03 as an interrupt. Bytes the port wrote arriving show that
    // the server has the line and moves data.
    EXPECT_TRUE(waitFor([&] { return (lineOf(pty).c_lflag & (ICANON | ECHO | ISIG)) == 0; }));
    EXPECT_EQ(port.WriteStr(bytes), bytes.size());
    EXPECT_EQ(pty.receive(bytes.size()), bytes);
    pty.send(bytes);
    EXPECT_TRUE(waitFor([&] { return received.bytes.size() >= bytes.size(); }));
    EXPECT_EQ(received.bytes, bytes);
    EXPECT_EQ(pty.drain(), QByteArray());
}

namespace {

using namespace std::chrono_literals;

// A timer on the window's thread that is never late by more than this: the window
// answers all the time.
constexpr auto kNeverLateBy = 250ms;
constexpr auto kLongestTick = 50ms + kNeverLateBy; // LongestStall's timer runs every 50 ms

std::string joinedLines(const QStringList &lines)
{
    return lines.join('\n').toStdString();
}

// A server at 127.0.0.1 that takes every connection. While it answers, it agrees to
// the COM-PORT-OPTION and answers every setting with the value asked for, as a server
// that takes everything; otherwise what it takes it never answers. It never closes a
// connection of itself, not even one the client has ended: drop() ends those it has.
class ServerThatMayFallSilent {
public:
    // `slowness`: how long each answer takes.
    explicit ServerThatMayFallSilent(bool answering, std::chrono::milliseconds slowness = {})
        : m_answering(answering), m_slowness(slowness), m_wake(::eventfd(0, EFD_CLOEXEC))
    {
        m_listener = listenOnLoopback(m_port, 0, 16);
        m_thread = std::thread([this] { serve(); });
    }
    ~ServerThatMayFallSilent()
    {
        m_stop = true;
        poke();
        m_thread.join();
        for (const Client &c : m_clients)
            ::close(c.fd);
        for (const int fd : m_kept)
            ::close(fd);
        ::close(m_listener);
        ::close(m_wake);
    }
    ServerThatMayFallSilent(const ServerThatMayFallSilent &) = delete;
    ServerThatMayFallSilent &operator=(const ServerThatMayFallSilent &) = delete;

    QByteArray url(const char *scheme = "rfc2217") const
    {
        return scheme + QByteArray("://127.0.0.1:") + QByteArray::number(m_port);
    }
    QString where() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    void answer(bool on) { m_answering = on; }
    void drop()
    {
        m_drop = true;
        poke();
    }
    // Connections taken so far, and of them those that the client has ended.
    int taken() const { return m_taken; }
    int endedByClient() const { return m_ended; }

private:
    struct Client {
        int fd;
        bool answered;
        Telnet::Decoder decoder;
    };

    void poke()
    {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }

    void serve()
    {
        using namespace Telnet;
        while (!m_stop) {
            std::vector<pollfd> watched = {{m_wake, POLLIN, 0}, {m_listener, POLLIN, 0}};
            for (const Client &c : m_clients)
                watched.push_back({c.fd, POLLIN, 0});
            ::poll(watched.data(), watched.size(), -1);
            if (watched[0].revents != 0) {
                std::uint64_t count = 0;
                (void)!::read(m_wake, &count, sizeof count);
                if (m_drop.exchange(false)) {
                    for (const Client &c : m_clients)
                        ::close(c.fd);
                    m_clients.clear();
                    for (const int fd : std::exchange(m_kept, {}))
                        ::close(fd);
                    continue;
                }
            }
            for (std::size_t i = 2; i < watched.size(); ++i) {
                if (watched[i].revents == 0)
                    continue;
                Client &c = m_clients[i - 2];
                char buffer[4096];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    // Its own side it never closes.
                    ++m_ended;
                    m_kept.push_back(std::exchange(c.fd, -1));
                    continue;
                }
                if (n < 0 || !c.answered)
                    continue; // taken in and never answered
                std::vector<Command> commands;
                c.decoder.decode(buffer, n, &commands);
                QByteArray reply;
                for (const Command &command : commands) {
                    if (command.verb == kWill && command.option == kComPortOption)
                        reply += Negotiation(kDo, kComPortOption);
                    if (command.verb == kSb && command.option == kComPortOption && !command.value.isEmpty())
                        reply += ComPortRequest(ComPort(std::uint8_t(command.value.front()) + kAnswer), asked(command));
                }
                if (!reply.isEmpty())
                    std::this_thread::sleep_for(m_slowness);
                sendAll(c.fd, reply.constData(), std::size_t(reply.size()));
            }
            std::erase_if(m_clients, [](const Client &c) { return c.fd < 0; });
            if (watched[1].revents != 0) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    m_clients.push_back({fd, m_answering, {}});
                    ++m_taken;
                }
            }
        }
    }

    std::atomic<bool> m_answering;
    const std::chrono::milliseconds m_slowness;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drop{false};
    std::atomic<int> m_taken{0};
    std::atomic<int> m_ended{0};
    const int m_wake;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::vector<Client> m_clients; // the server's thread's
    std::vector<int> m_kept;       // ended by the client, not by the server
    std::thread m_thread;
};

// What a window that is not connected shows, as at its start or after a failed Connect.
void expectDisconnectedAsBefore(WindowOnPty &window, const QStringList &log)
{
    EXPECT_FALSE(window.access().connected());
    EXPECT_FALSE(window.access().connecting());
    EXPECT_FALSE(window.access().port()->Connected());
    EXPECT_EQ(window.ui.btnConnect->text(), " Connect");
    for (QWidget *control : {static_cast<QWidget *>(window.ui.btnSend1), static_cast<QWidget *>(window.ui.btnSend2),
                             static_cast<QWidget *>(window.ui.btnAutoStart1), static_cast<QWidget *>(window.ui.btnAutoStart2),
                             static_cast<QWidget *>(window.ui.editSend1), static_cast<QWidget *>(window.ui.editSend2)})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_EQ(joinedLines(window.receiveLog()), joinedLines(log));
}

QProgressDialog *connectBox(WindowOnPty &window)
{
    return window.access().connectProgress()->box();
}

} // namespace

// A machine that does not answer (its connections' first packets dropped): the window
// answers all the time; after about a second a box says the Connect is connecting, and
// its Cancel ends the Connect at once, as a failed one ends, and no connection is made
// later. A second click on Connect meanwhile adds nothing, and nothing is sent.
TEST(RemoteConnect, CancelEndsAConnectToAMachineThatDoesNotAnswerAtOnce)
{
    FallingSilentServer server;
    server.fallSilent();
    WindowOnPty window(new TComPort(server.url()));
    window.ui.editSend1->setText("41");
    LongestStall stall;
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(window.click(window.ui.btnConnect));
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, kNeverLateBy);
    ASSERT_TRUE(window.access().connecting());
    pause(600);
    EXPECT_EQ(connectBox(window), nullptr) << "the box came before the Connect had waited a moment";
    ASSERT_TRUE(waitFor([&] { return connectBox(window) && connectBox(window)->isVisible(); }, 2000));
    const QString where = QString::fromLatin1(server.url().mid(int(qstrlen("socket://"))));
    EXPECT_EQ(connectBox(window)->labelText(), WindowText::ConnectWaiting.arg(where));
    EXPECT_FALSE(connectBox(window)->isModal());
    // Waiting, box and all, costs next to no CPU.
    const double before = cpuSeconds();
    pause(1000);
    EXPECT_LT(cpuSeconds() - before, 0.2);

    EXPECT_FALSE(window.click(window.ui.btnSend1));
    ASSERT_TRUE(window.click(window.ui.btnConnect));
    EXPECT_TRUE(window.access().connecting());
    EXPECT_TRUE(window.receiveLog().isEmpty());

    const auto canceled = std::chrono::steady_clock::now();
    QTest::mouseClick(connectBox(window)->findChild<QPushButton *>(), Qt::LeftButton);
    EXPECT_LT(std::chrono::steady_clock::now() - canceled, kNeverLateBy);
    expectDisconnectedAsBefore(window, {});
    EXPECT_TRUE(waitFor([&] { return connectBox(window) == nullptr; }, 1000));
    EXPECT_LT(stall.longest(), kLongestTick) << "the window stood still";

    server.answer();
    pause(1500); // the abandoned try would have been answered
    EXPECT_EQ(server.take(0), -1) << "the abandoned Connect's connection was made";
    EXPECT_TRUE(window.errors.isEmpty()) << joinedLines(window.errors);
    EXPECT_TRUE(window.sendLog().isEmpty());
}

// A server slow to answer the negotiation: the box says so while the window goes on,
// and the Connect then ends as a Connect does.
TEST(RemoteConnect, AServerSlowToAnswerIsWaitedForAndTheConnectEndsAsAnyConnect)
{
    const auto slowness = 700ms; // each answer of the server's; the box comes in between
    ServerThatMayFallSilent server(true, slowness);
    WindowOnPty window(new TComPort(server.url()));
    LongestStall stall;
    ASSERT_TRUE(window.click(window.ui.btnConnect));
    ASSERT_TRUE(waitFor([&] { return connectBox(window) && connectBox(window)->isVisible(); }, 2 * slowness.count()));
    EXPECT_EQ(connectBox(window)->labelText(), WindowText::NegotiationWaiting.arg(server.where()));
    ASSERT_TRUE(waitFor([&] { return !window.access().connecting(); }, 10000));
    EXPECT_TRUE(waitFor([&] { return connectBox(window) == nullptr; }, 1000));
    EXPECT_LT(stall.longest(), kLongestTick) << "the window stood still";
    EXPECT_TRUE(window.access().connected());
    EXPECT_TRUE(window.access().port()->Connected()) << joinedLines(window.errors);
    EXPECT_EQ(window.ui.btnConnect->text(), "DisConnect");
    EXPECT_EQ(window.receiveLog(), QStringList{"Connnected"});
    for (QWidget *control : {static_cast<QWidget *>(window.ui.btnSend1), static_cast<QWidget *>(window.ui.btnSend2),
                             static_cast<QWidget *>(window.ui.btnAutoStart1), static_cast<QWidget *>(window.ui.btnAutoStart2),
                             static_cast<QWidget *>(window.ui.editSend1), static_cast<QWidget *>(window.ui.editSend2)})
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_TRUE(window.errors.isEmpty()) << joinedLines(window.errors);
}

// Left to itself the Connect to a server that never answers fails as a Connect that
// the server refuses: the error box, the window as before it; and the next Connect
// goes as any.
TEST(RemoteConnect, AConnectThatTheServerLeavesUnansweredFailsAsAnyFailedConnect)
{
    ServerThatMayFallSilent server(false);
    WindowOnPty window(new TComPort(server.url()));
    LongestStall stall;
    ASSERT_TRUE(window.click(window.ui.btnConnect));
    ASSERT_TRUE(waitFor([&] { return !window.access().connecting(); }, 20000));
    EXPECT_LT(stall.longest(), kLongestTick) << "the window stood still";
    ASSERT_EQ(window.errors.size(), 1);
    EXPECT_EQ(window.errors[0], "SetCommState function failed (win error code: 95)");
    expectDisconnectedAsBefore(window, {});
    EXPECT_TRUE(waitFor([&] { return connectBox(window) == nullptr; }, 1000));

    window.dismissErrors();
    server.answer(true);
    ASSERT_TRUE(window.connectPort()) << joinedLines(window.errors);
    EXPECT_EQ(window.ui.btnConnect->text(), "DisConnect");
    EXPECT_EQ(window.receiveLog(), QStringList{"Connnected"});
    EXPECT_TRUE(window.ui.btnSend1->isEnabled());
    EXPECT_EQ(window.errors.size(), 1);
}

// Closing the window while the server has not answered the negotiation ends the
// Connect at once, its connection with it, long before the server's time is up.
TEST(RemoteConnect, ClosingTheWindowEndsAConnectWaitingForTheServer)
{
    ServerThatMayFallSilent server(false);
    WindowOnPty window(new TComPort(server.url()));
    LongestStall stall;
    ASSERT_TRUE(window.click(window.ui.btnConnect));
    ASSERT_TRUE(waitFor([&] { return server.taken() == 1; }, 2000));
    QTimer::singleShot(0, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Yes)->click();
    });
    const auto closing = std::chrono::steady_clock::now();
    ASSERT_TRUE(window.access().connecting()) << "the negotiation ended by itself";
    EXPECT_TRUE(window.window->close());
    EXPECT_LT(std::chrono::steady_clock::now() - closing, kNeverLateBy);
    EXPECT_FALSE(window.access().connecting());
    EXPECT_FALSE(window.access().connected());
    EXPECT_TRUE(waitFor([&] { return server.endedByClient() == 1; }, 300)) << "the connection was left open";
    EXPECT_LT(stall.longest(), kLongestTick) << "the window stood still";
    pause(1500);
    EXPECT_FALSE(window.access().port()->Connected());
    EXPECT_TRUE(window.errors.isEmpty()) << joinedLines(window.errors);
}

// With reconnect on, each try to reach a server that takes the connection and never
// negotiates waits away from the window; once the server answers again the port is
// connected again.
TEST(RemoteConnect, WithReconnectTriesAtAServerThatNeverNegotiatesNeverHoldTheWindow)
{
    ServerThatMayFallSilent server(true);
    WindowOnPty window(new TComPort(server.url()));
    window.window->setReconnect(true);
    ASSERT_TRUE(window.connectPort()) << joinedLines(window.errors);
    {
        LongestStall stall;
        server.answer(false);
        server.drop();
        ASSERT_TRUE(waitFor([&] { return window.access().reconnecting(); }, 10000)) << "the loss went unnoticed";
        const int before = server.taken();
        // A try lasts the server's answer time, then the retry interval passes.
        pause(int(1.5 * (NetworkLine::kAnswerTime + Reconnector::kRetryInterval).count()));
        EXPECT_GE(server.taken() - before, 2) << "not tried again";
        EXPECT_LT(stall.longest(), kLongestTick) << "the window stood still";
    }
    EXPECT_TRUE(window.access().reconnecting());
    server.answer(true);
    ASSERT_TRUE(waitFor([&] { return window.access().port()->Connected(); }, 10000)) << "not connected again";
    EXPECT_EQ(window.receiveLog().first(), "Connnected");
    EXPECT_EQ(window.receiveLog().last(), "Connnected");
    EXPECT_TRUE(window.errors.isEmpty()) << joinedLines(window.errors);
}

// DisConnect does not wait for a server that never closes its side; the Connect
// straight after waits for that end away from the window, and then connects.
TEST(RemoteConnect, DisConnectFromAServerThatNeverClosesReturnsAtOnce)
{
    for (const char *scheme : {"socket", "rfc2217"}) {
        SCOPED_TRACE(scheme);
        ServerThatMayFallSilent server(true); // keeps every connection open until the client ends it
        WindowOnPty window(new TComPort(server.url(scheme)));
        ASSERT_TRUE(window.connectPort()) << joinedLines(window.errors);
        LongestStall stall;
        const auto clicked = std::chrono::steady_clock::now();
        ASSERT_TRUE(window.click(window.ui.btnConnect));
        EXPECT_LT(std::chrono::steady_clock::now() - clicked, kNeverLateBy);
        EXPECT_EQ(window.receiveLog().last(), "DisConnect");
        EXPECT_FALSE(window.access().port()->Connected());

        EXPECT_TRUE(waitFor([&] { return server.endedByClient() == 1; }, 1000)) << "the connection was not ended";

        // The server keeps its side open: the Connect waits for the earlier
        // connection's time to be up, and then connects.
        ASSERT_TRUE(window.click(window.ui.btnConnect));
        EXPECT_TRUE(window.access().connecting());
        ASSERT_TRUE(waitFor([&] { return !window.access().connecting(); }, 10000));
        EXPECT_LT(std::chrono::steady_clock::now() - clicked, kConnectionEndTime + 1s);
        EXPECT_TRUE(window.access().port()->Connected()) << joinedLines(window.errors);
        EXPECT_EQ(server.taken(), 2);
        EXPECT_LT(stall.longest(), kLongestTick) << "the window stood still";
    }
}

// ser2net takes no other client until it has seen the last one go: Connect straight
// after DisConnect finds its port free, and bytes go both ways.
TEST(RemoteConnect, ConnectStraightAfterDisConnectFindsTheServersPortFree)
{
    NEEDS_SER2NET();
    PtyDevice pty;
    Ser2Net server(pty.path(), Ser2Net::Accepter::Rfc2217);
    WindowOnPty window(std::move(pty), new TComPort(server.url()));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(window.connectPort()) << joinedLines(window.errors);
        window.device.send("hi");
        EXPECT_TRUE(waitFor([&] { return window.receiveLog().last() == "Receive Data : hi : 2 Bytes"; }))
            << joinedLines(window.receiveLog());
        window.ui.editSend1->setText("4F 4B");
        ASSERT_TRUE(window.click(window.ui.btnSend1));
        EXPECT_EQ(window.device.receive(2), "OK");
        ASSERT_TRUE(window.click(window.ui.btnConnect));
    }
    EXPECT_TRUE(window.errors.isEmpty()) << joinedLines(window.errors);
}
