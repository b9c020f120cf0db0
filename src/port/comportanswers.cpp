/*
 * Matches a server's answers to the requests still open and judges each against the value asked.
 * An answer settles at most one ask, the first open one in list order that fits, so repeated
 * requests are paired with answers in the order they were asked. Settled means answered, not
 * agreed: a refusal closes its ask too, and the two completion checks say nothing about success.
 */
#include "port/comportanswers.h"

#include <algorithm>

using namespace Telnet;

namespace {

// Needs at least four bytes, highest first: 00 01 C2 00 gives 115200. The step through uint8_t
// keeps a byte such as C2 from being sign-extended over the higher ones.
std::uint32_t rateOf(QByteArrayView value)
{
    return std::uint32_t(std::uint8_t(value[0])) << 24 | std::uint32_t(std::uint8_t(value[1])) << 16
           | std::uint32_t(std::uint8_t(value[2])) << 8 | std::uint8_t(value[3]);
}

// A UART takes a rate up to about 2 % off; a server whose clock divides to the
// nearest it has (115384 for 115200) keeps a working line.
bool closeEnough(std::uint32_t inEffect, std::uint32_t asked)
{
    const std::uint64_t off = inEffect > asked ? inEffect - asked : asked - inEffect;
    // For 115384 against 115200, 184 * 50 = 9200 passes. The product needs 64 bits, since a wild
    // rate times 50 overflows 32.
    return off * 50 <= asked;
}

} // namespace

int ComPortAnswers::controlGroup(std::uint8_t value)
{
    return value <= 3 ? 0 : value <= 6 ? 1 : value <= 9 ? 2 : value <= 12 ? 3 : value <= 19 ? 4 : -1;
}

ComPortAnswers::Result ComPortAnswers::take(QByteArrayView answer)
{
    if (answer.size() < 2 || std::uint8_t(answer[0]) <= kAnswer)
        return {};
    const auto request = ComPort(std::uint8_t(answer[0]) - kAnswer);
    const QByteArrayView value = answer.sliced(1);
    const auto open = [&](auto &&fits) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < m_asks.size(); ++i) {
            if (!m_answered[i] && m_asks[i].request == request && fits(m_asks[i]))
                return i;
        }
        return std::nullopt;
    };
    const auto result = [this](std::size_t i, Reading reading, std::uint32_t rate = 0) {
        m_answered[i] = true;
        return Result{reading, i, rate};
    };
    if (request == ComPort::SetBaudRate) {
        const auto i = open([](const Ask &) { return true; });
        // A rate cut short leaves its ask open, so a later full answer can still settle it.
        if (!i || value.size() < 4)
            return {};
        const std::uint32_t asked = rateOf(m_asks[*i].value);
        const std::uint32_t inEffect = rateOf(value);
        return inEffect == asked             ? result(*i, Reading::Agreed)
               : closeEnough(inEffect, asked) ? result(*i, Reading::InEffect, inEffect)
                                              : result(*i, Reading::Refused);
    }
    const auto got = std::uint8_t(value[0]);
    if (request != ComPort::SetControl) {
        const auto i = open([](const Ask &) { return true; });
        if (!i)
            return {};
        return result(*i, got == std::uint8_t(m_asks[*i].value[0]) ? Reading::Agreed : Reading::Refused);
    }
    const int group = controlGroup(got);
    if (group < 0)
        return {};
    if (const auto i = open([group](const Ask &a) { return controlGroup(std::uint8_t(a.value[0])) == group; }))
        return result(*i, got == std::uint8_t(m_asks[*i].value[0]) ? Reading::Agreed : Reading::Refused);
    // A flow control value once flow control has its answer: a server that answers
    // every SET-CONTROL with its flow setting, here for the next modem line asked.
    if (group == 0) {
        // Reached when no flow control ask is open, even if none was ever made. Settling the modem
        // line here lets allAnswered become true although its state stays unknown.
        if (const auto i = open([](const Ask &a) { return a.field == LineField::None; }))
            return result(*i, Reading::Unstated);
    }
    return {};
}

bool ComPortAnswers::linesAnswered() const
{
    for (std::size_t i = 0; i < m_asks.size(); ++i) {
        if (m_asks[i].field != LineField::None && !m_answered[i])
            return false;
    }
    return true;
}

bool ComPortAnswers::allAnswered() const
{
    // True for an empty list as well.
    return std::all_of(m_answered.begin(), m_answered.end(), [](bool a) { return a; });
}
