#pragma once

// What a port's open says when it fails: its message and the hint under it.
#include <QString>

#include <optional>
#include <string>

class TComPort;

struct Refusal {
    std::string message; // empty: it opened
    QString hint;
};

Refusal OpenRefusal(TComPort &port);

// The same as nobody meets it, from a child process that gives up root; nothing when
// the child could not become nobody.
std::optional<Refusal> OpenRefusalAsNobody(const QString &device);
