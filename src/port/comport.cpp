#include "port/comport.h"

#include "port/connectattempt.h"
#include "port/portline.h"
#include "port/portreader.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <utility>

#include <poll.h>

namespace {

using PortStep::kOpen;
using PortStep::kLine;
using PortStep::kCount;
using PortStep::kRead;
using PortStep::kWrite;

// The reader of an open port; its failure to start fails the open.
std::unique_ptr<PortReader> startReader(std::unique_ptr<PortSource> source)
{
    try {
        return std::make_unique<PortReader>(std::move(source), TComPort::kHandoverInterval);
    } catch (const std::system_error &e) {
        throw EComPort(kOpen, e.code().value());
    }
}

} // namespace

EComPort::EComPort(const char *step, int code, QString hint)
    : std::runtime_error(std::string(step) + " (win error code: " + std::to_string(code) + ")"),
      m_code(code),
      m_hint(std::move(hint))
{
}

TComPort::TComPort(QByteArray devicePath, LineSettings settings, QObject *parent)
    : QObject(parent), m_path(std::move(devicePath)), m_settings(settings), m_writeDeadline(new QTimer(this))
{
    m_writeDeadline->setSingleShot(true);
    m_writeDeadline->setTimerType(Qt::PreciseTimer);
    connect(m_writeDeadline, &QTimer::timeout, this, [this] { failWrite(ETIMEDOUT); });
}

TComPort::TComPort(const QString &devicePath, LineSettings settings, QObject *parent)
    : TComPort(QFile::encodeName(devicePath), settings, parent)
{
}

TComPort::~TComPort()
{
    // No signal now: whoever listened may be half gone.
    closeDevice(false);
}

std::optional<std::chrono::milliseconds> TComPort::WriteTimeout(qsizetype bytes) const
{
    return ::WriteTimeout(m_settings, bytes);
}

void TComPort::Open()
{
    if (Connected())
        return;
    refuseUnusableSettings();
    openOn(LineKindOf(m_path).open(request()));
}

ConnectAttempt *TComPort::BeginOpen(QObject *parent) const
{
    if (Connected())
        return nullptr;
    refuseUnusableSettings();
    return LineKindOf(m_path).beginOpen(request(), parent);
}

void TComPort::OpenOn(ConnectAttempt &attempt)
{
    std::unique_ptr<PortLine> line = attempt.take();
    if (!Connected())
        openOn(std::move(line));
}

void TComPort::refuseUnusableSettings() const
{
    if (const QString problem = LineSettingsProblem(m_settings); !problem.isEmpty())
        throw EComPort(kLine, EINVAL, problem);
}

LineRequest TComPort::request() const
{
    return {m_path, m_settings, m_portLister};
}

void TComPort::openOn(std::unique_ptr<PortLine> line)
{
    // The line ends with this when the reader cannot start.
    std::unique_ptr<PortReader> reader = startReader(line->source());
    m_line = std::move(line);
    m_pending.clear();
    m_reader = std::move(reader);
    m_handOverNotifier = new QSocketNotifier(m_reader->handOverFd(), QSocketNotifier::Read, this);
    connect(m_handOverNotifier, &QSocketNotifier::activated, this, &TComPort::chunksRead);
    m_writeNotifier = new QSocketNotifier(m_line->fd(), QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TComPort::onWritable);
    if (const int asks = m_line->eventFd(); asks >= 0) {
        m_lineNotifier = new QSocketNotifier(asks, QSocketNotifier::Read, this);
        connect(m_lineNotifier, &QSocketNotifier::activated, this, &TComPort::serviceLine);
    }
}

void TComPort::Close() noexcept
{
    closeDevice(true);
}

void TComPort::closeDevice(bool handOut) noexcept
{
    if (!Connected() || m_closing)
        return;
    m_closing = true;
    AbortWrite();
    // This may run inside either notifier's activation: they are freed once control
    // is back in the event loop, and are off until then, since their descriptors go.
    for (QSocketNotifier **notifier : {&m_writeNotifier, &m_handOverNotifier, &m_lineNotifier}) {
        if (!*notifier)
            continue;
        (*notifier)->setEnabled(false);
        (*notifier)->deleteLater();
        *notifier = nullptr;
    }
    // Nothing is read after this; what was read is the user's, and is handed out
    // while the port still counts as open.
    m_reader->stop();
    if (handOut)
        deliver(false);
    m_reader.reset();
    m_batch = {};
    m_batchNext = 0;
    m_failure.reset();
    m_line->purge();
    m_line.reset();
    m_pending.clear();
    m_closing = false;
}

void TComPort::chunksRead()
{
    // Cleared before taking: a hand-over the reader asks for meanwhile comes as
    // another activation, which may find nothing left to take.
    m_reader->clearHandOver();
    deliver(true);
}

