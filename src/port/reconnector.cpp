#include "port/reconnector.h"

#include "port/comport.h"
#include "port/connectattempt.h"
#include "port/portline.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder part of `path` ("." for a bare name), without following links.
QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.first(slash);
}

bool isFolder(const QByteArray &path)
{
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The name in `folder` that `path` goes through.
QByteArray nameBelow(const QByteArray &folder, const QByteArray &path)
{
    QByteArray rest = path;
    if (folder == "/")
        rest = path.sliced(1);
    else if (path.startsWith(folder + '/'))
        rest = path.sliced(folder.size() + 1);
    const qsizetype slash = rest.indexOf('/');
    return slash < 0 ? rest : rest.first(slash);
}

// A device path, watched with inotify: the nearest folder of the path given that
// exists (the device database makes a link's folders anew with the link, /dev/serial
// included), for the name being made; and the folder the path leads to while it
// leads somewhere, for the device being made there and given to the user's group.
// Woken only by those changes, and awake only for the names it waits for: other
// devices coming and going in the same folders are read and slept through, and its
// watches are moved only when the folders change, so that waiting costs no time
// between changes.
class PathReturnWatch : public DeviceReturnWatch {
public:
    PathReturnWatch(QByteArray path, QObject *parent)
        : DeviceReturnWatch(parent), m_path(std::move(path)), m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // Without inotify the Reconnector's slow retry is all there is.
        if (m_fd < 0)
            return;
        auto *notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &PathReturnWatch::changed);
        arm();
    }
    ~PathReturnWatch() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool present() const override
    {
        // A link left leading to a file, a pipe, a folder or nothing is no device back.
        struct stat info {};
        return ::stat(m_path.constData(), &info) == 0 && S_ISCHR(info.st_mode);
    }

private:
    // A folder watched, and the name in it that is the device or leads to it; one
    // folder can be both the link's and the device's.
    struct Watch {
        int descriptor;
        QByteArray name;
    };

    // Watches where the device would show now. Done again on every change that
    // concerns it, before the device is looked for, so that no change between the two
    // goes unseen; a folder still watched keeps its watch.
    void arm()
    {
        std::vector<Watch> now;
        QByteArray folder = folderOf(m_path);
        while (!isFolder(folder) && folder != "/" && folder != ".")
            folder = folderOf(folder);
        add(now, folder, nameBelow(folder, m_path), IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
        // One step of a link, as the device database makes them (a chain of links is
        // left to the retry).
        char target[PATH_MAX];
        const ssize_t size = ::readlink(m_path.constData(), target, sizeof target);
        if (size > 0 && size < ssize_t(sizeof target)) {
            QByteArray led(target, size);
            if (!led.startsWith('/'))
                led = folderOf(m_path) + '/' + led;
            const QByteArray ledFolder = folderOf(led);
            add(now, ledFolder, nameBelow(ledFolder, led), IN_CREATE | IN_ATTRIB | IN_MASK_ADD);
        }
        for (const Watch &was : m_watches) {
            const bool kept = std::any_of(now.begin(), now.end(), [&](const Watch &w) { return w.descriptor == was.descriptor; });
            // Removing a watch queues an event of its own, which must not wake the watch.
            if (!kept && ::inotify_rm_watch(m_fd, was.descriptor) == 0)
                m_removed.push_back(was.descriptor);
        }
        m_watches = std::move(now);
    }
    void add(std::vector<Watch> &watches, const QByteArray &folder, const QByteArray &name, uint32_t events)
    {
        const int watch = ::inotify_add_watch(m_fd, folder.constData(), events | IN_ONLYDIR);
        if (watch >= 0)
            watches.push_back({watch, name});
    }
    void changed()
    {
        bool concerned = false;
        alignas(inotify_event) char events[4096];
        ssize_t size;
        while ((size = ::read(m_fd, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                concerned |= concerns(*event);
            }
        }
        if (!concerned)
            return;
        arm();
        emit mayBeBack();
    }
    // Whether `event` may tell of the device's return, or moves where it would show.
    bool concerns(const inotify_event &event)
    {
        if (event.mask & IN_Q_OVERFLOW)
            return true;
        if (event.mask & IN_IGNORED) {
            if (std::erase(m_removed, event.wd) > 0)
                return false;
            // Its folder is gone.
            return std::erase_if(m_watches, [&](const Watch &w) { return w.descriptor == event.wd; }) > 0;
        }
        const QByteArray name(event.len > 0 ? event.name : "");
        return std::any_of(m_watches.begin(), m_watches.end(), [&](const Watch &w) {
            // An event of the folder itself concerns every name in it; so does a path
            // too odd to name what it waits for ("..", "dir/").
            return w.descriptor == event.wd
                   && (name.isEmpty() || w.name == name || w.name.isEmpty() || w.name == "." || w.name == "..");
        });
    }

    QByteArray m_path;
    int m_fd;
    std::vector<Watch> m_watches;
    std::vector<int> m_removed; // whose removal has not been read yet
};

// A device behind an address: nothing to watch, so the retry tries it.
class AddressReturnWatch : public DeviceReturnWatch {
public:
    using DeviceReturnWatch::DeviceReturnWatch;
    bool present() const override { return true; }
};

// The port's codes for a device that is not there (yet), or is still going away; a
// server that is not listening (yet) refuses the connection, and a machine that is
// down or rebooting is not reached at all.
bool meansAbsent(int code)
{
    switch (code) {
    case ENOENT: case ENODEV: case ENXIO: case EIO:
    case ECONNREFUSED: case ETIMEDOUT: case EHOSTUNREACH: case ENETUNREACH: case EHOSTDOWN: case ENETDOWN:
        return true;
    default:
        return false;
    }
}

} // namespace

