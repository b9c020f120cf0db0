#include "app/sessiondialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

// Both the text shown in the list and the mark of the choice: it is recognised by comparing text,
// so typing it out selects the loopback too.
const QString SessionDialog::kLoopbackEntry = QStringLiteral("Built-in loopback device");

namespace {

// A list that takes any value typed, its entries only offered. Without a completer:
// the one an editable list has completes inline from the entry that was current when
// the list was filled, and takes the whole text selected (as focus selects it) for a
// completion of its own, so that Enter would replace a value that was set, not typed,
// by that entry and be spent on it.
QComboBox *openList()
{
    auto *list = new QComboBox;
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::NoInsert);
    list->setCompleter(nullptr);
    return list;
}

// Shows `value` in `list`: its entry when it has one, else the text itself with no
// entry current, so that nothing the list does later puts an entry's text back.
void showValue(QComboBox *list, const QString &value)
{
    const int entry = list->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    list->setCurrentIndex(entry);
    if (entry < 0 && list->isEditable())
        list->setEditText(value);
}

// The name an option's value goes by in the session's values.
QString keyOf(CommandOption::Id id)
{
    return QLatin1String(FindCommandOption(id).longName);
}

} // namespace

// A line of text under a field, with the room of `lines` lines whatever it says: a wrapped label asks for more height
// than its text needs at the dialog's width, which the dialog, not growing, takes
// from the fields' rows. What needs more lines at its width (a long path, a long
// value typed) gets them, the dialog growing for them rather than cutting it.
class ReservedLines : public QLabel {
public:
    explicit ReservedLines(int lines) : m_lines(lines)
    {
        setWordWrap(true);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        fit();
    }
    void say(const QString &text)
    {
        setText(text);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        m_laidOut = true; // its width is the layout's from now on
        fit();
    }

private:
    void fit()
    {
        const int reserved = m_lines * fontMetrics().lineSpacing() + 2 * margin();
        setMinimumHeight(0); // a label's height for a width is never under its minimum
        setFixedHeight(std::max(reserved, m_laidOut ? heightForWidth(width()) : 0));
    }

    const int m_lines;
    bool m_laidOut = false;
};

