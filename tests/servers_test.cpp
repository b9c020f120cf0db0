// Ports on other machines against RFC 2217 servers no one here wrote, besides ser2net
// (remote_test): sredird and pyserial's PortManager, each serving a pseudo-terminal
// whose far end the test holds. Skipped where a server is not installed
// (scripts/setup.sh installs them).
#include "port/comport.h"
#include "port/reconnector.h"
#include "support/portserver.h"
#include "support/received.h"
#include "support/servedline.h"
#include "support/serverprocess.h"
#include "support/windowtest.h"

#include <QSignalSpy>

#include <algorithm>
#include <chrono>

namespace {

using Kind = PortServer::Kind;
using Parity = LineSettings::Parity;
using Flow = LineSettings::Flow;

class Served : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        if (const QString missing = PortServer::missing(GetParam()); !missing.isEmpty())
            GTEST_SKIP() << "SKIPPED: " << missing.toStdString() << " is not installed (scripts/setup.sh installs it)";
    }
    // sredird drops what its device brings faster than it passes it on: it reads the
    // device on while its writes to the network, a byte at a time, lag behind (measured:
    // 4 KiB of 256 KiB lost from a pseudo-terminal written at once; on a loaded machine
    // 30 KiB even at 100 KiB/s). So its far end sends a piece only once the one before
    // has come through, as a line whose flow control holds it back (pieces of 4 KiB
    // overflow it even on an idle machine).
    qsizetype linePiece() const
    {
        return GetParam() == Kind::Sredird ? 1024 : 0;
    }
};

std::string kindName(const ::testing::TestParamInfo<Kind> &info)
{
    return info.param == Kind::Sredird ? "sredird" : "pyserial";
}

// The server makes the line raw as it opens it, which may be after its answers: the
// far end sends once it has, or the line would echo and change the bytes.
bool madeRaw(const PtyDevice &pty)
{
    return waitFor([&] { return (lineOf(pty).c_lflag & (ICANON | ECHO | ISIG)) == 0; });
}

} // namespace

// What the pseudo-terminal keeps of the line (rate, stop bits, flow control) is what
// was asked; what the server says of the modem lines is said once.
TEST_P(Served, LineSettingsReachTheServedLine)
{
    PtyDevice pty;
    PortServer server(GetParam(), pty.path());
    const struct {
        LineSettings line;
        tcflag_t stop, flow;
    } cases[] = {
        {{115200, 8, Parity::None, 1, Flow::None, true, true}, 0, 0},
        {{1200, 8, Parity::None, 2, Flow::Hardware, false, false}, CSTOPB, CRTSCTS},
        {{57600, 8, Parity::None, 2, Flow::None, true, false}, CSTOPB, 0},
    };
    TComPort port(server.url());
    for (const auto &c : cases) {
        SCOPED_TRACE(DescribeLineSettings(c.line).toStdString());
        ASSERT_TRUE(waitFor([&] { return server.free(); })) << "the server still serves the connection before";
        ASSERT_TRUE(port.setDevice(server.url(), c.line));
        ASSERT_NO_THROW(port.Open());
        // Answered, and so set, before the answer came.
        const termios2 line = lineOf(pty);
        EXPECT_EQ(line.c_ospeed, c.line.baudRate);
        EXPECT_EQ(line.c_cflag & CSTOPB, c.stop);
        EXPECT_EQ(line.c_cflag & CRTSCTS, c.flow);
        const QString where = QStringLiteral("127.0.0.1:%1").arg(server.port());
        const QString lines = c.line.flow == Flow::Hardware ? QStringLiteral("DTR") : QStringLiteral("DTR and RTS");
        // sredird answers for the modem lines with its flow control setting;
        // pyserial's server sets them on a line that has none without a word.
        EXPECT_EQ(port.Notice(), GetParam() == Kind::Sredird
                                     ? QStringLiteral("the server at %1 answered for %2 with its flow control setting: "
                                                      "they stand as it keeps them")
                                           .arg(where, lines)
                                     : QString());
        port.Close();
    }
}

