#include "app/errorreport.h"

#include <QCoreApplication>
#include <QMessageBox>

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

void ErrorReporter::report(const QString &message)
{
    emit reported(message);

    auto same = std::find_if(m_shown.begin(), m_shown.end(),
                             [&](const auto &entry) { return entry.first == message; });
    if (same != m_shown.end())
        ++same->second;
    else
        m_shown.emplace_back(message, 1);

    if (!m_box) {
        m_box = new QMessageBox(QMessageBox::Critical, QCoreApplication::applicationName(),
                                QString(), QMessageBox::Ok, m_parent);
        m_box->setAttribute(Qt::WA_DeleteOnClose);
        // Not modal: while auto-send fails at every tick a modal box would come back
        // the moment it is closed and lock the user out of Auto Stop and DisConnect.
        m_box->setWindowModality(Qt::NonModal);
        connect(m_box, &QMessageBox::finished, this, [this] { m_shown.clear(); });
        m_box->setText(boxText());
        m_box->open(); // returns at once: the failed handler and the event loop go on
    } else {
        m_box->setText(boxText());
    }
}

QString ErrorReporter::boxText() const
{
    QStringList lines;
    std::size_t others = 0;
    for (std::size_t i = 0; i < m_shown.size(); ++i) {
        const auto &[message, times] = m_shown[i];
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
