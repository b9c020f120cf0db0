#pragma once

#include "app/sessionstore.h"
#include "cmdline/cmdline.h"
#include "port/portlist.h"

#include <QDialog>

#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class ReservedLines;

// The session dialog: COM1's device and line settings, chosen before the window
// opens or again while it is disconnected, and the sessions saved by name. Every
// field is an option of the command line's table and is checked by the command line's
// own parser, so a mistake reads as it would on the command line. Open accepts only
// a choice the parser takes, and remembers it as the last one.
class SessionDialog : public QDialog {
    Q_OBJECT
public:
    // Over `window` (reopened while it is disconnected), or before there is one.
    explicit SessionDialog(QWidget *window = nullptr);

    // The port list's entry for the built-in loopback device.
    static const QString kLoopbackEntry;

    void setValues(const SessionValues &values);
    SessionValues values() const;
    // The choice as the command line reads it; its action is Error, with the error,
    // while a field is wrong.
    const CommandLine &choice() const { return m_choice; }

    void accept() override;

private:
    void buildPortList();
    void check();
    void showSessions();
    void saveSession();
    void loadSession();
    void deleteSession();

    SessionStore m_store;
    std::vector<SerialPortInfo> m_ports;
    CommandLine m_choice;
    QComboBox *m_port;
    ReservedLines *m_portDetails;
    // Every other kept option with a value, and its field.
    std::vector<std::pair<const CommandOption *, QComboBox *>> m_fields;
    // Every kept option without a value that the dialog names, and its check box.
    std::vector<std::pair<const CommandOption *, QCheckBox *>> m_switches;
    ReservedLines *m_problem;
    // Why the settings file is not read or a change not kept in it; shown while the
    // choice itself is right.
    QString m_settingsProblem;
    QListWidget *m_sessions;
    QLineEdit *m_sessionName;
    QPushButton *m_save;
    QPushButton *m_load;
    QPushButton *m_delete;
    QPushButton *m_open;
};