DeviceReturnWatch *WatchForReturn(const QByteArray &device, QObject *parent)
{
    if (LineKindOf(device).inFileSystem())
        return new PathReturnWatch(device, parent);
    return new AddressReturnWatch(parent);
}

Reconnector::Reconnector(TComPort &port, QObject *parent) : QObject(parent), m_port(port)
{
    m_retry.setInterval(kRetryInterval);
    connect(&m_retry, &QTimer::timeout, this, &Reconnector::tryOpen);
}

void Reconnector::start()
{
    if (m_watch)
        return;
    m_port.Close();
    m_refusal.clear();
    m_watch = WatchForReturn(m_port.DevicePath(), this);
    connect(m_watch, &DeviceReturnWatch::mayBeBack, this, &Reconnector::tryOpen);
    m_retry.start();
    // A dropped connection, unlike a pulled device, may take a new one at once; but
    // only once the caller has told of the loss, which comes before what the try tells.
    QTimer::singleShot(0, this, &Reconnector::tryOpen);
}

void Reconnector::stop() noexcept
{
    m_retry.stop();
    // Not waited for: its thread may be resolving a name for a while yet.
    delete std::exchange(m_attempt, nullptr);
    if (!m_watch)
        return;
    // This may run inside the watch's own signal.
    m_watch->disconnect(this);
    m_watch->deleteLater();
    m_watch = nullptr;
}

void Reconnector::tryOpen()
{
    if (!m_watch || m_attempt || !m_watch->present())
        return;
    settle([this] {
        m_attempt = m_port.BeginOpen(this);
        if (m_attempt)
            connect(m_attempt, &ConnectAttempt::finished, this, &Reconnector::attemptFinished);
        else
            m_port.Open();
    });
}

void Reconnector::attemptFinished()
{
    // This runs inside the attempt's own signal.
    ConnectAttempt *attempt = std::exchange(m_attempt, nullptr);
    attempt->deleteLater();
    settle([&] { m_port.OpenOn(*attempt); });
}

void Reconnector::settle(const std::function<void()> &open)
{
    QString message, hint;
    try {
        open();
    } catch (const EComPort &e) {
        if (meansAbsent(e.code()))
            return;
        message = QString::fromUtf8(e.what());
        hint = e.hint();
    } catch (const std::exception &e) {
        // Nothing may leave a timer's or notifier's handler; the next try may do better.
        message = QString::fromUtf8(e.what());
    }
    if (!message.isEmpty()) {
        if (message != std::exchange(m_refusal, message))
            emit refused(message, hint);
        return;
    }
    if (!m_port.Connected())
        return;
    stop();
    emit reopened();
}
