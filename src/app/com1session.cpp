#include "app/com1session.h"

#include "app/mainfrm.h"
#include "app/sessiondialog.h"
#include "app/sessionfiles.h"
#include "port/comport.h"
#include "port/portlist.h"
#include "port/remoteaddress.h"

#include <QFile>

#include <stdexcept>

Com1Session::Com1Session(const CommandLine &choice) : m_choice(choice)
{
}

QByteArray Com1Session::devicePath()
{
    if (!m_choice.loopback)
        return m_choice.device;
    // Made once and kept, so leaving the loopback and coming back gives the same path.
    if (!m_loopback)
        m_loopback.emplace();
    return QFile::encodeName(m_loopback->path());
}

TComPort *Com1Session::makePort()
{
    auto *port = new TComPort(devicePath(), m_choice.line);
    // A device that is not there: the hint names the serial ports that are.
    port->setPortLister(&ListSerialPortPaths);
    return port;
}

void Com1Session::showChoice(TQuorvelMainFrm &window) const
{
    window.ShowPortDetails(
        [choice = m_choice, loopbackPath = m_loopback ? m_loopback->path() : QString()] {
            QString com1 = choice.loopback            ? QStringLiteral("the built-in loopback device (%1)").arg(loopbackPath)
                           : IsRemoteDevice(choice.device) ? DescribeRemoteDevice(choice.device)
                                                           : DescribeDevicePath(QFile::decodeName(choice.device), ListSerialPorts());
            if (!choice.comName.isEmpty())
                com1 = choice.comName + QStringLiteral(", ") + com1;
            return com1;
        },
        DescribeLineOf(m_choice.device, m_choice.line));
    window.setReconnect(m_choice.reconnect);
    // The choices are in the order of the receive log's forms and of the line endings.
    window.ShowReceivedAs(LogForm(m_choice.receiveView));
    window.EndTextSendsWith(LineEnding(m_choice.lineEnding));
}

void Com1Session::attach(TQuorvelMainFrm &window, TComPort &port)
{
    showChoice(window);
    // The chooser holds references, so session, window and port must outlive its last call.
    window.setPortChooser([this, &window, &port] {
        SessionDialog dialog(&window);
        // The view as it is now: its context menu may have changed it since.
        m_choice.receiveView = int(window.ReceivedAs());
        dialog.setValues(SessionValuesOf(m_choice));
        if (dialog.exec() == QDialog::Accepted)
            apply(dialog.choice(), window, port);
    });
}

void Com1Session::apply(const CommandLine &choice, TQuorvelMainFrm &window, TComPort &port)
{
    // The port would read back what the session file is given, and write it again.
    if (const char *option = choice.loopback ? nullptr : window.sessionKeptIn(choice.device))
        throw std::runtime_error(SessionFileIsTheDevice(option, choice.device).toStdString());
    m_choice = choice;
    port.setDevice(devicePath(), m_choice.line);
    showChoice(window);
}
