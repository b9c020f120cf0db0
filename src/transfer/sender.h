#pragma once

#include "transfer/transfer.h"

#include <cstdint>

namespace transfer {

// Sends the source's files: XMODEM sends the first file alone, YMODEM the whole
// batch and then the empty block 0 that ends it. The receiver's request picks the
// check (C: CRC, NAK: checksum); XMODEM carries no size, so the receiver keeps the
// last block's SUB padding.
class Sender : public Transfer {
public:
    Sender(Protocol protocol, Source &source);

private:
    enum class Phase {
        Request,     // for the receiver's NAK or C
        Settle,      // a moment before answering it
        BlockAnswer, // for the ACK of the block in m_block
        EotAnswer,
    };

    void onStart(Time now) override;
    void onByte(char byte, Time now) override;
    void onDeadline(Time now) override;

    void settle(bool again, Time now);
    void requested(Time now);
    void acknowledged(Time now);
    // Sends the block in flight again, unless its tries have run out.
    void again(bool timedOut, Time now);
    void sendBlock(QByteArray block, qint64 dataBytes, Time now);
    void sendNextData(Time now);
    void sendEot(Time now);
    void nextFile(Time now);
    // The next block's data: 1K when allowed and more than 7 small blocks remain.
    QByteArray takeData();
    // The block in flight, in words.
    QString inFlight() const;

    const Protocol m_protocol;
    Source &m_source;
    Phase m_phase = Phase::Request;
    bool m_headerNext = false; // YMODEM: the request is for block 0
    bool m_header = false;     // the block in flight is block 0
    bool m_lastHeader = false; // ... the empty one that ends the batch
    bool m_firstAfterRequest = false;
    bool m_settleAgain = false; // the settled answer is the block in flight, again
    bool m_crc = false;
    std::uint8_t m_number = 1;
    QByteArray m_block;
    qint64 m_blockData = 0;
    QString m_sentName;
    qint64 m_sentSize = 0;
    QByteArray m_ahead; // read from the file, not yet sent
    bool m_fileEnded = false;
    int m_tries = 0; // of the block in flight, the first sending included
};

} // namespace transfer