SessionDialog::SessionDialog(QWidget *window)
    : QDialog(window),
      m_ports(ListSerialPorts()),
      m_port(openList()),
      m_portDetails(new ReservedLines(3)), // a USB adapter's by-id link and details take three
      m_problem(new ReservedLines(2)),
      m_sessions(new QListWidget),
      m_sessionName(new QLineEdit),
      m_save(new QPushButton(QStringLiteral("&Save"))),
      m_load(new QPushButton(QStringLiteral("&Load"))),
      m_delete(new QPushButton(QStringLiteral("De&lete"))),
      m_open(new QPushButton(QStringLiteral("&Open")))
{
    setWindowTitle(QStringLiteral("Quorvel: port and settings"));

    auto *portBox = new QGroupBox(QStringLiteral("COM1"));
    auto *portForm = new QFormLayout(portBox);
    // Object names: the option's long name, for tests and accessibility tools.
    m_port->setObjectName(QLatin1String(FindCommandOption(CommandOption::Id::Port).longName));
    m_port->setMinimumContentsLength(40);
    m_port->setToolTip(QLatin1String(FindCommandOption(CommandOption::Id::Port).help));
    buildPortList();
    portForm->addRow(QLatin1String(FindCommandOption(CommandOption::Id::Port).label), m_port);
    m_portDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);
    portForm->addRow(QString(), m_portDetails);
    // A kept option without a value, named in the dialog, is a check box.
    for (const CommandOption &option : CommandOptions()) {
        if (!option.kept || OptionKind(option) != CommandOption::Kind::Switch || !option.label)
            continue;
        auto *box = new QCheckBox(QLatin1String(option.label));
        box->setObjectName(QLatin1String(option.longName));
        box->setToolTip(QLatin1String(option.help));
        portForm->addRow(QString(), box);
        m_switches.emplace_back(&option, box);
        connect(box, &QCheckBox::toggled, this, &SessionDialog::check);
    }

    auto *lineBox = new QGroupBox(QStringLiteral("Line"));
    auto *lineForm = new QFormLayout(lineBox);
    for (const CommandOption &option : CommandOptions()) {
        const CommandOption::Kind kind = OptionKind(option);
        if (!option.kept || (kind != CommandOption::Kind::Choice && kind != CommandOption::Kind::Number))
            continue;
        // A number the parser takes is typed, with the usual ones offered.
        auto *field = kind == CommandOption::Kind::Choice ? new QComboBox : openList();
        field->setObjectName(QLatin1String(option.longName));
        field->addItems(kind == CommandOption::Kind::Choice ? OptionChoices(option) : UsualBaudRates());
        field->setToolTip(QLatin1String(option.help));
        lineForm->addRow(QLatin1String(option.label), field);
        m_fields.emplace_back(&option, field);
        connect(field, &QComboBox::currentTextChanged, this, &SessionDialog::check);
    }

    auto *sessionBox = new QGroupBox(QStringLiteral("Saved sessions"));
    auto *sessionLayout = new QVBoxLayout(sessionBox);
    sessionLayout->addWidget(m_sessions);
    auto *nameRow = new QHBoxLayout;
    m_sessionName->setPlaceholderText(QStringLiteral("Name"));
    nameRow->addWidget(m_sessionName);
    nameRow->addWidget(m_save);
    sessionLayout->addLayout(nameRow);
    auto *sessionButtons = new QHBoxLayout;
    sessionButtons->addWidget(m_load);
    sessionButtons->addWidget(m_delete);
    sessionButtons->addStretch();
    sessionLayout->addLayout(sessionButtons);
    for (QPushButton *button : {m_save, m_load, m_delete})
        button->setAutoDefault(false);

    m_problem->setObjectName(QStringLiteral("problem"));
    m_portDetails->setObjectName(QStringLiteral("portDetails"));
    m_sessions->setObjectName(QStringLiteral("sessions"));
    m_sessionName->setObjectName(QStringLiteral("sessionName"));
    m_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette problemPalette = m_problem->palette();
    problemPalette.setColor(QPalette::WindowText, Qt::red);
    m_problem->setPalette(problemPalette);

    auto *buttons = new QDialogButtonBox;
    buttons->addButton(m_open, QDialogButtonBox::AcceptRole);
    // Before the window the dialog's other button ends the program; over the window it
    // only closes the dialog, and says so.
    buttons->addButton(window ? QStringLiteral("&Cancel") : QStringLiteral("&Quit"), QDialogButtonBox::RejectRole);
    m_open->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &SessionDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SessionDialog::reject);

    auto *columns = new QHBoxLayout;
    auto *settings = new QVBoxLayout;
    settings->addWidget(portBox);
    settings->addWidget(lineBox);
    columns->addLayout(settings, 2);
    columns->addWidget(sessionBox, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);

    connect(m_port, &QComboBox::currentTextChanged, this, &SessionDialog::check);
    connect(m_sessions, &QListWidget::currentTextChanged, this, [this](const QString &name) {
        m_sessionName->setText(name);
        m_load->setEnabled(!name.isEmpty());
        m_delete->setEnabled(!name.isEmpty());
    });
    connect(m_sessions, &QListWidget::itemActivated, this, &SessionDialog::loadSession);
    connect(m_save, &QPushButton::clicked, this, &SessionDialog::saveSession);
    connect(m_load, &QPushButton::clicked, this, &SessionDialog::loadSession);
    connect(m_delete, &QPushButton::clicked, this, &SessionDialog::deleteSession);

    m_settingsProblem = SessionStore::problem();
    showSessions();
    setValues(m_store.last().value_or(SessionValuesOf(CommandLine())));
    m_port->setFocus();
}

void SessionDialog::buildPortList()
{
    // A port with a by-id link is offered by the link, which stays the same whichever
    // socket the adapter is plugged into, and by its plain path.
    for (const SerialPortInfo &port : m_ports) {
        // A port with a link gives two entries with the same tooltip, the link first; a port
        // without one gives just its path.
        for (const QString &path : {port.byIdLink, port.path}) {
            if (path.isEmpty())
                continue;
            m_port->addItem(path);
            m_port->setItemData(m_port->count() - 1, port.describe(), Qt::ToolTipRole);
        }
    }
    m_port->addItem(kLoopbackEntry);
}

