#include "app/errorreport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWindow>

#include <algorithm>

namespace {
// Distinct messages listed in one box; beyond that only a count is shown, so a storm
// of different errors cannot grow the box past the screen.
constexpr std::size_t kMaxListed = 10;
}

ErrorReporter::ErrorReporter(QWidget *parentWindow)
    : QObject(parentWindow), m_parent(parentWindow)
{
}

void ErrorReporter::reportWithHint(const QString &message, const QString &hint)
{
    emit reported(message);

    auto same = std::find_if(m_shown.begin(), m_shown.end(),
                             [&](const Shown &entry) { return entry.message == message; });
    if (same != m_shown.end()) {
        ++same->times;
        same->hint = hint;
    } else {
        m_shown.push_back({message, hint, 1});
    }

    if (!m_box) {
        m_box = new QMessageBox(QMessageBox::Critical, QCoreApplication::applicationName(),
                                QString(), QMessageBox::Ok, m_parent);
        m_box->setAttribute(Qt::WA_DeleteOnClose);
        // A closed box is deleted only when the event loop runs again: the next
        // report, maybe from the same round, must go into a new one.
        connect(m_box, &QMessageBox::finished, this, [this] {
            m_shown.clear();
            m_box = nullptr;
        });
        m_box->setText(boxText());
        showBox();
    } else {
        m_box->setText(boxText());
    }
    // Setting the line under the messages lays the whole box out again, even to the
    // same text; a storm of repeats (auto-send into a pulled adapter, every tick of
    // both lines) would keep the program busy doing only that.
    const QString hints = hintText();
    if (m_box->informativeText() != hints)
        m_box->setInformativeText(hints);
}

// A failure that goes on after the user closed the box brings a new box with its next
// report, counting afresh: the fault stays in sight for as long as it lasts, and the
// box costs the user nothing, because it neither blocks the window nor takes the
// keyboard. Auto-send into a pulled adapter fails at every tick; a modal box, or one
// that took the focus each time it came back, would lock the user out of Auto Stop,
// DisConnect and the close box, and eat the keys of an interval being typed.
void ErrorReporter::showBox()
{
    // A message box is made modal from the start, and open() makes any dialog
    // window-modal again: so the modality is set here and the box is only shown.
    m_box->setWindowModality(Qt::NonModal);
    m_box->setAttribute(Qt::WA_ShowWithoutActivating);
    QWindow *typingIn = QGuiApplication::focusWindow();
    m_box->show();
    // Not every platform honours the attribute; the keyboard goes back where it was.
    if (typingIn)
        typingIn->requestActivate();
}

QString ErrorReporter::boxText() const
{
    QStringList lines;
    std::size_t others = 0;
    for (std::size_t i = 0; i < m_shown.size(); ++i) {
        const auto &[message, hint, times] = m_shown[i];
        if (i >= kMaxListed) {
            others += times;
            continue;
        }
        lines << (times > 1 ? QStringLiteral("%1 (%2 times)").arg(message).arg(times) : message);
    }
    if (others > 0)
        lines << QStringLiteral("... and %1 more errors").arg(others);
    return lines.join(QLatin1Char('\n'));
}

// The line under the messages: the hints of those listed, each once.
QString ErrorReporter::hintText() const
{
    QStringList hints;
    for (std::size_t i = 0; i < m_shown.size() && i < kMaxListed; ++i) {
        if (!m_shown[i].hint.isEmpty() && !hints.contains(m_shown[i].hint))
            hints << m_shown[i].hint;
    }
    return hints.join(QLatin1Char('\n'));
}
