#pragma once

#include <QString>

#include <stdexcept>

// The serial port component's error: the failed step's text followed directly by
// " (win error code: N)", N being the errno of the call that failed. The hint, apart
// from the message, says what to do or who is in the way, when that is known.
class EComPort : public std::runtime_error {
public:
    EComPort(const char *step, int code, QString hint = {});
    int code() const noexcept { return m_code; }
    const QString &hint() const noexcept { return m_hint; }

private:
    int m_code;
    QString m_hint;
};

// The steps a port fails in, as the user reads them before the error number.
namespace PortStep {
inline constexpr const char *kOpen = "Unable to open com port";
inline constexpr const char *kLine = "SetCommState function failed";
inline constexpr const char *kTimeouts = "SetCommTimeouts failed";
inline constexpr const char *kCount = "ClearCommError function failed";
inline constexpr const char *kRead = "ReadFile function failed";
inline constexpr const char *kWrite = "WriteFile function failed";
} // namespace PortStep