void SessionDialog::setValues(const SessionValues &values)
{
    // The port's list offers the loopback device among the ports.
    const QString port = values.contains(keyOf(CommandOption::Id::Loopback)) ? kLoopbackEntry
                                                                              : values.value(keyOf(CommandOption::Id::Port));
    showValue(m_port, port);
    for (const auto &[option, box] : m_switches)
        box->setChecked(values.contains(QLatin1String(option->longName)));
    for (const auto &[option, field] : m_fields)
        showValue(field, values.value(QLatin1String(option->longName), OptionDefault(*option)));
    check();
}

SessionValues SessionDialog::values() const
{
    SessionValues values;
    if (m_port->currentText() == kLoopbackEntry)
        values.insert(keyOf(CommandOption::Id::Loopback), QString());
    else
        values.insert(keyOf(CommandOption::Id::Port), m_port->currentText());
    for (const auto &[option, field] : m_fields)
        values.insert(QLatin1String(option->longName), field->currentText());
    for (const auto &[option, box] : m_switches) {
        if (box->isChecked())
            values.insert(QLatin1String(option->longName), QString());
    }
    return values;
}

void SessionDialog::check()
{
    const QString port = m_port->currentText();
    // COMn (as a saved session or the window's COM1 may name the port) is the device
    // it stands for.
    const QByteArray com = ComNameDevice(port.toLocal8Bit());
    if (port.isEmpty()) {
        m_portDetails->say({}); // not the port without a by-id link
    } else if (port == kLoopbackEntry) {
        m_portDetails->say(QStringLiteral("a pseudo-terminal of Quorvel's own that sends back every byte it receives"));
    } else if (const SerialPortInfo *found = FindSerialPort(m_ports, com.isEmpty() ? port : QString::fromLatin1(com))) {
        m_portDetails->say(found->describe());
    } else {
        m_portDetails->say(QStringLiteral("not among the serial ports found; opened as typed"));
    }
    m_choice = ParseCommandLine(SessionArguments(values()));
    const bool right = m_choice.action == CommandLine::Action::Run;
    m_problem->say(right ? m_settingsProblem : m_choice.error);
    m_open->setEnabled(right);
    m_save->setEnabled(right);
}

void SessionDialog::accept()
{
    check();
    if (m_choice.action != CommandLine::Action::Run)
        return;
    // Not remembered is no reason not to open: said, as the window cannot.
    if (const QString problem = m_store.setLast(values()); !problem.isEmpty())
        std::fprintf(stderr, "quorvel: %s\n", qPrintable(problem));
    QDialog::accept();
}

void SessionDialog::showSessions()
{
    m_sessions->clear();
    m_sessions->addItems(m_store.names());
    // After the refill no session is current, so there is nothing to load or delete until one is
    // selected.
    m_load->setEnabled(false);
    m_delete->setEnabled(false);
}

void SessionDialog::saveSession()
{
    const QString name = m_sessionName->text();
    if (const QString problem = SessionStore::nameProblem(name); !problem.isEmpty()) {
        m_problem->say(problem);
        return;
    }
    m_settingsProblem = m_store.save(name, values());
    check();
    showSessions();
    const QList<QListWidgetItem *> saved = m_sessions->findItems(name, Qt::MatchExactly);
    if (!saved.isEmpty())
        m_sessions->setCurrentItem(saved.first());
}

void SessionDialog::loadSession()
{
    const QListWidgetItem *item = m_sessions->currentItem();
    if (!item)
        return;
    // If the store no longer has the session, the controls stay as they are.
    if (const std::optional<SessionValues> session = m_store.session(item->text()))
        setValues(*session);
}

void SessionDialog::deleteSession()
{
    const QListWidgetItem *item = m_sessions->currentItem();
    if (!item)
        return;
    m_settingsProblem = m_store.remove(item->text());
    check();
    showSessions();
}
