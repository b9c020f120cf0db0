#pragma once

// The one seam through which tests and benchmarks see inside the main window: its
// controls (the generated form) and its state. The window is a friend of this class
// and of nothing else.
#include "app/connectprogress.h"
#include "app/errorreport.h"
#include "app/mainfrm.h"
#include "app/sendprogress.h"
#include "port/reconnector.h"
#include "sending/sendtimer.h"
#include "ui_mainfrm.h"

class WindowAccess {
public:
    explicit WindowAccess(TQuorvelMainFrm &window) : m_window(window) {}

    Ui::TQuorvelMainFrm &form() const { return *m_window.ui; }
    TComPort *port() const { return m_window.comSerial; }
    ErrorReporter *errors() const { return m_window.m_errors; }
    // line: 1 or 2
    SendTimer *sendTimer(int line) const { return m_window.m_lines.at(size_t(line - 1)).timer; }
    bool autoSendOn(int line) const { return *m_window.m_lines.at(size_t(line - 1)).running; }
    bool connected() const { return m_window.isConnected; }
    SendFormat currentSendFormat() const { return m_window.sendFormat; }
    SendFormat writtenSendFormat() const { return m_window.prevSendFormat; }
    bool hasSendLock() const { return m_window.sendLock.exists(); }
    // A send is waiting for the device to take its bytes.
    bool sendWaiting() const { return m_window.m_send.waiting(); }
    SendProgress *sendProgress() const { return m_window.m_sendProgress; }
    // A Connect waits for the network, and the box that tells of it.
    bool connecting() const { return m_window.m_connecting != nullptr; }
    ConnectProgress *connectProgress() const { return m_window.m_connectProgress; }
    // The port's device was lost and is waited for.
    bool reconnecting() const { return m_window.m_reconnect->waiting(); }

private:
    TQuorvelMainFrm &m_window;
};
