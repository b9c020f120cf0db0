#pragma once

#include "app/sessionstore.h"
#include "formats/sendformat.h"
#include "formats/sendtext.h"
#include "logview/logform.h"
#include "port/linesettings.h"
#include "sending/sendlock.h"
#include "sending/sendoperation.h"

#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

namespace Ui {
class TQuorvelMainFrm;
}
class CodePage;
class ConnectAttempt;
class ConnectProgress;
class ErrorReporter;
class LogView;
class QCloseEvent;
class QEvent;
class QResizeEvent;
class QAction;
class QLineEdit;
class QPushButton;
class Reconnector;
class SendProgress;
class SendTimer;
class SessionFile;
class TComPort;

// The main window: every control, the state of the terminal and every handler.
// Handlers are entered through the error reporter's guard, so an error leaves the
// handler at once, keeps what it had set and is shown in the error report.
class TQuorvelMainFrm : public QWidget {
    Q_OBJECT
public:
    // com1Device: the device that stands behind "COM1", set as `settings` ask when it opens.
    explicit TQuorvelMainFrm(const QString &com1Device, const LineSettings &settings = {},
                             QWidget *parent = nullptr);
    // Takes ownership of `port`, whose Port setting is "COM1" (tests pass their own).
    explicit TQuorvelMainFrm(TComPort *port, QWidget *parent = nullptr);
    ~TQuorvelMainFrm() override;

    // Turns the text into bytes by the current format, writes them and logs the send
    // once the device has taken every byte. Returns without waiting for a device that
    // does not take them at once: the send goes on while the window does, and no
    // other send starts until it ends. Does nothing once the window has closed.
    void SendText(const QString &text);

    // What the disabled port and speed lists tell on hover: the device that stands
    // behind "COM1", as a person reads it, and how its line is set. The device is
    // described on the first hover: finding its maker and product asks the system's
    // device database, which start-up should not wait for.
    void ShowPortDetails(std::function<QString()> describeCom1Device, const LineSettings &line);
    // The same with the line as the user reads it, for a line whose settings are not
    // what it is (a raw network stream, which has none).
    void ShowPortDetails(std::function<QString()> describeCom1Device, const QString &line);

    // From now on every line either log keeps goes to `log` too, with its time and
    // its log, and every received byte to `capture` as it was read. Takes both;
    // either may be null. A write that fails is shown in the error report. Save As
    // refuses to replace either file.
    void keepSession(SessionFile *log, SessionFile *capture);
    // The option that keeps this session in the file `path` names, or null.
    const char *sessionKeptIn(const QByteArray &path) const;

    // How the receive log shows received data (its context menu changes it later).
    void ShowReceivedAs(LogForm form);
    LogForm ReceivedAs() const;

    // What ends every send of a line written in ASCII, from the next send on.
    void EndTextSendsWith(LineEnding ending);

    // Every ending of the program that can still run code comes here once the event
    // loop is over (the window closed, a signal asking the program to end) or when it
    // can no longer run (the display lost). What the port has read goes to the logs
    // and the session files first, then the port is closed (released, its line given
    // back as it was found) and the session files are written out. Safe to call again;
    // nothing is sent after it.
    void EndSession() noexcept;

    // Offers "Port and settings..." (Ctrl+Shift+P, and in both logs' context menus)
    // while the port is closed; `choose` lets the user change what stands behind COM1
    // and how its line is set, for the next Connect.
    void setPortChooser(std::function<void()> choose);

    // With `on`, a device that vanishes while connected is no error: the port is
    // closed, the receive log says so, and the device is opened again as it comes
    // back ("Connnected" as at a Connect), until DisConnect. Auto-send ticks that fall
    // due meanwhile are skipped.
    void setReconnect(bool on);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Tests and benchmarks reach the controls and the state through this one seam
    // (tests/support/windowaccess.h), never through the product's interface.
    friend class WindowAccess;

    // One send line and everything that belongs to it.
    struct SendLine {
        QLineEdit *edit = nullptr;
        QPushButton *sendButton = nullptr;
        QPushButton *autoButton = nullptr;
        SendTimer *timer = nullptr;
        bool *running = nullptr; // &autoSend1On or &autoSend2On
        // The texts sent from this line, most recent first, which Up and Down bring
        // back; while one is shown, the text that was being typed waits in `typed`.
        QList<SentText> history{};
        qsizetype recalled = -1; // the entry shown, or -1 for the text being typed
        QString typed{};
    };

