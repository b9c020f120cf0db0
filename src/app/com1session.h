#pragma once

#include "cmdline/cmdline.h"
#include "port/loopback.h"

#include <QByteArray>

#include <optional>

class TComPort;
class TQuorvelMainFrm;

// What stands behind COM1 for the whole run: the device named or chosen, or the
// built-in loopback device (made when first wanted and kept to the end), with its line
// settings; and, once attached to the window, the way to choose them again.
class Com1Session {
public:
    explicit Com1Session(const CommandLine &choice);

    // The port for the window, which takes it.
    TComPort *makePort();
    // The window takes the choice (its tooltips tell of COM1, its receive log shows
    // the view chosen, ...); "Port and settings..." opens the session dialog over the
    // window and applies what it chooses to `port` for its next Open.
    void attach(TQuorvelMainFrm &window, TComPort &port);
    // Makes `choice` what stands behind COM1 from `port`'s next Open on.
    void apply(const CommandLine &choice, TQuorvelMainFrm &window, TComPort &port);

    const CommandLine &choice() const { return m_choice; }

private:
    QByteArray devicePath();
    // What the window shows and does of the choice: its tooltips, view, line ending
    // and reconnecting. The port is given the rest.
    void showChoice(TQuorvelMainFrm &window) const;

    CommandLine m_choice;
    std::optional<LoopbackDevice> m_loopback;
};
