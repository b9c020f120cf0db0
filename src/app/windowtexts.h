#pragma once

#include <QString>

// Every fixed text of the window, exactly as the product has always shown it.
//
// Some look like mistakes and are not: "Connnected" with three n, " Connect" with a
// leading blank, "Auto_Start" with an underscore (shown until a line is first
// stopped) beside "Auto Start" with a blank, "DisConnect", the blank at the end of
// the close question, the blanks around the Korean labels. Users, scripts and
// screen readers know the window by these texts. Do not correct them.
//
// The log line texts ("Send Data = ...", "Receive Data : ...") are in
// formats/loglines.h, under the same rule.
namespace WindowText {

inline const QString Title = QStringLiteral("Quorvel");

// Labels and captions as the window starts.
inline const QString PortLabel = QStringLiteral(" 사용포트 ");
inline const QString SpeedLabel = QStringLiteral(" 통신 속도 ");
inline const QString FormatGroup = QStringLiteral("   [  전송 데이터 형식 선택 ]");
inline const QString Hex = QStringLiteral("HEX");
inline const QString Ascii = QStringLiteral("ASCII");
inline const QString DataClear = QStringLiteral("Data Clear");
inline const QString Send = QStringLiteral("Send");
inline const QString InitialInterval = QStringLiteral("100");

// The Connect button and the status lines of the receive log.
inline const QString Connect = QStringLiteral(" Connect");        // at start: a leading blank
inline const QString ConnectAgain = QStringLiteral("Connect");    // after a disconnect: none
inline const QString DisConnect = QStringLiteral("DisConnect");   // caption and status line
inline const QString Connnected = QStringLiteral("Connnected");   // status line: three n
inline const QString ConnectError = QStringLiteral("Connect Error");

// The Auto buttons.
inline const QString AutoStartInitial = QStringLiteral("Auto_Start"); // until first stopped
inline const QString AutoStart = QStringLiteral("Auto Start");
inline const QString AutoStop = QStringLiteral("Auto Stop");

// The close question: its title, and its text with a blank at the end.
inline const QString CloseTitle = QStringLiteral("프로그램 종료");
inline const QString CloseQuestion = QStringLiteral("프로그램을 종료하시겠습니까? ");

// Added around the window: the box that offers to cancel what waits (its button),
// for a send that waits for the device, and for a Connect that waits for the network
// (the server's "HOST:PORT").
inline const QString CancelWait = QStringLiteral("Cancel");
inline const QString SendWaiting = QStringLiteral("Waiting for the device: %1 of %2 bytes sent.");
inline const QString ConnectWaiting = QStringLiteral("Connecting to %1...");
inline const QString NegotiationWaiting = QStringLiteral("Connected to %1; waiting for the server to answer for the line settings...");

// Added around the window: the receive log's status lines while reconnecting (the
// device, then the port's message).
inline const QString DeviceLost = QStringLiteral("Lost %1 (%2); waiting for it to come back");
inline const QString DeviceRefused = QStringLiteral("%1 is back but cannot be opened (%2); trying again");

} // namespace WindowText
