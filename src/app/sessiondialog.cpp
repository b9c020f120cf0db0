/*
 * Lets the user choose what stands behind COM1, how its line is set, and which named sets of these
 * to keep. The line fields and check boxes are built from the table of command options, and each
 * is stored beside its option so that reading and filling walk the same pairs. A change to a
 * setting gathers the controls into session values, turns those into command-line arguments and
 * has the command-line parser judge them; the result decides whether Open and Save are enabled.
 * Loading a session runs the other way, from the store into the controls, and ends in the same
 * judgement.
 */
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

// Both the text shown in the list and the mark of the choice: it is recognised by comparing text,
// so typing it out selects the loopback too.
const QString SessionDialog::kLoopbackEntry = QStringLiteral("Built-in loopback device");

// Each control gets its first items before its change signal is connected, so check does not run
// on a half-built dialog. The serial ports are listed once, here; a device plugged in later can
// still be typed by its path.
SessionDialog::SessionDialog(QWidget *parent)
    : QDialog(parent),
      m_ports(ListSerialPorts()),
      m_port(new QComboBox),
      m_portDetails(new QLabel),
      m_problem(new QLabel),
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
    m_port->setEditable(true);
    // Without this, Return in the editable box would add the typed text to the list of ports.
    m_port->setInsertPolicy(QComboBox::NoInsert);
    m_port->setMinimumContentsLength(40);
    m_port->setToolTip(QLatin1String(FindCommandOption(CommandOption::Id::Port).help));
    buildPortList();
    portForm->addRow(QLatin1String(FindCommandOption(CommandOption::Id::Port).label), m_port);
    m_portDetails->setWordWrap(true);
    m_portDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);
    portForm->addRow(QString(), m_portDetails);
    // A kept option without a value, named in the dialog, is a check box.
    for (const CommandOption &option : CommandOptions()) {
        if (!option.kept || option.valueName || !option.label)
            continue;
        auto *box = new QCheckBox(QLatin1String(option.label));
        box->setObjectName(QLatin1String(option.longName));
        box->setToolTip(QLatin1String(option.help));
        portForm->addRow(QString(), box);
        // The pair is what setValues and values go through later, so an option that the table adds
        // here is also filled and read without code of its own.
        m_switches.emplace_back(&option, box);
        connect(box, &QCheckBox::toggled, this, &SessionDialog::check);
    }

    auto *lineBox = new QGroupBox(QStringLiteral("Line"));
    auto *lineForm = new QFormLayout(lineBox);
    for (const CommandOption &option : CommandOptions()) {
        // The other half of the kept options: those with a value. The port has one too, but
        // already has its box above.
        if (!option.kept || !option.valueName || option.id == CommandOption::Id::Port)
            continue;
        auto *field = new QComboBox;
        field->setObjectName(QLatin1String(option.longName));
        if (option.choices) {
            field->addItems(OptionChoices(option));
        } else {
            // A value of any kind the parser takes: typed, with the usual ones offered.
            field->setEditable(true);
            field->setInsertPolicy(QComboBox::NoInsert);
            if (option.id == CommandOption::Id::BaudRate)
                field->addItems(UsualBaudRates());
        }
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
    // Buttons in a dialog are auto-default, so Return would press whichever of these has the
    // focus; switched off, it stays with Open.
    for (QPushButton *button : {m_save, m_load, m_delete})
        button->setAutoDefault(false);

    m_problem->setObjectName(QStringLiteral("problem"));
    m_portDetails->setObjectName(QStringLiteral("portDetails"));
    m_sessions->setObjectName(QStringLiteral("sessions"));
    m_sessionName->setObjectName(QStringLiteral("sessionName"));
    m_problem->setWordWrap(true);
    m_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette problemPalette = m_problem->palette();
    problemPalette.setColor(QPalette::WindowText, Qt::red);
    m_problem->setPalette(problemPalette);

    auto *buttons = new QDialogButtonBox;
    buttons->addButton(m_open, QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("&Quit"), QDialogButtonBox::RejectRole);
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
    // Selecting a session also puts its name in the name field, so Save then goes to that name.
    // When the list loses its current item the name arrives empty, which clears the field and
    // disables both buttons.
    connect(m_sessions, &QListWidget::currentTextChanged, this, [this](const QString &name) {
        m_sessionName->setText(name);
        m_load->setEnabled(!name.isEmpty());
        m_delete->setEnabled(!name.isEmpty());
    });
    connect(m_sessions, &QListWidget::itemActivated, this, &SessionDialog::loadSession);
    connect(m_save, &QPushButton::clicked, this, &SessionDialog::saveSession);
    connect(m_load, &QPushButton::clicked, this, &SessionDialog::loadSession);
    connect(m_delete, &QPushButton::clicked, this, &SessionDialog::deleteSession);

    showSessions();
    // Starts from the values last opened with, or from those of a default command line when none
    // are stored. This comes after the connections and ends in check, so Open and Save are in the
    // right state before the dialog is shown.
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

// Fills the controls from a set of values. Loopback wins if the set holds a port as well. Setters
// that change something run check on a mix of old and new values; the call at the end judges the
// complete set, and also covers the case where nothing changed.
void SessionDialog::setValues(const SessionValues &values)
{
    const QString port = values.contains(QStringLiteral("loopback"))
                             ? kLoopbackEntry
                             : values.value(QStringLiteral("port"));
    m_port->setCurrentText(port);
    // For a switch, being in the set means on; a value stored with it is ignored.
    for (const auto &[option, box] : m_switches)
        box->setChecked(values.contains(QLatin1String(option->longName)));
    for (const auto &[option, field] : m_fields) {
        // An option that the set lacks goes to its default instead of keeping what the control
        // showed before.
        const QString value = values.value(QLatin1String(option->longName), OptionDefault(*option));
        // In a fixed list, a value that is not among the choices gives index -1: nothing is
        // selected, and values passes an empty text on for the parser to judge.
        if (field->isEditable())
            field->setCurrentText(value);
        else
            field->setCurrentIndex(int(OptionChoices(*option).indexOf(value)));
    }
    check();
}

// The reverse of setValues, keyed by the options' long names. With the loopback chosen and one box
// ticked, the set holds "loopback" and that switch, both with empty values, and a text for each
// line field.
SessionValues SessionDialog::values() const
{
    SessionValues values;
    if (m_port->currentText() == kLoopbackEntry)
        values.insert(QStringLiteral("loopback"), QString());
    else
        values.insert(QStringLiteral("port"), m_port->currentText());
    // Defaults are written out as well, so the set does not depend on what the defaults are when
    // it is read again.
    for (const auto &[option, field] : m_fields)
        values.insert(QLatin1String(option->longName), field->currentText());
    // An unticked switch is left out, because an empty value would still count as on.
    for (const auto &[option, box] : m_switches) {
        if (box->isChecked())
            values.insert(QLatin1String(option->longName), QString());
    }
    return values;
}

// Describes the chosen port and judges the whole set. The description only informs: a path that is
// not in the list can still be opened if the parser accepts it.
void SessionDialog::check()
{
    const QString port = m_port->currentText();
    if (port == kLoopbackEntry) {
        m_portDetails->setText(QStringLiteral("a pseudo-terminal of Quorvel's own that sends back every byte it receives"));
    } else if (const SerialPortInfo *found = FindSerialPort(m_ports, port)) {
        m_portDetails->setText(found->describe());
    } else {
        m_portDetails->setText(port.isEmpty() ? QString()
                                              : QStringLiteral("not among the serial ports found; opened as typed"));
    }
    // Going through the parser keeps the dialog to the same rules as the command line. The result
    // stays in m_choice, which accept looks at.
    m_choice = ParseCommandLine(SessionArguments(values()));
    const bool right = m_choice.action == CommandLine::Action::Run;
    m_problem->setText(right ? QString() : m_choice.error);
    m_open->setEnabled(right);
    m_save->setEnabled(right);
}

// Judges the controls once more, so the decision rests on what they hold now, and stays open if
// the parser does not answer Run. The values are stored as the last ones only on this path; Quit
// leaves the stored ones alone.
void SessionDialog::accept()
{
    check();
    if (m_choice.action != CommandLine::Action::Run)
        return;
    m_store.setLast(values());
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
    // Copied before the list is refilled: losing the current item empties the name field, and
    // making the saved item current below puts the name back.
    const QString name = m_sessionName->text();
    // An empty answer means the name can be used. Otherwise the reason takes the place of the
    // parser's message until the next check writes there again.
    if (const QString problem = SessionStore::nameProblem(name); !problem.isEmpty()) {
        m_problem->setText(problem);
        return;
    }
    m_store.save(name, values());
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
    // The name is taken from the item before the refill, which destroys the item; it must not be
    // used after that.
    m_store.remove(item->text());
    showSessions();
}
