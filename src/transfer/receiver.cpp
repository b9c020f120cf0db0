/*
 * Runs the receiving end as a state machine moved by single bytes and by deadlines. ask() requests
 * a block, onByte gathers it, and blockComplete checks it and passes it to header() or accept(),
 * which answer the sender. Silence, noise and damaged blocks go through error(), which ends the
 * transfer once too many come in a row. The sink is opened by block 0 in YMODEM and by the first
 * data block or EOT in XMODEM, and m_open tells whether it still has to be closed.
 */
#include "transfer/receiver.h"

#include "transfer/blocks.h"

#include <algorithm>

namespace transfer {

// YMODEM starts with CRC whatever `first` says, and ask() never takes it back to the checksum.
Receiver::Receiver(Protocol protocol, Sink &sink, Check first)
    : m_protocol(protocol), m_sink(sink), m_crc(protocol == Protocol::Ymodem || first == Check::Crc),
      m_headerNext(protocol == Protocol::Ymodem)
{
}

void Receiver::onStart(Time now)
{
    m_since = now;
    ask(now);
}

void Receiver::ask(Time now)
{
    m_phase = Phase::Waiting;
    if (!m_started) {
        // The sender may start a while after us: the first requests come quickly,
        // and a sender that ignores C gets the checksum it understands.
        ++m_requests;
        // The check can change only before the first block has begun, so blockLength() cannot
        // shift while a block is being gathered.
        if (m_requests > timing::crcAsks && m_protocol != Protocol::Ymodem)
            m_crc = false;
        write(QByteArray(1, m_crc ? control::CRC : control::NAK));
        wait(now + (m_requests <= timing::crcAsks ? std::chrono::milliseconds(timing::firstAsks)
                                                  : std::chrono::milliseconds(timing::answer)));
        return;
    }
    // Until a file's first data block has come, a CRC receiver repeats C, because the sender is
    // still waiting for a request and not for an answer to a block.
    write(QByteArray(1, !m_dataStarted && m_crc ? control::CRC : control::NAK));
    wait(now + timing::answer);
}

bool Receiver::error(State giveUp, const QString &reason)
{
    ++m_progress.retries;
    // Only an intact block sets m_errors back to 0, while the retries in the progress keep adding
    // up over the transfer.
    if (++m_errors < timing::retries)
        return true;
    end(giveUp, QStringLiteral("%1, %2 times in a row").arg(reason).arg(m_errors));
    return false;
}

void Receiver::onDeadline(Time now)
{
    switch (m_phase) {
    case Phase::Waiting:
        if (!m_started) {
            // No block has begun yet, so silence is measured by the requests made and not by
            // error().
            if (m_requests >= timing::retries) {
                end(State::TimedOut,
                    QStringLiteral("nothing from the sender within %1 s")
                        .arg(std::chrono::duration_cast<std::chrono::seconds>(now - m_since).count()));
                return;
            }
        } else if (!error(State::TimedOut, QStringLiteral("no block from the sender within %1 s")
                                               .arg(std::chrono::seconds(timing::answer).count()))) {
            return;
        }
        ask(now);
        break;
    case Phase::InBlock:
        if (error(State::TimedOut, QStringLiteral("block %1 stopped short").arg(m_expected)))
            ask(now);
        break;
    case Phase::Purge:
        // The noise was counted when the purge began, so asking again costs no further error.
        ask(now);
        break;
    }
}

void Receiver::onByte(char byte, Time now)
{
    switch (m_phase) {
    case Phase::Waiting:
        // A cancel is looked for only between blocks: inside one, the same byte value may be plain
        // data.
        if (peerCancels(byte, QStringLiteral("sender")))
            return;
        if (byte == control::SOH || byte == control::STX) {
            m_started = true;
            m_block = QByteArray(1, byte);
            m_phase = Phase::InBlock;
            wait(now + timing::betweenBytes);
        } else if (byte == control::EOT) {
            endOfFile(now);
        } else if (m_started) {
            if (error(State::Failed, QStringLiteral("noise where block %1 was due").arg(m_expected))) {
                m_phase = Phase::Purge;
                wait(now + timing::quiet);
            }
        } // else: what the device says before the sender starts
        break;
    case Phase::InBlock:
        m_block.append(byte);
        wait(now + timing::betweenBytes);
        if (m_block.size() == blockLength())
            blockComplete(now);
        break;
    case Phase::Purge:
        // Each further byte puts the request off again, so it goes out only after a pause, when
        // the rest of a broken block cannot be taken for a new start.
        wait(now + timing::quiet);
        break;
    }
}

qsizetype Receiver::blockLength() const
{
    // Start byte, number and complement, data, check: 3 + 128 + 1 = 132 bytes with a checksum, 3 +
    // 1024 + 2 = 1029 with a CRC.
    return 3 + (m_block[0] == control::STX ? largeBlock : smallBlock) + (m_crc ? 2 : 1);
}

void Receiver::blockComplete(Time now)
{
    const auto number = std::uint8_t(m_block[1]);
    const qsizetype size = m_block.size() - 3 - (m_crc ? 2 : 1);
    const QByteArrayView data = QByteArrayView(m_block).sliced(3, size);
    const QByteArrayView check = QByteArrayView(m_block).sliced(3 + size);
    const bool intact = std::uint8_t(number ^ std::uint8_t(m_block[2])) == 0xFF
                        && (m_crc ? (std::uint8_t(check[0]) << 8 | std::uint8_t(check[1])) == crc16(data)
                                  : std::uint8_t(check[0]) == checksum(data));
    if (!intact) {
        if (error(State::Failed, QStringLiteral("block %1 failed its check").arg(m_headerNext ? 0 : m_expected)))
            ask(now);
        return;
    }
    m_errors = 0;
    const std::uint8_t due = m_headerNext ? 0 : m_expected;
    if (number == due) {
        if (m_headerNext)
            header(data, now);
        else
            accept(data, now);
        return;
    }
    // The cast wraps the count: when block 0 is due after block 255, the block before it is 255.
    // The repeated data is acknowledged but not written again.
    if (number == std::uint8_t(due - 1)) {
        // The sender missed our answer and sent it again.
        write(QByteArray(1, control::ACK));
        // The repeated block may be block 0, after whose ACK the sender waits for a C before it
        // sends data.
        if (!m_dataStarted && m_protocol == Protocol::Ymodem)
            write(QByteArray(1, control::CRC));
        m_phase = Phase::Waiting;
        wait(now + timing::answer);
        return;
    }
    // Any other number means that a block is missing, and asking again brings back only the block
    // in flight.
    end(State::Failed, QStringLiteral("block %1 came where block %2 was due").arg(number).arg(due));
}

void Receiver::accept(QByteArrayView data, Time now)
{
    if (!m_open) {
        m_sink.open(QString(), std::nullopt);
        m_open = true;
        m_progress.file = 0;
    }
    qsizetype keep = data.size();
    // Cuts the padding off by the size from block 0: 300 bytes keep 128, 128 and 44 from three
    // small blocks, and nothing from a block beyond them. Without a size whole blocks are kept.
    if (m_progress.size)
        keep = qsizetype(std::clamp<qint64>(*m_progress.size - m_progress.bytes, 0, keep));
    // Written before the ACK, so a block the sink throws on is never acknowledged.
    m_sink.write(data.first(keep));
    m_progress.bytes += keep;
    ++m_progress.blocks;
    // Wraps from 255 to 0, as the one-byte number on the line does.
    ++m_expected;
    m_dataStarted = true;
    m_eotSeen = false; // that one was noise
    write(QByteArray(1, control::ACK));
    m_phase = Phase::Waiting;
    wait(now + timing::answer);
}

void Receiver::header(QByteArrayView data, Time now)
{
    const Header sent = parseHeader(data);
    write(QByteArray(1, control::ACK));
    if (sent.name.isEmpty()) {
        end(State::Done);
        return;
    }
    m_sink.open(sent.name, sent.size);
    m_open = true;
    ++m_progress.file;
    m_progress.name = sent.name;
    m_progress.size = sent.size;
    m_progress.bytes = 0;
    m_headerNext = false;
    m_dataStarted = false;
    m_expected = 1;
    ask(now);
}

void Receiver::endOfFile(Time now)
{
    if (m_protocol == Protocol::Ymodem && !m_eotSeen) {
        // Asked to say it again, as YMODEM's receiver does: a lone EOT may be noise.
        m_eotSeen = true;
        write(QByteArray(1, control::NAK));
        wait(now + timing::answer);
        return;
    }
    m_eotSeen = false;
    // Block 0 is due only in YMODEM, so this is reached on the second EOT.
    if (m_headerNext) {
        end(State::Failed, QStringLiteral("the sender ended a file before naming it"));
        return;
    }
    // An XMODEM sender with an empty file sends EOT without any block; opening here still gives
    // the sink its empty file.
    if (!m_open) {
        m_sink.open(QString(), std::nullopt);
        m_progress.file = 0;
    }
    // Cleared before close(), so that if closing throws, onEnd() does not close the same file
    // again.
    m_open = false;
    m_sink.close(true);
    write(QByteArray(1, control::ACK));
    if (m_protocol != Protocol::Ymodem) {
        end(State::Done);
        return;
    }
    // Back to waiting for a block 0: the next file's, or the empty one that ends the batch.
    m_headerNext = true;
    m_dataStarted = false;
    ask(now);
}

void Receiver::onEnd()
{
    // A file still open here was cut short, so the sink is told that it is not whole.
    if (m_open) {
        m_open = false;
        m_sink.close(false);
    }
}

} // namespace transfer
