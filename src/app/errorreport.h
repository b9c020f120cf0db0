#pragma once

#include "port/comport.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <utility>
#include <vector>

class QWidget;

// The standard error report: shows an error's message in a message box without
// blocking the handler that failed or the window, and without taking the keyboard.
// At most one box is on screen; errors that come while it is up are added to it with
// a repeat count, never dropped.
class ErrorReporter : public QObject {
    Q_OBJECT
public:
    explicit ErrorReporter(QWidget *parentWindow);

    void report(const QString &message) { reportWithHint(message, QString()); }
    // The hint, what to do about the error, shows on a line of its own under the
    // message; `reported` carries the message alone.
    void reportWithHint(const QString &message, const QString &hint);

    // Runs a handler so that no exception crosses Qt's event loop: what it throws is
    // reported here, and the handler's remaining steps are skipped.
    template <class F>
    void guard(F &&handler)
    {
        try {
            std::forward<F>(handler)();
        } catch (const EComPort &e) {
            reportWithHint(QString::fromUtf8(e.what()), e.hint());
        } catch (const std::exception &e) {
            report(QString::fromUtf8(e.what()));
        } catch (...) {
            report(QString());
        }
    }

    // The box on screen, or null.
    QMessageBox *box() const { return m_box; }

signals:
    void reported(const QString &message);

private:
    void showBox();
    QString boxText() const;
    QString hintText() const;

    struct Shown {
        QString message;
        QString hint; // the latest one given with the message
        int times;
    };

    QWidget *m_parent;
    QPointer<QMessageBox> m_box;
    std::vector<Shown> m_shown; // while the box is up
};
