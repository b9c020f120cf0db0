#include "sending/sendoperation.h"

#include "formats/loglines.h"
#include "formats/sendtext.h"
#include "port/comport.h"

std::optional<QString> SendOperation::send(const QString &text, SendFormat format) const
{
    if (text.isEmpty())
        return std::nullopt;
    const QByteArray bytes = SendTextToBytes(text, format, m_codePage);
    m_port.WriteStr(bytes); // all of them, or it raises
    return SendLogLine(text, bytes.size());
}
