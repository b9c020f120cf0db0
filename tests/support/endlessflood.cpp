/*
 * Sends a numbered stream from a far-end work and can rebuild the same stream from a piece count
 * for comparison. The master is non-blocking only while the work runs: the constructor sets the
 * mode before start(), and the destructor ends the work before it restores the flags.
 */
#include "support/endlessflood.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Number 12 gives "0000012 ", eight bytes.
QByteArray piece(int number)
{
    return QByteArray::number(number).rightJustified(7, '0') + ' ';
}

} // namespace

EndlessFlood::EndlessFlood(int master)
    : m_master(master), m_flags(::fcntl(master, F_GETFL)),
      m_farEnd(master, [this](int fd, const FarEnd::StopAsked &stopAsked) {
          // Writes that never block: a line that stopped taking bytes (the port
          // closed) must not keep the far end from seeing the stop.
          QByteArray next;
          qsizetype done = 0;
          for (int i = 0; !stopAsked();) {
              // A piece may take several writes. `done` keeps the place in it, and the count rises
              // only once its last byte is written.
              if (done == next.size()) {
                  next = piece(i);
                  done = 0;
              }
              const ssize_t n = ::write(fd, next.constData() + done, std::size_t(next.size() - done));
              if (n < 0 && errno != EAGAIN && errno != EINTR)
                  break;
              if (n <= 0) {
                  pollfd room{fd, POLLOUT, 0};
                  ::poll(&room, 1, 20);
                  continue;
              }
              done += n;
              if (done == next.size())
                  m_pieces = ++i;
          }
          return QByteArray();
      })
{
    ::fcntl(master, F_SETFL, m_flags | O_NONBLOCK);
    m_farEnd.start();
}

EndlessFlood::~EndlessFlood()
{
    // finish() waits for the work, so no write can block on the restored flags.
    m_farEnd.finish();
    ::fcntl(m_master, F_SETFL, m_flags);
}

QByteArray EndlessFlood::stream(int pieces)
{
    QByteArray bytes;
    for (int i = 0; i < pieces; ++i)
        bytes += piece(i);
    return bytes;
}
