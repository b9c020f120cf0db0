#pragma once

#include "transfer/transfer.h"

#include <cstdint>

namespace transfer {

// Receives into the sink: XMODEM one file of whole blocks (the SUB padding kept,
// since XMODEM carries no size), YMODEM each file of a batch under the name and
// cut to the size its block 0 gives, until the empty block 0. Both take 128- and
// 1024-byte blocks. XMODEM asks for CRC first and falls back to the checksum when
// the sender does not answer (or asks with NAK from the start, for a sender that
// mistakes the C).
class Receiver : public Transfer {
public:
    enum class Check { Crc, Checksum };
    explicit Receiver(Protocol protocol, Sink &sink, Check first = Check::Crc);

private:
    enum class Phase {
        Waiting, // for a block's first byte, or EOT
        InBlock,
        Purge,   // noise: until the line is quiet
    };

    void onStart(Time now) override;
    void onByte(char byte, Time now) override;
    void onDeadline(Time now) override;
    void onEnd() override;

    void blockStart(char byte, Time now);
    void blockComplete(Time now);
    void accept(QByteArrayView data, Time now);
    void header(QByteArrayView data, Time now);
    void endOfFile(Time now);
    // Asks for the next block, or for the last again.
    void ask(Time now);
    // Counts an error in a row; false once they have run out and the transfer has
    // ended as `giveUp`.
    bool error(State giveUp, const QString &reason);
    qsizetype blockLength() const;

    const Protocol m_protocol;
    Sink &m_sink;
    Phase m_phase = Phase::Waiting;
    bool m_crc;
    bool m_started = false;   // a block has come: the first requests are over
    int m_requests = 0;       // of the first block
    bool m_headerNext;        // YMODEM: block 0 is expected
    bool m_dataStarted = false; // a data block of this file has come
    bool m_open = false;
    bool m_eotSeen = false;
    std::uint8_t m_expected = 1;
    QByteArray m_block;
    int m_errors = 0; // in a row
    Time m_since{};   // of the first request
};

} // namespace transfer