void TComPort::deliver(bool atHandOver)
{
    // State lives in members, not locals: a handler may close the port (which hands
    // out the rest itself) or close and open it again.
    // A hand-over takes one batch. Under a flood the reader always has another, and
    // the window must get back to its event loop (painting, clicks, signals to end)
    // between them; whatever the reader keeps after a take wakes this thread again.
    // Close takes everything: nothing is read after it.
    bool took = false;
    while (m_reader) {
        if (m_batchNext < m_batch.pieces.size()) {
            const PortReader::Piece piece = m_batch.pieces[m_batchNext++];
            m_pending.append(m_batch.bytes.data() + piece.offset, piece.size);
            m_pendingTime = piece.readMs;
            emit RxChar(qint32(std::min<qsizetype>(m_pending.size(), INT_MAX)));
            continue;
        }
        if (!took || !atHandOver) {
            const std::optional<PortReader::Failure> failure = m_reader->take(m_batch);
            took = true;
            m_batchNext = 0;
            if (failure)
                m_failure = failure;
            if (!m_batch.empty())
                continue;
        }
        if (atHandOver && m_failure) {
            const PortReader::Failure failed = *std::exchange(m_failure, std::nullopt);
            const char *step = failed.step == PortReader::Failure::Step::Read ? kRead : kCount;
            // Reading has stopped for good: the error is said once, and nothing wakes
            // the program until the port is closed.
            emit Error(QString::fromStdString(EComPort(step, failed.code).what()));
        }
        return;
    }
}

QByteArray TComPort::ReadStr(qint32 count)
{
    if (!Connected())
        throw EComPort(kRead, EBADF);
    if (count <= 0)
        return {};
    // The usual case: the handler of an event reads just what the event announced.
    if (count >= m_pending.size())
        return std::exchange(m_pending, QByteArray());
    QByteArray taken = m_pending.first(count);
    m_pending.remove(0, count);
    return taken;
}

PortLine &TComPort::writableLine() const
{
    // While Close hands out what was read the port still counts as connected, but
    // it takes no more writes: what it would write there is dropped by the close.
    if (!Connected() || m_closing)
        throw EComPort(kWrite, EBADF);
    return *m_line;
}

qint64 TComPort::WriteStr(QByteArrayView data)
{
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (const auto timeout = WriteTimeout(data.size()))
        deadline = Clock::now() + *timeout;
    PortLine &line = writableLine();
    line.beginWrite();
    qsizetype done = line.writeSome(data);
    while (done < data.size()) {
        int waitMs = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0)
                throw EComPort(kWrite, ETIMEDOUT);
            waitMs = int(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
        }
        // A vanished device wakes the poll with POLLHUP or POLLERR; the next write
        // then fails with the device's own error. A far end holding the sends back
        // is waited out on its word to go on.
        const bool held = line.suspended();
        pollfd room = held ? pollfd{line.eventFd(), POLLIN, 0} : pollfd{line.fd(), POLLOUT, 0};
        if (::poll(&room, 1, waitMs) < 0 && errno != EINTR)
            throw EComPort(kWrite, errno);
        line.service();
        done += line.writeSome(data.sliced(done));
    }
    return done;
}

bool TComPort::BeginWrite(QByteArray data)
{
    if (Writing())
        throw EComPort(kWrite, EBUSY);
    PortLine &line = writableLine();
    line.beginWrite();
    const qsizetype done = line.writeSome(data);
    if (done == data.size())
        return true;
    m_outgoing = std::move(data);
    m_written = done;
    if (line.suspended())
        return false; // until the far end lets the sends go: serviceLine
    startWriting(m_outgoing.size());
    return false;
}

void TComPort::startWriting(qsizetype bytes)
{
    // QTimer holds an int: a write of over 21 million bytes would overflow it, and
    // no send is that long.
    if (const auto timeout = WriteTimeout(bytes))
        m_writeDeadline->start(int(std::min<qint64>(timeout->count(), INT_MAX)));
    m_writeNotifier->setEnabled(true);
}

void TComPort::serviceLine()
{
    m_line->service();
    const bool held = m_line->suspended();
    if (!Writing()) {
        m_writeNotifier->setEnabled(!held && m_line->owes());
        return;
    }
    // A hold is flow control by the far end: the write waits for as long as it lasts,
    // with no time-out, and has the whole of its time-out again for what is left
    // once the far end lets go.
    if (held) {
        m_writeNotifier->setEnabled(false);
        m_writeDeadline->stop();
    } else if (!m_writeNotifier->isEnabled()) {
        startWriting(m_outgoing.size() - m_written);
    }
}

void TComPort::AbortWrite() noexcept
{
    m_outgoing.clear();
    m_written = 0;
    m_writeDeadline->stop();
    if (m_line)
        m_line->beginWrite(); // what it left owing is sent as no write's
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void TComPort::failWrite(int code)
{
    AbortWrite();
    emit WriteFailed(QString::fromStdString(EComPort(kWrite, code).what()));
}

void TComPort::onWritable()
{
    if (!Writing()) {
        // The line's own bytes that did not fit before.
        serviceLine();
        return;
    }
    qsizetype n = 0;
    try {
        n = writableLine().writeSome(QByteArrayView(m_outgoing).sliced(m_written));
    } catch (const EComPort &e) {
        failWrite(e.code());
        return;
    }
    if (n == 0 && m_line->suspended()) {
        serviceLine();
        return;
    }
    if (n == 0) {
        // Woken with no room: a vanished device says so once and for good.
        pollfd state{m_line->fd(), POLLOUT, 0};
        if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            failWrite(EIO);
        return;
    }
    m_written += n;
    if (m_written < m_outgoing.size()) {
        emit WriteProgress(m_written);
        return;
    }
    AbortWrite(); // done: nothing is left to drop
    emit WriteDone();
}

QString TComPort::Notice() const
{
    return Connected() ? m_line->notice() : QString();
}

bool TComPort::setDevice(QByteArray devicePath, LineSettings settings)
{
    if (Connected())
        return false;
    m_path = std::move(devicePath);
    m_settings = settings;
    return true;
}

bool TComPort::HungUp() const
{
    if (!Connected())
        return false;
    pollfd state{m_line->fd(), 0, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR)) != 0;
}
