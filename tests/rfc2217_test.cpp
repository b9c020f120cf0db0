// The telnet layer of a port on another machine, against servers that do what real
// ones rarely do: small tables for the decoder, the option state and the answers,
// then scripted servers that flood, trickle, refuse, hold the sends back, or send
// commands at any time. Each runs on a thread of the test's own, on 127.0.0.1.
#include "port/comport.h"
#include "port/comportanswers.h"
#include "port/networkline.h"
#include "port/remoteaddress.h"
#include "port/telnet.h"
#include "support/cputime.h"
#include "support/eventloop.h"
#include "support/fdio.h"
#include "support/received.h"
#include "support/refusal.h"
#include "support/windowtest.h"

#include <QProgressDialog>
#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace Telnet;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

QByteArray sb(int command, const QByteArray &value = {})
{
    return ComPortRequest(ComPort(command), value);
}

} // namespace

// Every data byte survives a command of two bytes, a stray byte after IAC, and a
// subnegotiation the server never ends, wherever a read cuts the stream.
TEST(TelnetDecoder, KeepsEveryDataByteAroundCommandsAndStrayBytes)
{
    const struct {
        const char *name;
        QByteArray stream;
        QByteArray data;
        std::vector<Command> commands;
    } cases[] = {
        {"NOP, DM, GA and AYT are two bytes", "a" + bytes({kIac, 241}) + "b" + bytes({kIac, 242}) + "c" + bytes({kIac, 249}) + "d"
                                                  + bytes({kIac, 246}) + "e",
         "abcde", {}},
        // A Synch sent as urgent data leaves IAC in the stream with its DM taken out.
        {"IAC before a byte below 240 keeps the byte", "x" + bytes({kIac}) + "yz" + bytes({kIac, 0x00}), QByteArray("xyz\0", 4), {}},
        {"a doubled IAC in a subnegotiation is one 0xFF", sb(101, bytes({0xFF, 0x01})) + "q", "q", {{kSb, kComPortOption, bytes({101, 0xFF, 0x01})}}},
        {"an unended subnegotiation gives way to the command after it",
         bytes({kIac, kSb, kComPortOption, 101, 0x05, kIac, kWill, 1}) + "r", "r", {{kWill, 1, {}}}},
        {"an unended subnegotiation before a doubled IAC",
         bytes({kIac, kSb, kComPortOption, 101, kIac, 241}) + "s" + bytes({kIac, kIac}), "s\xFF", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (qsizetype split = 0; split <= c.stream.size(); ++split) {
            SCOPED_TRACE(split);
            Decoder decoder;
            std::vector<Command> commands;
            QByteArray first = c.stream.first(split), second = c.stream.sliced(split);
            QByteArray got = first.first(decoder.decode(first.data(), first.size(), &commands));
            got += second.first(decoder.decode(second.data(), second.size(), &commands));
            EXPECT_EQ(got, c.data);
            ASSERT_EQ(commands.size(), c.commands.size());
            for (std::size_t i = 0; i < commands.size(); ++i) {
                EXPECT_EQ(commands[i].verb, c.commands[i].verb);
                EXPECT_EQ(commands[i].option, c.commands[i].option);
                EXPECT_EQ(commands[i].value, c.commands[i].value);
            }
        }
    }
}

// RFC 1143: what the client asked for is agreed or refused by the answer; every other
// offer is refused once per offer; a refusal that confirms the state gets nothing.
TEST(TelnetOptions, AnswerAsRfc1143KeepsTheState)
{
    const struct {
        const char *name;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> server; // verb, option
        QByteArray answers;
        bool comPort, binaryRefused;
    } cases[] = {
        {"agreement answers nothing", {{kDo, kBinary}, {kWill, kBinary}, {kDo, kComPortOption}, {kWill, kSuppressGoAhead}}, {}, true, false},
        {"a repeated agreement answers nothing", {{kDo, kComPortOption}, {kDo, kComPortOption}}, {}, true, false},
        {"offers not asked for are refused each time",
         {{kDo, 24}, {kWill, 1}, {kDo, 31}, {kWill, kComPortOption}, {kDo, 24}},
         Negotiation(kWont, 24) + Negotiation(kDont, 1) + Negotiation(kWont, 31) + Negotiation(kDont, kComPortOption)
             + Negotiation(kWont, 24),
         false, false},
        {"a refusal that confirms the state is not answered", {{kWont, 1}, {kDont, 24}, {kDont, 77}, {kWont, kComPortOption}}, {}, false, false},
        {"COM-PORT refused", {{kDont, kComPortOption}}, {}, false, false},
        {"BINARY refused", {{kDont, kBinary}}, {}, false, true},
        {"BINARY withdrawn after agreement is answered and said", {{kWill, kBinary}, {kWont, kBinary}}, Negotiation(kDont, kBinary), false, true},
        {"an agreed option withdrawn and offered again", {{kDo, kComPortOption}, {kDont, kComPortOption}, {kDo, kComPortOption}},
         Negotiation(kWont, kComPortOption) + Negotiation(kWill, kComPortOption), true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        EXPECT_EQ(options.start(), Negotiation(kWill, kBinary) + Negotiation(kDo, kBinary) + Negotiation(kWill, kSuppressGoAhead)
                                       + Negotiation(kDo, kSuppressGoAhead) + Negotiation(kWill, kComPortOption));
        QByteArray answers;
        for (const auto &[verb, option] : c.server)
            answers += options.take(verb, option);
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(options.ours(kComPortOption), c.comPort);
        EXPECT_EQ(options.binaryRefused(), c.binaryRefused);
    }
}

TEST(ComPortAnswers, AreReadByTheRequestsLengthAndMeaning)
{
    using Reading = ComPortAnswers::Reading;
    const auto asks = [] {
        return std::vector<ComPortAnswers::Ask>{
            {ComPort::SetBaudRate, bytes({0x00, 0x01, 0xC2, 0x00}), LineField::Rate, {}},
            {ComPort::SetDataSize, bytes({8}), LineField::DataBits, {}},
            {ComPort::SetControl, bytes({1}), LineField::Flow, {}},
            {ComPort::SetControl, bytes({8}), LineField::None, "DTR"},
            {ComPort::SetControl, bytes({11}), LineField::None, "RTS"},
        };
    };
    const struct {
        const char *name;
        std::vector<QByteArray> answers;
        std::vector<Reading> readings;
        std::vector<std::size_t> asksAnswered;
        std::uint32_t rate;
    } cases[] = {
        {"a rate of 8 bytes is read by its first 4", {bytes({101, 0x00, 0x01, 0xC2, 0x00, 0, 0, 0, 0})}, {Reading::Agreed}, {0}, 0},
        {"the rate in effect close to the one asked", {bytes({101, 0x00, 0x01, 0xC2, 0x08})}, {Reading::InEffect}, {0}, 115208},
        {"115384 for 115200", {bytes({101, 0x00, 0x01, 0xC2, 0xB8})}, {Reading::InEffect}, {0}, 115384},
        {"a rate far off", {bytes({101, 0x00, 0x00, 0x25, 0x80})}, {Reading::Refused}, {0}, 0},
        {"a rate cut short answers nothing", {bytes({101, 0x00, 0x01})}, {Reading::None}, {}, 0},
        {"data bits", {bytes({102, 8}), bytes({102, 8})}, {Reading::Agreed, Reading::None}, {1}, 0},
        {"data bits refused", {bytes({102, 7})}, {Reading::Refused}, {1}, 0},
        {"SET-CONTROL answers by group, in any order",
         {bytes({105, 12}), bytes({105, 9}), bytes({105, 1})}, {Reading::Refused, Reading::Refused, Reading::Agreed}, {4, 3, 2}, 0},
        {"BREAK, inbound flow and unknown values are no modem line",
         {bytes({105, 5}), bytes({105, 6}), bytes({105, 14}), bytes({105, 19}), bytes({105, 20}), bytes({105, 200})},
         {Reading::None, Reading::None, Reading::None, Reading::None, Reading::None, Reading::None}, {}, 0},
        {"flow values for the modem lines, once flow has its answer",
         {bytes({105, 1}), bytes({105, 1}), bytes({105, 1}), bytes({105, 1})},
         {Reading::Agreed, Reading::Unstated, Reading::Unstated, Reading::None}, {2, 3, 4}, 0},
        {"notifications and mask answers", {bytes({107, 0x30}), bytes({106, 0x60}), bytes({110, 0}), bytes({111, 0})},
         {Reading::None, Reading::None, Reading::None, Reading::None}, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ComPortAnswers answers(asks());
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            const ComPortAnswers::Result r = answers.take(c.answers[i]);
            EXPECT_EQ(int(r.reading), int(c.readings[i])) << i;
            if (r.reading == Reading::InEffect) {
                EXPECT_EQ(r.rate, c.rate);
            }
        }
        for (std::size_t i = 0; i < answers.asks().size(); ++i)
            EXPECT_EQ(answers.answered(i), std::count(c.asksAnswered.begin(), c.asksAnswered.end(), i) == 1) << i;
    }
    for (int v = 0; v < 256; ++v) {
        const int group = ComPortAnswers::controlGroup(std::uint8_t(v));
        EXPECT_EQ(group, v <= 3 ? 0 : v <= 6 ? 1 : v <= 9 ? 2 : v <= 12 ? 3 : v <= 19 ? 4 : -1) << v;
    }
}

namespace {

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
    }
    return 0;
}

// The client's side as a server sees it: the user's bytes and the commands.
struct Heard {
    QByteArray data;
    std::vector<Command> commands;
    int count(std::uint8_t verb, std::uint8_t option) const
    {
        return int(std::count_if(commands.begin(), commands.end(),
                                 [&](const Command &c) { return c.verb == verb && c.option == option; }));
    }
};

// A server of the test's own that plays `script` on the one connection it takes, on a
// thread of its own. The script's sends and reads end once the server is stopped.
class ScriptedServer {
public:
    class Client {
    public:
        Client(int fd, const std::atomic<bool> &stop) : m_fd(fd), m_stop(stop) {}
        bool stopping() const { return m_stop; }
        // Ends the connection, as a server that lets its client go.
        void hangUp() { ::shutdown(m_fd, SHUT_RDWR); }
        // False once the client is gone or the server stops.
        bool send(const QByteArray &bytes) { return !m_stop && sendAll(m_fd, bytes.constData(), std::size_t(bytes.size())); }
        // Takes what comes within `wait`; false once the client is gone.
        bool hear(std::chrono::milliseconds wait)
        {
            pollfd ready{m_fd, POLLIN, 0};
            if (m_stop || ::poll(&ready, 1, int(wait.count())) < 0)
                return false;
            if (ready.revents == 0)
                return true;
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            std::vector<Command> commands;
            const qsizetype kept = m_decoder.decode(buffer, n, &commands);
            const std::lock_guard lock(m_mutex);
            m_heard.data.append(buffer, kept);
            m_heard.commands.insert(m_heard.commands.end(), commands.begin(), commands.end());
            return true;
        }
        Heard heard()
        {
            const std::lock_guard lock(m_mutex);
            return m_heard;
        }
        // Agrees to what the client asks and answers each request with its value
        // until the client has asked everything (the modem state mask is last).
        bool agree()
        {
            std::size_t seen = 0;
            for (bool done = false; !done;) {
                if (!hear(100ms))
                    return false;
                QByteArray reply;
                const Heard now = heard();
                for (; seen < now.commands.size(); ++seen) {
                    const Command &c = now.commands[seen];
                    if (c.verb == kWill)
                        reply += Negotiation(kDo, c.option);
                    else if (c.verb == kDo)
                        reply += Negotiation(kWill, c.option);
                    else if (c.verb == kSb && !c.value.isEmpty()) {
                        reply += ComPortRequest(ComPort(std::uint8_t(c.value[0]) + kAnswer), c.value.sliced(1));
                        done = c.value[0] == char(ComPort::SetModemStateMask);
                    }
                }
                if (!send(reply))
                    return false;
            }
            return true;
        }

    private:
        const int m_fd;
        const std::atomic<bool> &m_stop;
        Decoder m_decoder;
        std::mutex m_mutex;
        Heard m_heard;
    };
    using Script = std::function<void(Client &)>;

    explicit ScriptedServer(Script script)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, script = std::move(script)] {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            m_fd = fd;
            {
                Client client(fd, m_stop);
                {
                    const std::lock_guard lock(m_mutex);
                    m_client = &client;
                }
                script(client);
                while (!m_stop && client.hear(50ms)) {
                }
                const std::lock_guard lock(m_mutex);
                m_heard = client.heard();
                m_client = nullptr;
            }
            ::close(fd);
        });
    }
    ~ScriptedServer() { stop(); }
    QByteArray url() const { return "rfc2217://127.0.0.1:" + QByteArray::number(m_port); }
    // What the client sent, once the server has stopped.
    Heard stop()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        if (const int fd = m_fd; fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(std::exchange(m_listener, -1));
        return m_heard;
    }
    // What the client sent so far, while the script runs or after.
    Heard heard()
    {
        const std::lock_guard lock(m_mutex);
        return m_client ? m_client->heard() : m_heard;
    }

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<int> m_fd{-1};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    Client *m_client = nullptr;
    Heard m_heard;
    std::thread m_thread;
};


