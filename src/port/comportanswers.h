#pragma once

#include "port/linedevice.h"
#include "port/telnet.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The settings a client asks of a server's port over the COM-PORT-OPTION, and each
// answer read as RFC 2217 has it: the value as long as asked and meaning what it
// asks, whatever the server sends after it (a baud rate is the first 4 bytes), and a
// SET-CONTROL answer matched to a request of its own group.
class ComPortAnswers {
public:
    struct Ask {
        Telnet::ComPort request;
        QByteArray value;
        LineField field; // None for a modem line
        QString name;    // for a modem line: "DTR", "RTS"
    };
    // How an answer reads: for no request asked (a notification, an extra answer);
    // agreed; a baud rate the server has in effect, close to the one asked; an
    // answer for a modem line that does not say its state (a server that answers
    // with its flow control setting); refused.
    enum class Reading { None, Agreed, InEffect, Unstated, Refused };
    struct Result {
        Reading reading = Reading::None;
        std::size_t ask = 0;
        std::uint32_t rate = 0; // the rate in effect, for InEffect
    };

    explicit ComPortAnswers(std::vector<Ask> asks) : m_asks(std::move(asks)), m_answered(m_asks.size(), false) {}
    const std::vector<Ask> &asks() const { return m_asks; }

    // Reads a subnegotiation value of the COM-PORT-OPTION, its command first.
    Result take(QByteArrayView answer);
    bool answered(std::size_t ask) const { return m_answered[ask]; }
    // Every line setting, the modem lines aside; everything.
    bool linesAnswered() const;
    bool allAnswered() const;

    // SET-CONTROL's groups (RFC 2217): 0 to 3 outbound flow control, 4 to 6 BREAK,
    // 7 to 9 DTR, 10 to 12 RTS, 13 to 19 inbound flow control; -1 for none of them.
    static int controlGroup(std::uint8_t value);

private:
    std::vector<Ask> m_asks;
    std::vector<bool> m_answered;
};