    void FormCreate();
    void InitPortLists();
    void InitFormState();
    bool FormCloseQuery();
    void FormClose();

    void btnConnectClick();
    // The end of a Connect's open, at once or once the network has answered: the
    // described steps after Open, for a port that opened or one that did not.
    void connectOpened();
    // A Connect that did not open: disconnected as before it.
    void connectFailed();
    // The try of a Connect to a port on another machine is over, or is abandoned
    // (Cancel, the window closing).
    void connectAttemptFinished();
    void cancelConnect();
    void btnDataClearClick();
    void comSerialRxChar(qint32 count);
    void OnClickRadio(QObject *sender);
    void editSend1Change();
    void editSend2Change();
    void SendButtonClick(QObject *sender);
    void AutoSend(QObject *sender);
    void editTimeChange();
    void tmrSendTimer1Timer();
    void tmrSendTimer2Timer();

    // The line that `control` (its edit, a button or its timer) belongs to, or null.
    SendLine *lineOf(const QObject *control);
    void filterSendLine(SendLine &line);
    void sendLineTick(SendLine &line);
    // Sends `text` as the send from `line`, which keeps it once it has gone out.
    void sendFrom(SendLine &line, const QString &text);
    void rememberSent(SendLine &line, const QString &text);
    void loadSentHistory(SendLine &line);
    // 1 or 2, as the settings file counts them.
    int lineNumber(const SendLine &line) const { return int(&line - m_lines.data()) + 1; }
    // Shows the next older (step 1) or newer (step -1) text of the line's history
    // that the line can take in the current format; false when there is none.
    bool recallSent(SendLine &line, int step);
    void showSendTip(SendLine &line);
    void sendEnded();
    // The port's watch failed: with reconnecting on, the wait for the device begins.
    void portFailed(const QString &message);
    // Reconnecting is on and the device is gone, or going: nothing is sent.
    bool deviceLost() const;
    // The port opened, by Connect or by reconnecting: "Connnected", and what the
    // user should know of the open port, once, under it.
    void logConnected();
    // The six controls that are usable only while the port is open, in the order
    // they are switched.
    std::array<QWidget *, 6> sendControls() const;
    // At the described size every control is where it is described; a larger window
    // gives the two logs its extra room, and the controls under them keep their
    // distance from the bottom edge.
    void placeForSize(QSize size);
    void applyTexts();
    void applyFonts();
    void connectHandlers();
    // Adds a line to one of the two logs, and to the session log, with the time now.
    void addLogLine(LogView *log, const QString &line);

    std::unique_ptr<Ui::TQuorvelMainFrm> ui;
    ErrorReporter *m_errors;
    TComPort *comSerial;
    SendTimer *tmrSendTimer1;
    SendTimer *tmrSendTimer2;
    const CodePage &m_codePage;
    // Made before the send operation, which may hold it while a send waits, so that
    // it outlives any hold when the window goes.
    SendLock sendLock;
    SendOperation m_send;
    // The send line that a Send button sent from and that empties once the waiting
    // send has gone out.
    QLineEdit *m_emptyWhenSent = nullptr;
    // The line whose text is being sent, and that text, until it has gone out.
    SendLine *m_sendingFrom = nullptr;
    QString m_sendingText;
    LineEnding m_lineEnding = LineEnding::None;
    SendProgress *m_sendProgress;
    // A Connect to a port on another machine, while it waits for the network.
    ConnectAttempt *m_connecting = nullptr;
    ConnectProgress *m_connectProgress;
    Reconnector *m_reconnect;
    bool m_reconnectOn = false;

    bool isConnected = false;
    SendFormat sendFormat = sfHex;
    SendFormat prevSendFormat = sfHex;
    bool autoSend1On = false;
    bool autoSend2On = false;
    std::array<SendLine, 2> m_lines;
    std::function<QString()> m_describeCom1Device; // until the first hover
    SessionFile *m_sessionLog = nullptr;
    SessionFile *m_capture = nullptr;
    // The described bounds of what moves or grows with the window.
    struct Placed {
        QWidget *widget;
        QRect described;
    };
    std::array<Placed, 6> m_placed{};
    QSize m_describedSize;
    QAction *m_choosePort = nullptr; // with a port chooser: enabled while disconnected
};
