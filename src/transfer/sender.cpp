/*
 * Runs the sending end as a state machine moved by the receiver's bytes and by deadlines.
 * nextFile() loads a file and waits for a request, settle() pauses before answering it, and
 * requested() sends block 0 or the first data block. Each ACK then brings the next block until the
 * data runs out and EOT goes out. The block in flight stays in m_block, from where again() repeats
 * it after a refusal or silence.
 */
#include "transfer/sender.h"

#include "transfer/blocks.h"

#include <algorithm>

namespace transfer {

Sender::Sender(Protocol protocol, Source &source) : m_protocol(protocol), m_source(source) {}

void Sender::onStart(Time now)
{
    m_headerNext = m_protocol == Protocol::Ymodem;
    nextFile(now);
    if (!running())
        return;
    // In YMODEM an empty source is no error: the batch then consists of its closing empty block 0.
    if (m_protocol != Protocol::Ymodem && m_lastHeader)
        end(State::Failed, QStringLiteral("no file to send"));
}

void Sender::nextFile(Time now)
{
    const std::optional<Source::File> file = m_source.next();
    // With no file left the phase is still Request, since the empty block 0 also waits for the
    // receiver to ask.
    m_lastHeader = !file;
    if (file) {
        ++m_progress.file;
        m_progress.name = m_protocol == Protocol::Ymodem ? file->name : QString();
        m_progress.size = file->size;
        m_progress.bytes = 0;
        m_sentName = file->name;
        m_sentSize = file->size;
    }
    m_ahead.clear();
    m_fileEnded = false;
    m_phase = Phase::Request;
    wait(now + timing::request);
}

void Sender::onByte(char byte, Time now)
{
    if (peerCancels(byte, QStringLiteral("receiver")))
        return;
    switch (m_phase) {
    case Phase::Request:
        if (byte == control::CRC || byte == control::NAK) {
            m_crc = byte == control::CRC;
            settle(false, now);
        }
        break; // anything else is noise before the receiver starts
    case Phase::Settle:
        // The answer is already chosen, so further requests that come during the pause are dropped
        // and do not cause a second one.
        break;
    case Phase::BlockAnswer:
        if (byte == control::ACK)
            acknowledged(now);
        else if (byte == control::NAK || (m_firstAfterRequest && byte == control::CRC))
            settle(true, now);
        break;
    case Phase::EotAnswer:
        if (byte == control::ACK) {
            if (m_protocol != Protocol::Ymodem) {
                end(State::Done);
                return;
            }
            m_headerNext = true;
            nextFile(now);
        } else if (byte == control::NAK) {
            settle(true, now);
        }
        break;
    }
}

// Only notes what to do; onDeadline() carries it out when the pause is over, through again() or
// requested().
void Sender::settle(bool again, Time now)
{
    // lrzsz flushes its input just after writing a request (NAK or C): an answer
    // that comes back faster than that, as on a pseudo-terminal, is thrown away
    // unread. (It does so after an ACK too, but a pause there would cost every block.)
    m_settleAgain = again;
    m_phase = Phase::Settle;
    wait(now + timing::settle);
}

void Sender::requested(Time now)
{
    m_firstAfterRequest = true;
    if (m_headerNext) {
        m_header = true;
        QByteArray data = m_lastHeader ? QByteArray() : headerData(m_sentName, m_sentSize);
        // Padded with NUL and not SUB, so the empty block 0 reads back as an empty name.
        sendBlock(frameBlock(0, data, m_crc, '\0'), 0, now);
        // Takes the place of the deadline sendBlock() has just set, because silence after the
        // closing block counts as success in onDeadline().
        if (m_lastHeader)
            wait(now + timing::lastAnswer);
        return;
    }
    // Numbers start at 1 again for each file, as 0 belongs to the header.
    m_number = 1;
    sendNextData(now);
}

void Sender::acknowledged(Time now)
{
    m_firstAfterRequest = false;
    if (m_header) {
        m_header = false;
        m_headerNext = false;
        if (m_lastHeader) {
            end(State::Done);
            return;
        }
        m_phase = Phase::Request; // the receiver asks again for the data
        wait(now + timing::request);
        return;
    }
    // Progress counts a block only when it is acknowledged, and without its padding: the last
    // block of a 300-byte file adds 44.
    m_progress.bytes += m_blockData;
    ++m_progress.blocks;
    ++m_number;
    sendNextData(now);
}

QString Sender::inFlight() const
{
    if (m_phase == Phase::EotAnswer)
        return QStringLiteral("the end of the file");
    return QStringLiteral("block %1").arg(m_header ? 0 : m_number);
}

void Sender::again(bool timedOut, Time now)
{
    // m_tries includes the first sending, so a block goes out once and then up to timing::retries
    // times more.
    if (m_tries > timing::retries) {
        if (timedOut)
            end(State::TimedOut, QStringLiteral("no answer from the receiver to %1 after %2 tries, %3 s each")
                                     .arg(inFlight())
                                     .arg(m_tries)
                                     .arg(std::chrono::seconds(timing::answer).count()));
        else
            end(State::Failed, QStringLiteral("the receiver refused %1 %2 times").arg(inFlight()).arg(m_tries));
        return;
    }
    // YMODEM's receiver answers the first EOT with NAK as a matter of course.
    if (timedOut || !(m_phase == Phase::EotAnswer && m_tries == 1))
        ++m_progress.retries;
    // A first refusal of the EOT is left out of the progress but still uses up a try.
    ++m_tries;
    write(m_block);
    wait(now + timing::answer);
}

void Sender::onDeadline(Time now)
{
    if (m_phase == Phase::Settle) {
        if (m_settleAgain) {
            // Settling replaced the phase, and again() and inFlight() need it back. The length
            // tells which it was: EOT is a single byte, a framed block at least 132.
            m_phase = m_block.size() == 1 ? Phase::EotAnswer : Phase::BlockAnswer;
            again(false, now);
        } else {
            requested(now);
        }
        return;
    }
    // Has to come before the repeat below, or a receiver that has already left would turn a
    // finished batch into a timeout.
    if (m_lastHeader && m_header) {
        // Every file was acknowledged. lrzsz's rb flushes its last ACK away on a
        // pseudo-terminal (it drains, then flushes both ways, before it exits).
        end(State::Done);
        return;
    }
    if (m_phase == Phase::Request) {
        end(State::TimedOut, QStringLiteral("no request from the receiver within %1 s")
                                 .arg(std::chrono::seconds(timing::request).count()));
        return;
    }
    again(true, now);
}

void Sender::sendBlock(QByteArray block, qint64 dataBytes, Time now)
{
    m_block = std::move(block);
    m_blockData = dataBytes;
    m_tries = 1;
    m_phase = Phase::BlockAnswer;
    write(m_block);
    wait(now + timing::answer);
}

void Sender::sendNextData(Time now)
{
    const QByteArray data = takeData();
    // An empty file gets here at once, so its EOT follows the request with no data block between.
    if (data.isEmpty()) {
        sendEot(now);
        return;
    }
    sendBlock(frameBlock(m_number, data, m_crc), data.size(), now);
}

void Sender::sendEot(Time now)
{
    m_block = QByteArray(1, control::EOT);
    m_tries = 1;
    m_phase = Phase::EotAnswer;
    write(m_block);
    wait(now + timing::answer);
}

QByteArray Sender::takeData()
{
    while (!m_fileEnded && m_ahead.size() < largeBlock) {
        const qint64 want = largeBlock - m_ahead.size();
        const QByteArray more = m_source.read(want);
        m_ahead.append(more);
        // A short read is taken as the end of the file, so the source must fill each request while
        // it has data. A file of exactly 1024 bytes shows its end only on the next call, which
        // reads nothing.
        m_fileEnded = more.size() < want;
    }
    // Seven small blocks hold 896 bytes. With 900 left, one large block with 124 bytes of padding
    // replaces eight small ones; with 896 or fewer, small blocks carry the rest. Plain XMODEM and
    // checksum transfers stay with small blocks.
    const bool large = m_protocol != Protocol::Xmodem && m_crc && m_ahead.size() > 7 * smallBlock;
    const qsizetype take = std::min<qsizetype>(m_ahead.size(), large ? largeBlock : smallBlock);
    const QByteArray data = m_ahead.first(take);
    m_ahead.remove(0, take);
    return data;
}

} // namespace transfer