// What a refused Open took, in time, CPU and memory.
struct Cost {
    Refusal refusal;
    double seconds, cpu;
    long residentGrowthKiB;
};

Cost openRefused(TComPort &port)
{
    const long before = residentKiB();
    const double cpu = cpuSeconds();
    const Clock::time_point start = Clock::now();
    Cost cost{OpenRefusal(port), 0, 0, 0};
    cost.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cost.cpu = cpuSeconds() - cpu;
    cost.residentGrowthKiB = residentKiB() - before;
    return cost;
}

} // namespace

// A server that never stops sending ends the negotiation at the caps, at once; one that
// sends slowly for ever, by the clock. Neither is waited on longer than an exchange's
// answer time, nor makes the client keep more than the caps.
TEST(HostileServer, KeepsSendingDuringTheNegotiation)
{
    const QByteArray willOffers = Negotiation(kWill, 77).repeated(1000);
    const QByteArray junk(16384, 'j');
    const struct {
        const char *name;
        ScriptedServer::Script script;
        std::string message;
        QString hint;
        double atLeast, atMost; // seconds
        double cpuPerSecond;
    } cases[] = {
        {"endless WILL 77, never DO COM-PORT",
         [&](ScriptedServer::Client &c) {
             while (c.send(willOffers)) {
             }
         },
         "Unable to open com port (win error code: 71)", "sent over 4096 telnet commands", 0, 2.0, 1.0},
        {"DO COM-PORT, then data without end",
         [&](ScriptedServer::Client &c) {
             if (c.send(Negotiation(kDo, kComPortOption)))
                 while (c.send(junk)) {
                 }
         },
         "Unable to open com port (win error code: 90)", "sent over 1024 KiB of data before the line was set up", 0, 2.0, 1.0},
        {"DO COM-PORT, then a subnegotiation without end",
         [&](ScriptedServer::Client &c) {
             if (c.send(Negotiation(kDo, kComPortOption) + bytes({kIac, kSb, kComPortOption})))
                 while (c.send(junk)) {
                 }
         },
         "Unable to open com port (win error code: 90)", "sent over 1024 KiB of telnet commands", 0, 2.0, 1.0},
        {"DO COM-PORT, then a trickle of data and no answer",
         [&](ScriptedServer::Client &c) {
             if (c.send(Negotiation(kDo, kComPortOption)))
                 while (c.send(junk.first(200)) && c.hear(20ms)) {
                 }
         },
         "SetCommState function failed (win error code: 110)", "did not answer for 9600 baud within 3 seconds", 2.9, 4.5, 0.2},
        {"a trickle of NOPs, never DO COM-PORT",
         [&](ScriptedServer::Client &c) {
             while (c.send(bytes({kIac, 241})) && c.hear(5ms)) {
             }
         },
         "SetCommState function failed (win error code: 95)", "does not take line settings", 2.9, 4.5, 0.2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        TComPort port(server.url());
        const Cost cost = openRefused(port);
        EXPECT_EQ(cost.refusal.message, c.message);
        EXPECT_TRUE(cost.refusal.hint.contains(c.hint)) << cost.refusal.hint.toStdString();
        EXPECT_GE(cost.seconds, c.atLeast);
        EXPECT_LE(cost.seconds, c.atMost);
        EXPECT_LE(cost.cpu, c.cpuPerSecond * std::max(1.0, cost.seconds)) << cost.seconds << " s";
        EXPECT_LT(cost.residentGrowthKiB, 16 * 1024);
        EXPECT_FALSE(port.Connected());
    }
}

// A server that closes says nothing of another client unless it said so itself; one
// that refuses BINARY is refused.
TEST(HostileServer, RefusalsSayWhatHappened)
{
    const struct {
        const char *name;
        ScriptedServer::Script script;
        std::string message;
        QString hint;
    } cases[] = {
        {"closed at once", [](ScriptedServer::Client &c) { c.hangUp(); }, "Unable to open com port (win error code: 104)",
         "closed the connection during the negotiation"},
        {"closed with a word", [](ScriptedServer::Client &c) {
             c.send("Port already in use\r\n");
             c.hangUp();
         },
         "Unable to open com port (win error code: 104)", "closed the connection: \"Port already in use\""},
        {"WONT BINARY",
         [](ScriptedServer::Client &c) {
             c.send(Negotiation(kDo, kComPortOption) + Negotiation(kWont, kBinary));
             c.hear(3000ms);
         },
         "Unable to open com port (win error code: 71)", "refuses binary transmission"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        TComPort port(server.url());
        const Refusal refusal = OpenRefusal(port);
        EXPECT_EQ(refusal.message, c.message);
        EXPECT_TRUE(refusal.hint.contains(c.hint)) << refusal.hint.toStdString();
        EXPECT_FALSE(refusal.hint.contains("another client")) << refusal.hint.toStdString();
    }
}

// The rate a server has in effect and modem lines answered with the flow setting (as
// sredird answers them) are said once; notifications and extra answers fail nothing.
TEST(HostileServer, AnswersAsRealServersGiveThemConnect)
{
    ScriptedServer server([](ScriptedServer::Client &c) {
        c.send(Negotiation(kDo, kComPortOption) + Negotiation(kWill, kBinary) + Negotiation(kDo, kBinary) + sb(107, bytes({0x30})));
        for (int answered = 0; answered < 7 && c.hear(100ms);) {
            const Heard heard = c.heard();
            QByteArray reply;
            for (; answered < 7 && std::count_if(heard.commands.begin(), heard.commands.end(),
                                                  [](const Command &k) { return k.verb == kSb; }) > answered;
                 ++answered) {
                static const QByteArray answers[] = {
                    sb(101, bytes({0x00, 0x01, 0xC2, 0xB8, 0, 0, 0, 0})), sb(102, bytes({8})), sb(103, bytes({1})),
                    sb(104, bytes({1})), sb(105, bytes({1})) + sb(105, bytes({5})), sb(105, bytes({1})), sb(105, bytes({1})),
                };
                reply += answers[answered];
            }
            c.send(reply);
        }
    });
    TComPort port(server.url(), LineSettings{115200});
    ASSERT_NO_THROW(port.Open());
    const QString where = "127.0.0.1:" + server.url().split(':').last();
    EXPECT_EQ(port.Notice(), QStringLiteral("the server at %1 runs the line at 115384 baud, the nearest it has to 115200; "
                                            "the server at %1 answered for DTR and RTS with its flow control setting: they "
                                            "stand as it keeps them")
                                 .arg(where));
    port.Close();
    const Heard heard = server.stop();
    // Notifications asked off, once each.
    EXPECT_EQ(std::count_if(heard.commands.begin(), heard.commands.end(),
                            [](const Command &k) { return k.value == bytes({10, 0}) || k.value == bytes({11, 0}); }),
              2);
}

// After Connect the reader answers what the server asks, once per offer, while a long
// write full of doubled bytes goes on: the answers go between whole bytes of it.
TEST(HostileServer, LateOffersAreRefusedOnceWithoutTearingAWrite)
{
    std::atomic<bool> agreed{false};
    ScriptedServer server([&](ScriptedServer::Client &c) {
        if (!c.agree())
            return;
        agreed = true;
        QByteArray offers = Negotiation(kDo, 24) + Negotiation(kWill, 1) + Negotiation(kDo, 31) + Negotiation(kWill, kComPortOption)
                            // confirming what the client said: nothing to answer
                            + Negotiation(kWont, 1) + Negotiation(kDont, 24) + Negotiation(kDo, kComPortOption);
        for (int option = 100; option < 200; ++option)
            offers += Negotiation(kDo, std::uint8_t(option));
        for (qsizetype i = 0; i < offers.size() && !c.stopping(); i += 3) {
            c.send(offers.sliced(i, 3));
            c.hear(1ms);
        }
    });
    TComPort port(server.url());
    ASSERT_NO_THROW(port.Open());
    QByteArray big;
    for (int i = 0; i < 4 * 1024 * 1024; ++i)
        big.append(char(i % 3 == 0 ? 0xFF : i));
    QSignalSpy done(&port, &TComPort::WriteDone);
    QSignalSpy failed(&port, &TComPort::WriteFailed);
    ASSERT_TRUE(runUntil([&] { return agreed.load(); }, 5000ms));
    if (!port.BeginWrite(big)) {
        EXPECT_TRUE(runUntil([&] { return !done.isEmpty() || !failed.isEmpty(); }, 60000ms));
    }
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_TRUE(runUntil([&] { return server.heard().count(kWont, 199) == 1 && server.heard().data.size() == big.size(); }, 10000ms));
    runFor(300ms); // nothing more may come
    port.Close();
    const Heard heard = server.stop();
    EXPECT_TRUE(heard.data == big) << heard.data.size();
    EXPECT_EQ(heard.count(kWont, 24), 1);
    EXPECT_EQ(heard.count(kDont, 1), 1);
    EXPECT_EQ(heard.count(kWont, 31), 1);
    EXPECT_EQ(heard.count(kDont, kComPortOption), 1);
    EXPECT_EQ(heard.count(kWill, kComPortOption), 1); // the request at the start, only
    for (int option = 100; option < 200; ++option)
        EXPECT_EQ(heard.count(kWont, std::uint8_t(option)), 1) << option;
}

// A write given up (a Cancel, a time-out) after the first half of a doubled 0xFF
// went out leaves the other half owed: it goes out as 0xFF, not some other byte the
// server would take for a command, whatever wakes the owner first.
TEST(HostileServer, TheOwedHalfOfADoubledByteGoesOutAsItself)
{
    std::atomic<int> reads{0};
    std::atomic<bool> drain{false};
    std::atomic<bool> drained{false};
    ScriptedServer server([&](ScriptedServer::Client &c) {
        if (!c.agree())
            return;
        // Reads only when asked: the client's sends back up meanwhile.
        for (int done = 0; !drain && !c.stopping();) {
            if (done < reads) {
                c.hear(100ms);
                ++done;
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        // Until nothing more comes.
        for (qsizetype before = -1; before != c.heard().data.size();) {
            before = c.heard().data.size();
            if (!c.hear(300ms))
                break;
        }
        drained = true;
    });
    NetworkLine line(*ParseRemoteAddress(server.url()).address, LineSettings{});
    const Heard agreed = server.heard();
    const QByteArray ones(64 * 1024, char(0xFF));
    // Where the connection stops taking bytes is the kernel's: as many tries as it
    // takes to stop it between the two halves of one.
    for (int round = 0; round < 200 && !line.owes(); ++round) {
        line.beginWrite();
        for (Clock::time_point until = Clock::now() + 2s; Clock::now() < until && line.writeSome(ones) > 0;) {
        }
        if (!line.owes())
            ++reads;
    }
    ASSERT_TRUE(line.owes());
    line.beginWrite(); // given up
    drain = true;
    // As the owner does once the connection has room (or a command from the server
    // wakes it).
    for (const Clock::time_point until = Clock::now() + 10s; line.owes() && Clock::now() < until;) {
        line.service();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(line.owes());
    ASSERT_TRUE(runUntil([&] { return drained.load(); }, 20000ms));
    const Heard heard = server.stop();
    const QByteArray data = heard.data.sliced(agreed.data.size());
    EXPECT_EQ(data.count(char(0xFF)), data.size()) << "other bytes: " << data.size() - data.count(char(0xFF));
}

// Data around commands of two bytes and stray bytes after IAC reaches the user whole.
TEST(HostileServer, DataAroundCommandsComesWhole)
{
    const QByteArray stream = "a" + bytes({kIac, 241}) + "b" + bytes({kIac, 242}) + "c" + bytes({kIac}) + "d"
                              + bytes({kIac, kSb, kComPortOption, 107, kIac, kWill, 1}) + "e" + bytes({kIac, kIac}) + "f";
    ScriptedServer server([&](ScriptedServer::Client &c) {
        if (c.agree())
            for (char b : stream)
                c.send(QByteArray(1, b));
    });
    TComPort port(server.url());
    Received received(port);
    ASSERT_NO_THROW(port.Open());
    EXPECT_TRUE(runUntil([&] { return received.bytes.size() >= 7; }, 5000ms));
    EXPECT_TRUE(runUntil([&] { return server.heard().count(kDont, 1) == 1; }, 5000ms));
    runFor(200ms);
    EXPECT_EQ(received.bytes, QByteArray("abcde\xFF" "f"));
    EXPECT_TRUE(received.errors.isEmpty());
}

// A server's FLOWCONTROL-SUSPEND holds the sends until its RESUME, however long past
// the write's time-out, with the program asleep meanwhile.
TEST(HostileServer, SuspendHoldsTheSendsUntilResume)
{
    std::atomic<bool> resumed{false};
    std::atomic<qsizetype> heardWhileHeld{-1};
    ScriptedServer server([&](ScriptedServer::Client &c) {
        if (!c.agree())
            return;
        // The byte after it tells the test the reader has seen the hold.
        c.send(sb(108) + "S");
        for (const Clock::time_point until = Clock::now() + 2500ms; Clock::now() < until && c.hear(50ms);) {
        }
        heardWhileHeld = c.heard().data.size();
        resumed = true;
        c.send(sb(109));
    });
    TComPort port(server.url()); // 9600 baud: a 5-byte write times out after 1.5 s
    Received received(port);
    ASSERT_NO_THROW(port.Open());
    ASSERT_TRUE(runUntil([&] { return received.bytes == "S"; }, 5000ms));
    QSignalSpy done(&port, &TComPort::WriteDone);
    QSignalSpy failed(&port, &TComPort::WriteFailed);
    const double cpu = cpuSeconds();
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(port.BeginWrite("hello"));
    EXPECT_TRUE(port.Writing());
    EXPECT_TRUE(runUntil([&] { return resumed.load(); }, 10000ms));
    const double held = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LE(cpuSeconds() - cpu, 0.2 * std::max(1.0, held)) << held << " s held";
    EXPECT_EQ(heardWhileHeld, 0);
    EXPECT_TRUE(runUntil([&] { return !done.isEmpty() || !failed.isEmpty(); }, 5000ms));
    EXPECT_EQ(done.size(), 1);
    EXPECT_TRUE(failed.isEmpty()) << failed.value(0).value(0).toString().toStdString();
    EXPECT_TRUE(runUntil([&] { return server.heard().data == "hello"; }, 5000ms));
    port.Close();
    EXPECT_TRUE(received.errors.isEmpty());
}

// A connection lost while the server holds the sends cannot let them go any more: the
// send waiting for it ends as one on a connection that broke does (the kernel may still
// take its bytes, or refuse them), not waits for ever.
TEST(HostileServer, ASendHeldByAServerThatGoesEnds)
{
    std::atomic<bool> hangUp{false};
    ScriptedServer server([&](ScriptedServer::Client &c) {
        if (!c.agree())
            return;
        c.send(sb(108) + "S");
        while (!hangUp && c.hear(50ms)) {
        }
        c.hangUp();
    });
    TComPort port(server.url());
    Received received(port);
    ASSERT_NO_THROW(port.Open());
    ASSERT_TRUE(runUntil([&] { return received.bytes == "S"; }, 5000ms));
    QSignalSpy done(&port, &TComPort::WriteDone);
    QSignalSpy failed(&port, &TComPort::WriteFailed);
    EXPECT_FALSE(port.BeginWrite("hello"));
    runFor(300ms);
    hangUp = true;
    EXPECT_TRUE(runUntil([&] { return !received.errors.isEmpty(); }, 5000ms));
    EXPECT_TRUE(runUntil([&] { return done.size() + failed.size() == 1; }, 5000ms));
    EXPECT_FALSE(port.Writing());
    port.Close();
}

// BINARY withdrawn after Connect would let the server change bytes on the way: the
// connection ends, said once.
TEST(HostileServer, BinaryWithdrawnAfterConnectEndsTheConnectionOnce)
{
    ScriptedServer server([](ScriptedServer::Client &c) {
        if (c.agree())
            c.send(Negotiation(kWont, kBinary) + "x");
    });
    TComPort port(server.url());
    Received received(port);
    ASSERT_NO_THROW(port.Open());
    EXPECT_TRUE(runUntil([&] { return !received.errors.isEmpty(); }, 5000ms));
    runFor(300ms);
    EXPECT_EQ(received.errors, QStringList{"ClearCommError function failed (win error code: 71)"});
    port.Close();
}

// In the window: a send the server holds back waits as one that flow control holds,
// with the waiting box on screen and the window answering, and goes out at RESUME.
TEST(HostileServer, ASendHeldByTheServerShowsTheWaitingBoxUntilResume)
{
    std::atomic<bool> release{false};
    ScriptedServer server([&](ScriptedServer::Client &c) {
        if (!c.agree())
            return;
        c.send(sb(108) + "S");
        while (!release && c.hear(50ms)) {
        }
        c.send(sb(109));
    });
    WindowOnPty on(new TComPort(server.url()));
    ASSERT_TRUE(on.connectPort()) << on.errors.join('\n').toStdString();
    ASSERT_TRUE(waitFor([&] { return on.receiveLog().contains("Receive Data : S : 1 Bytes"); }));
    on.ui.editSend1->setText("41 42");
    ASSERT_TRUE(on.click(on.ui.btnSend1));
    ASSERT_TRUE(on.access().sendWaiting());

    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, Clock::now() - std::exchange(last, Clock::now())); });
    tick.start(50);
    pause(int(WriteTimeout(LineSettings{}, 2)->count()) + 300); // past the write's time-out
    EXPECT_LE(longest, 250ms);
    EXPECT_TRUE(on.errors.isEmpty()) << on.errors.join('\n').toStdString();
    EXPECT_TRUE(on.access().sendWaiting());
    const QProgressDialog *offer = on.access().sendProgress()->box();
    ASSERT_NE(offer, nullptr);
    EXPECT_TRUE(offer->isVisible());
    EXPECT_TRUE(on.sendLog().isEmpty());
    EXPECT_TRUE(server.heard().data.isEmpty());

    release = true;
    ASSERT_TRUE(waitFor([&] { return !on.access().sendWaiting(); }, 5000));
    EXPECT_EQ(on.sendLog(), QStringList({"Send Data = 41 42 : 2 Bytes"}));
    EXPECT_TRUE(waitFor([&] { return server.heard().data == "AB"; }));
    EXPECT_TRUE(on.errors.isEmpty()) << on.errors.join('\n').toStdString();
}
