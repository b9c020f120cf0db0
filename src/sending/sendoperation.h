#pragma once

#include "formats/sendformat.h"

#include <QString>

#include <optional>

class CodePage;
class TComPort;

// The send operation: the text of a send line becomes bytes by its format, the port
// takes all of them, and the send becomes one send log line. It knows no widget:
// the window hands it the text and shows the line it gives back.
class SendOperation {
public:
    SendOperation(TComPort &port, const CodePage &codePage) : m_port(port), m_codePage(codePage) {}

    // The send log line for `text`, sent as it is (untrimmed), or nothing for an
    // empty text, which writes nothing. A write that fails raises EComPort, and
    // there is no line: a send is logged only once the port took every byte.
    std::optional<QString> send(const QString &text, SendFormat format) const;

private:
    TComPort &m_port;
    const CodePage &m_codePage;
};
