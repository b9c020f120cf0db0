/*
 * Brings two kinds of forced ending into ordinary Qt code. For signals, the handler writes the
 * signal's number to a non-blocking pipe, a socket notifier wakes the event loop, and the bytes
 * read back are emitted one by one. For a lost display, a message handler passes each message to
 * the one before it, then runs the stored ending when it meets Qt's warning. The state is global
 * because neither callback is given an object.
 */
#include "app/quitsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
volatile std::sig_atomic_t writeEnd = -1;

extern "C" void onQuitSignal(int signalNumber)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request to end: losing this one loses nothing.
    [[maybe_unused]] const ssize_t ignored = ::write(writeEnd, &byte, 1);
    errno = saved;
}

QtMessageHandler previousHandler = nullptr;
std::function<void()> &displayLossEnding()
{
    static std::function<void()> ending;
    return ending;
}

bool onUserInterfaceThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void watchForDisplayLoss(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    // The xcb platform's words before its exit(1); a test that kills the X server
    // notices if they change.
    if (type == QtWarningMsg && message.startsWith(QLatin1StringView("The X11 connection broke"))
        && onUserInterfaceThread()) {
        // Emptied before the call, so a repeated warning cannot run the ending twice.
        if (std::function<void()> ending = std::exchange(displayLossEnding(), {}))
            ending();
    }
}

} // namespace

void RunAtDisplayLoss(std::function<void()> ending)
{
    displayLossEnding() = std::move(ending);
    // Installed once: a second installation would return this handler as its own predecessor, and
    // it would call itself endlessly.
    if (!previousHandler)
        previousHandler = qInstallMessageHandler(watchForDisplayLoss);
}

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    if (::pipe2(m_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the signals that end the program");
    // Set before the handlers are installed, so the first signal already finds the pipe.
    writeEnd = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::onReadable);

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    // The default actions return first, so no signal writes to a closed pipe.
    for (const int signalNumber : kSignals)
        ::signal(signalNumber, SIG_DFL);
    writeEnd = -1;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void QuitSignals::onReadable()
{
    unsigned char byte = 0;
    while (::read(m_pipe[0], &byte, 1) == 1)
        emit received(byte);
}