TEST_P(Served, FloodsOfEveryByteValueBothWaysArriveExactly)
{
    PtyDevice pty;
    PortServer server(GetParam(), pty.path());
    TComPort port(server.url(), LineSettings{115200});
    Received received(port);
    ASSERT_NO_THROW(port.Open());
    ASSERT_TRUE(madeRaw(pty));
    const QByteArray incoming = randomBytes(256 * 1024, 1);
    const QByteArray outgoing = randomBytes(64 * 1024, 2);
    QSignalSpy done(&port, &TComPort::WriteDone);
    QSignalSpy failed(&port, &TComPort::WriteFailed);
    // One way after the other: sredird loses bytes when both ways flood at once
    // (both ways at once are tried against ser2net in remote_test).
    if (!port.BeginWrite(outgoing)) {
        EXPECT_TRUE(waitFor([&] { return !done.isEmpty() || !failed.isEmpty(); }, 30000));
        EXPECT_TRUE(failed.isEmpty()) << failed.value(0).value(0).toString().toStdString();
    }
    EXPECT_TRUE(pty.receive(outgoing.size(), std::chrono::seconds(30)) == outgoing);
    const auto arrived = [&](qsizetype size) {
        return waitFor([&] { return received.bytes.size() >= size; }, 30000);
    };
    if (linePiece() == 0) {
        FarEndSender sender(pty.master(), incoming);
        EXPECT_TRUE(arrived(incoming.size())) << received.bytes.size();
    }
    for (qsizetype sent = 0; linePiece() > 0 && sent < incoming.size() && !HasFailure(); sent += linePiece()) {
        pty.send(incoming.mid(sent, linePiece()));
        EXPECT_TRUE(arrived(std::min(sent + linePiece(), incoming.size()))) << received.bytes.size();
    }
    pause(300); // nothing more may come
    EXPECT_TRUE(received.bytes == incoming) << received.bytes.size();
    EXPECT_EQ(pty.drain(), QByteArray());
    EXPECT_TRUE(received.errors.isEmpty()) << received.errors.join('\n').toStdString();
    port.Close();
}

// With reconnect on, a server killed while the far end floods is waited for, and once
// it is back (on a new pseudo-terminal) connected to again by itself.
TEST_P(Served, KilledMidFloodAndBackIsConnectedToAgain)
{
    // The log's last lines, for a failure: the flood's lines are long.
    const auto joined = [](const QStringList &lines) { return lines.mid(lines.size() - 3).join('\n').left(2000).toStdString(); };
    const std::uint16_t tcpPort = ServerProcess::freePort();
    PtyDevice first, back;
    auto server = std::make_unique<PortServer>(GetParam(), first.path(), tcpPort);
    WindowOnPty window(std::move(first), new TComPort(server->url(), LineSettings{115200}));
    window.window->setReconnect(true);
    ASSERT_TRUE(window.connectPort()) << joined(window.errors);
    ASSERT_TRUE(madeRaw(window.device));
    {
        FarEndSender flood(window.device.master(), randomBytes(16 * 1024, 3), true);
        ASSERT_TRUE(waitFor([&] { return window.receiveLog().size() > 20; }, 20000)) << joined(window.receiveLog());
        server->kill();
        // The loss comes after what the socket still holds of the flood, which is shown
        // first: a slow build on a loaded machine took 20 s over it.
        ASSERT_TRUE(waitFor([&] { return window.access().reconnecting(); }, 60000)) << "the loss went unnoticed";
    }
    EXPECT_FALSE(window.access().port()->Connected());
    EXPECT_TRUE(window.receiveLog().last().startsWith("Lost ")) << joined(window.receiveLog());
    server = std::make_unique<PortServer>(GetParam(), back.path(), tcpPort);
    ASSERT_TRUE(waitFor([&] { return window.access().port()->Connected(); }, 10000)) << "not connected again";
    ASSERT_TRUE(madeRaw(back));
    EXPECT_EQ(lineOf(back).c_ospeed, 115200u);
    // What came since, as the log shows it: a server may pass the bytes on in pieces.
    const qsizetype since = window.receiveLog().size();
    const auto cameSince = [&] {
        QString text;
        for (const QString &line : window.receiveLog().mid(since)) {
            if (line.startsWith("Receive Data : "))
                text += line.mid(15, line.lastIndexOf(" : ") - 15);
        }
        return text;
    };
    back.send("after");
    EXPECT_TRUE(waitFor([&] { return cameSince() == "after"; }, 10000)) << joined(window.receiveLog());
    ASSERT_TRUE(window.click(window.ui.btnConnect));
    EXPECT_FALSE(window.access().port()->Connected());
    EXPECT_EQ(window.receiveLog().last(), "DisConnect");
    EXPECT_TRUE(window.errors.isEmpty()) << joined(window.errors);
}

INSTANTIATE_TEST_SUITE_P(Servers, Served, ::testing::Values(Kind::Sredird, Kind::PySerial), kindName);
