#pragma once

#include "sendformat.h"

#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <mutex>

namespace Ui {
class TQuorvelMainFrm;
}
class CodePage;
class ErrorReporter;
class QCloseEvent;
class SendTimer;
class TComPort;

// The main window: every control, the state of the terminal and every handler.
// Handlers are entered through the error reporter's guard, so an error leaves the
// handler at once, keeps what it had set and is shown in the error report.
class TQuorvelMainFrm : public QWidget {
    Q_OBJECT
public:
    // com1Device: the device that stands behind "COM1".
    explicit TQuorvelMainFrm(const QString &com1Device, QWidget *parent = nullptr);
    // Takes ownership of `port`, whose Port setting is "COM1" (tests pass their own).
    explicit TQuorvelMainFrm(TComPort *port, QWidget *parent = nullptr);
    ~TQuorvelMainFrm() override;

    Ui::TQuorvelMainFrm *form() const { return ui.get(); }
    TComPort *port() const { return comSerial; }
    ErrorReporter *errors() const { return m_errors; }
    SendTimer *sendTimer(int line) const { return line == 1 ? tmrSendTimer1 : tmrSendTimer2; }

    bool connected() const { return isConnected; }
    SendFormat currentSendFormat() const { return sendFormat; }
    SendFormat writtenSendFormat() const { return prevSendFormat; }
    bool autoSendOn(int line) const { return line == 1 ? autoSend1On : autoSend2On; }
    bool hasSendLock() const { return sendLock != nullptr; }

    // Turns the text into bytes by the current format, writes them and logs the send.
    void SendText(const QString &text);
    bool IsValidSendText(const QString &text) const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void InitPortLists();
    void InitFormState();
    bool FormCloseQuery();
    void FormClose();

    void btnConnectClick();
    void btnDataClearClick();
    void comSerialRxChar(qint32 count);
    void OnClickRadio(QObject *sender);
    void editSendChange(int line);
    void SendButtonClick(QObject *sender);
    void AutoSend(QObject *sender);
    void editTimeChange();
    void tmrSendTimerTimer(int line);

    // The six controls that are usable only while the port is open, in the order
    // they are switched.
    std::array<QWidget *, 6> sendControls() const;
    void applyFonts();
    void connectHandlers();

    std::unique_ptr<Ui::TQuorvelMainFrm> ui;
    ErrorReporter *m_errors;
    TComPort *comSerial;
    SendTimer *tmrSendTimer1;
    SendTimer *tmrSendTimer2;
    const CodePage &m_codePage;

    bool isConnected = false;
    SendFormat sendFormat = sfHex;
    SendFormat prevSendFormat = sfHex;
    std::unique_ptr<std::mutex> sendLock;
    bool autoSend1On = false;
    bool autoSend2On = false;
};
