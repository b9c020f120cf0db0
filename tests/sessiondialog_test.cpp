// The session dialog, offscreen, on pseudo-terminals: what reaches the opened port,
// what it remembers, how it tells a mistake, and the window's way back to it.
#include "app/com1session.h"
#include "app/sessiondialog.h"
#include "app/sessionfiles.h"
#include "app/sessionstore.h"
#include "port/comport.h"
#include "support/sessiondialogtest.h"
#include "support/windowtest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>
#include <termios.h>

namespace {

// Whether the session dialog showed, and whether the poll for it is over.
struct DialogPoll {
    bool shown = false;
    bool over = false;
};

// Runs `inside` on the session dialog once the event loop shows it (it is modal),
// if it shows within a second. The caller waits until the poll is over: nothing of
// it may outlive what `inside` refers to.
std::shared_ptr<DialogPoll> whenTheDialogShows(const std::function<void(SessionDialog &)> &inside)
{
    auto state = std::make_shared<DialogPoll>();
    auto *poll = new QTimer;
    QElapsedTimer since;
    since.start();
    QObject::connect(poll, &QTimer::timeout, [poll, inside, state, since] {
        auto *dialog = qobject_cast<SessionDialog *>(QApplication::activeModalWidget());
        if (!dialog && since.elapsed() < 1000)
            return;
        poll->stop();
        poll->deleteLater();
        if (dialog) {
            state->shown = true;
            inside(*dialog);
        }
        state->over = true;
    });
    poll->start(10);
    return state;
}

// The entries of a log's context menu, as text and whether each is enabled.
QMap<QString, bool> contextMenu(QWidget *log)
{
    QMap<QString, bool> entries;
    QTimer::singleShot(0, [&entries] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (const QAction *action : menu->actions()) {
            if (!action->isSeparator())
                entries.insert(action->text(), action->isEnabled());
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(10, 10), log->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(log, &event);
    return entries;
}

// What the dialog shows before Enter or Open, and where it came from: remembered (the
// last choice, or what COM1 is for the dialog over the window), typed, loaded from a
// saved session or chosen from the lists.
struct ShownChoice {
    const char *what;
    QByteArrayList remembered;
    std::function<void(SessionDialog &)> change;
    QString port;
    QString baudrate;
};

// The ways to open: Enter in either typed list (given the focus as Tab gives it, its
// text selected whole) and the Open button.
enum class OpenWith { EnterInPort, EnterInBaudRate, OpenButton };

const char *const kOpenWays[] = {"Enter in the port's list", "Enter in the speed's list", "Open"};

std::vector<ShownChoice> shownChoices(const QString &ptyPath)
{
    const QByteArray pty = ptyPath.toLocal8Bit();
    return {
        {"a remembered URL", {"--port=rfc2217://127.0.0.1:2217", "-b", "250000"}, {}, "rfc2217://127.0.0.1:2217",
         "250000"},
        {"a remembered pseudo-terminal", {"--port=" + pty, "-b", "250000"}, {}, ptyPath, "250000"},
        {"typed", {"--port=/dev/ttyUSB0"},
         [](SessionDialog &dialog) {
             choose(dialog, "port", "/dev/ttyUSB7");
             choose(dialog, "baudrate", "250000");
         },
         "/dev/ttyUSB7", "250000"},
        {"a loaded session", {"--port=/dev/ttyUSB0"},
         [](SessionDialog &dialog) {
             auto *sessions = dialog.findChild<QListWidget *>("sessions");
             sessions->setCurrentRow(0);
             QTest::mouseClick(button(dialog, "&Load"), Qt::LeftButton);
         },
         ptyPath, "250000"},
        {"chosen from the lists", {"--port=rfc2217://127.0.0.1:2217", "-b", "250000"},
         [](SessionDialog &dialog) {
             for (const auto &[option, entry] : {std::pair{"port", SessionDialog::kLoopbackEntry}, std::pair{"baudrate", QString("115200")}}) {
                 QComboBox *list = field(dialog, option);
                 list->setCurrentIndex(list->findText(entry));
             }
         },
         SessionDialog::kLoopbackEntry, "115200"},
    };
}

// Opens `dialog` one way; whether it was accepted, and with which choice.
void openWith(SessionDialog &dialog, OpenWith way)
{
    if (way == OpenWith::OpenButton) {
        QTest::mouseClick(button(dialog, "&Open"), Qt::LeftButton);
        return;
    }
    QComboBox *list = field(dialog, way == OpenWith::EnterInPort ? "port" : "baudrate");
    list->setFocus(Qt::TabFocusReason);
    list->lineEdit()->selectAll();
    press(dialog, Qt::Key_Return);
}

// What `dialog` shows now is what opening it chose.
void expectShown(const SessionDialog &dialog, const ShownChoice &shown)
{
    EXPECT_EQ(field(dialog, "port")->currentText(), shown.port);
    EXPECT_EQ(field(dialog, "baudrate")->currentText(), shown.baudrate);
}

void expectOpened(const SessionDialog &dialog, const ShownChoice &shown)
{
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << problem(dialog).toStdString();
    EXPECT_FALSE(dialog.isVisible());
    if (shown.port == SessionDialog::kLoopbackEntry)
        EXPECT_TRUE(dialog.choice().loopback);
    else
        EXPECT_EQ(QString::fromLocal8Bit(dialog.choice().device), shown.port);
    EXPECT_EQ(dialog.choice().line.baudRate, shown.baudrate.toUInt());
}

// The session "rack" on the pseudo-terminal at 250000 baud, for the loaded case.
void saveRack(const QString &ptyPath)
{
    SessionValues rack = SessionValuesOf(ParseCommandLine({"--port=" + ptyPath.toLocal8Bit(), "-b", "250000"}));
    ASSERT_EQ(SessionStore().save("rack", rack), "");
}

// The program run on `config` with `args`: its exit status and what it said on
// standard error.
std::pair<int, QString> runProgram(const PrivateConfig &config, const QStringList &args)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", config.folder());
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUORVEL_PROGRAM), args);
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
        return {-1, QStringLiteral("still running after 10 s")};
    }
    return {program.exitCode(), QString::fromLocal8Bit(program.readAllStandardError())};
}

class SessionDialogTest : public ::testing::Test {
protected:
    PrivateConfig m_config;
};

} // namespace

TEST_F(SessionDialogTest, WhatOpensIsWhatItShowsWhereverItCameFrom)
{
    PtyDevice device;
    for (const ShownChoice &shown : shownChoices(device.path())) {
        for (const OpenWith way : {OpenWith::EnterInPort, OpenWith::EnterInBaudRate, OpenWith::OpenButton}) {
            SCOPED_TRACE(std::string(shown.what) + ", " + kOpenWays[int(way)]);
            // Remembered by an earlier run, as QSettings wrote it then.
            PrivateConfig config;
            {
                QSettings file(config.file(), QSettings::NativeFormat);
                const SessionValues last = SessionValuesOf(ParseCommandLine(shown.remembered));
                for (auto it = last.begin(); it != last.end(); ++it)
                    file.setValue("last/" + it.key(), it.value());
            }
            saveRack(device.path());
            SessionDialog dialog;
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            if (shown.change)
                shown.change(dialog);
            expectShown(dialog, shown);
            openWith(dialog, way);
            expectOpened(dialog, shown);
        }
    }
}

TEST_F(SessionDialogTest, RowsKeepTheirHeightWhateverTheLinesUnderTheFieldsSay)
{
    SessionDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto rows = [&dialog] {
        QList<QRect> geometry;
        for (const QWidget *control : dialog.findChildren<QWidget *>()) {
            if (control->isVisible() && !control->objectName().startsWith("qt_"))
                geometry << control->geometry();
        }
        return geometry;
    };
    // Every field as tall as it asks to be, and where it was with nothing under it.
    auto expectRows = [&](const QList<QRect> &before) {
        EXPECT_EQ(rows(), before);
        for (const QComboBox *list : dialog.findChildren<QComboBox *>())
            EXPECT_EQ(list->height(), list->sizeHint().height()) << list->objectName().toStdString();
    };
    const auto *details = dialog.findChild<QLabel *>("portDetails");
    choose(dialog, "port", "");
    choose(dialog, "baudrate", "9600");
    ASSERT_EQ(details->text(), "");
    ASSERT_EQ(problem(dialog), "option --port needs a PATH");
    const QList<QRect> bare = rows();
    expectRows(bare);
    for (const auto &[option, value] : {std::pair{"port", QString("/dev/no-such-port")}, std::pair{"port", QString()},
                                        std::pair{"port", SessionDialog::kLoopbackEntry},
                                        std::pair{"baudrate", QString("fast")}}) {
        SCOPED_TRACE(std::string(option) + " " + value.toStdString());
        choose(dialog, option, value);
        QApplication::processEvents();
        expectRows(bare);
    }
    EXPECT_FALSE(problem(dialog).isEmpty());
    choose(dialog, "port", "/dev/no-such-port");
    EXPECT_EQ(details->text(), "not among the serial ports found; opened as typed");
    expectRows(bare);
}

TEST_F(SessionDialogTest, ALongMistakeIsShownWholeAndTheRowsStayWhereTheyWere)
{
    SessionDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const auto *said = dialog.findChild<QLabel *>("problem");
    const QComboBox *speed = field(dialog, "baudrate");
    // Its row: the dialog may grow wider for a long word, never taller at the rows' cost.
    auto row = [speed] { return std::pair(speed->y(), speed->height()); };
    const auto rowWas = row();
    // A value pasted by mistake: the end of the message says what is wrong with it.
    choose(dialog, "baudrate", QString(90, '9') + " 1 2 3 " + QString(40, '8'));
    ASSERT_TRUE(problem(dialog).endsWith("is not a whole number from 1 to 4294967295")) << problem(dialog).toStdString();
    QTest::qWait(50); // the dialog grows as its layout asks
    EXPECT_GE(said->height(), said->heightForWidth(said->width()));
    EXPECT_GT(said->height(), 2 * said->fontMetrics().lineSpacing());
    EXPECT_LE(said->geometry().bottom(), dialog.rect().bottom());
    EXPECT_EQ(row(), rowWas);
    EXPECT_EQ(speed->height(), speed->sizeHint().height());
    // Right again: the line takes its two lines' room as before.
    choose(dialog, "baudrate", "9600");
    QTest::qWait(50);
    EXPECT_EQ(said->height(), 2 * said->fontMetrics().lineSpacing());
    EXPECT_EQ(row(), rowWas);
}

TEST_F(SessionDialogTest, EverySettingReachesTheOpenedPort)
{
    // A pseudo-terminal keeps the speed, the stop bits and the flow control; it holds
    // 8 data bits and no parity whatever it is asked, and the port, reading the line
    // back, names the one it was asked for that the driver refused.
    const struct {
        QString baudrate, databits, parity, stopbits, flow;
        speed_t speed;
        tcflag_t stopFlag, hardFlow, softFlow;
        QString refused;
    } cases[] = {
        {"115200", "8", "none", "2", "none", B115200, CSTOPB, 0, 0, ""},
        {"1200", "8", "none", "1", "hard", B1200, 0, CRTSCTS, 0, ""},
        {"57600", "8", "none", "2", "soft", B57600, CSTOPB, 0, IXON | IXOFF, ""},
        {"9600", "7", "none", "1", "none", 0, 0, 0, 0, "the driver refused 7 data bits"},
        {"9600", "8", "even", "1", "none", 0, 0, 0, 0, "the driver refused even parity"},
        {"9600", "8", "mark", "1", "none", 0, 0, 0, 0, "the driver refused mark parity"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.baudrate + " " + c.databits + c.parity + c.stopbits + " " + c.flow).toStdString());
        PtyDevice device;
        SessionDialog dialog;
        dialog.show();
        choose(dialog, "port", device.path());
        choose(dialog, "baudrate", c.baudrate);
        choose(dialog, "databits", c.databits);
        choose(dialog, "parity", c.parity);
        choose(dialog, "stopbits", c.stopbits);
        choose(dialog, "flow", c.flow);
        choose(dialog, "dtr", "on");
        press(dialog, Qt::Key_Return);
        ASSERT_EQ(dialog.result(), QDialog::Accepted) << problem(dialog).toStdString();

        // The modem lines cannot be read back from a pseudo-terminal (it has none);
        // the choice carries them to the port.
        EXPECT_TRUE(dialog.choice().line.dtr);
        Com1Session com1(dialog.choice());
        std::unique_ptr<TComPort> port(com1.makePort());
        QString refused;
        try {
            port->Open();
        } catch (const EComPort &e) {
            refused = e.hint();
        }
        EXPECT_EQ(refused, c.refused);
        if (!c.refused.isEmpty())
            continue;
        termios line{};
        ASSERT_EQ(tcgetattr(device.master(), &line), 0);
        EXPECT_EQ(cfgetospeed(&line), c.speed);
        EXPECT_EQ(line.c_cflag & CSTOPB, c.stopFlag);
        EXPECT_EQ(line.c_cflag & CRTSCTS, c.hardFlow);
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF), c.softFlow);
    }
}

TEST_F(SessionDialogTest, TellsAMistakeAtOnceInTheCommandLinesWordsAndOpensNothing)
{
    const struct {
        const char *option;
        QString value;
        QByteArrayList commandLine; // the same mistake on the command line
        QString error;
    } cases[] = {
        {"baudrate", "96OO", {"-b", "96OO"}, "option --baudrate: '96OO' is not a whole number from 1 to 4294967295"},
        {"baudrate", "0", {"-b", "0"}, "option --baudrate: '0' is not a whole number from 1 to 4294967295"},
        {"baudrate", "", {"--baudrate="}, "option --baudrate: '' is not a whole number from 1 to 4294967295"},
        {"rts", "on", {"--flow", "hard", "--rts", "on"},
         "option --rts: hardware flow control (--flow hard) drives RTS; leave --rts out"},
        {"port", "", {"--port="}, "option --port needs a PATH"},
        {"port", "rfc2217://rack:99999", {"--port", "rfc2217://rack:99999"},
         "malformed port URL 'rfc2217://rack:99999': the port number is 1 to 65535, not '99999'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        EXPECT_EQ(ParseCommandLine(c.commandLine).error, c.error);
        SessionDialog dialog;
        dialog.show();
        choose(dialog, "port", "/dev/ttyUSB0");
        choose(dialog, "flow", "hard");
        choose(dialog, c.option, c.value);
        EXPECT_EQ(problem(dialog), c.error);
        EXPECT_FALSE(button(dialog, "&Open")->isEnabled());
        press(dialog, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);

        // Put right, it opens.
        choose(dialog, "rts", "off");
        choose(dialog, "port", "/dev/ttyUSB0");
        choose(dialog, "baudrate", "9600");
        EXPECT_EQ(problem(dialog), "");
        press(dialog, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // Nothing was opened, so nothing but the last good choice was remembered.
    EXPECT_EQ(SessionStore().last().value_or(SessionValues()).value("baudrate"), "9600");
}

TEST_F(SessionDialogTest, EscapeQuitsWithoutRememberingAnything)
{
    SessionDialog dialog;
    dialog.show();
    choose(dialog, "baudrate", "4800");
    press(dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(SessionStore().last());
}

TEST_F(SessionDialogTest, RemembersTheLastChoiceAndSavedSessionsFromOneRunToTheNext)
{
    {
        SessionDialog first;
        first.show();
        choose(first, "port", "/dev/ttyUSB0");
        choose(first, "baudrate", "19200");
        choose(first, "parity", "odd");
        first.findChild<QLineEdit *>("sessionName")->setText("bench");
        QTest::mouseClick(button(first, "&Save"), Qt::LeftButton);
        choose(first, "port", "Built-in loopback device");
        choose(first, "baudrate", "38400");
        press(first, Qt::Key_Return);
        ASSERT_EQ(first.result(), QDialog::Accepted);
    }
    QSettings file(m_config.file(), QSettings::NativeFormat);
    EXPECT_EQ(file.value("last/baudrate").toString(), "38400");
    EXPECT_TRUE(file.contains("last/loopback"));
    EXPECT_EQ(file.value("sessions/bench/port").toString(), "/dev/ttyUSB0");
    EXPECT_EQ(file.value("sessions/bench/parity").toString(), "odd");

    SessionDialog second;
    second.show();
    EXPECT_EQ(field(second, "port")->currentText(), "Built-in loopback device");
    EXPECT_EQ(field(second, "baudrate")->currentText(), "38400");
    EXPECT_EQ(field(second, "parity")->currentText(), "odd");
    auto *sessions = second.findChild<QListWidget *>("sessions");
    ASSERT_EQ(sessions->count(), 1);
    sessions->setCurrentRow(0);
    QTest::mouseClick(button(second, "&Load"), Qt::LeftButton);
    EXPECT_EQ(field(second, "port")->currentText(), "/dev/ttyUSB0");
    EXPECT_EQ(field(second, "baudrate")->currentText(), "19200");

    // --session starts with it; the command line's own options change it.
    const QByteArrayList args = {"--session", "bench", "-b", "600"};
    const std::optional<CommandLine> started = WithSavedSession(ParseCommandLine(args), args, SessionStore());
    ASSERT_TRUE(started);
    EXPECT_EQ(started->action, CommandLine::Action::Run);
    EXPECT_EQ(started->device, "/dev/ttyUSB0");
    EXPECT_EQ(started->line.parity, LineSettings::Parity::Odd);
    EXPECT_EQ(started->line.baudRate, 600u);

    // An unknown name: the program says which, and which there are.
    const auto [status, said] = runProgram(m_config, {"--session", "bnech"});
    EXPECT_EQ(status, 2);
    EXPECT_EQ(said, QUORVEL_PROGRAM ": no saved session 'bnech'; saved: bench\n");

    sessions->setCurrentRow(0);
    QTest::mouseClick(button(second, "De&lete"), Qt::LeftButton);
    EXPECT_EQ(sessions->count(), 0);
    EXPECT_EQ(SessionStore().names(), QStringList());
    EXPECT_FALSE(WithSavedSession(ParseCommandLine(args), args, SessionStore()));
}

TEST_F(SessionDialogTest, APortUrlIsKeptWithASavedSession)
{
    {
        SessionDialog dialog;
        dialog.show();
        choose(dialog, "port", "rfc2217://[::1]:2217");
        dialog.findChild<QLineEdit *>("sessionName")->setText("rack");
        QTest::mouseClick(button(dialog, "&Save"), Qt::LeftButton);
        press(dialog, Qt::Key_Return);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.choice().device, "rfc2217://[::1]:2217");
    }
    const QByteArrayList args = {"--session", "rack"};
    const std::optional<CommandLine> started = WithSavedSession(ParseCommandLine(args), args, SessionStore());
    ASSERT_TRUE(started);
    EXPECT_EQ(started->device, "rfc2217://[::1]:2217");
    SessionDialog again;
    again.show();
    EXPECT_EQ(field(again, "port")->currentText(), "rfc2217://[::1]:2217");
}

// The program, started with a named pipe as its settings file, opens it without
// waiting for a writer and says why it remembers nothing.
TEST_F(SessionDialogTest, ANamedPipeAsTheSettingsFileHoldsUpNothing)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(m_config.file()).path()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_config.file()), 0600), 0);
    const auto [status, said] = runProgram(m_config, {"--session", "bench"});
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(said.contains(m_config.file() + " is a named pipe, not a regular file")) << said.toStdString();
    EXPECT_TRUE(said.endsWith("no saved session 'bench'; none is saved\n")) << said.toStdString();
}

namespace {

class ReopenedDialogTest : public WindowTest {
protected:
    ReopenedDialogTest() : m_com1(ParseCommandLine({"--port=" + device.path().toLocal8Bit()}))
    {
        m_com1.attach(*window, *access().port());
    }

    // Presses Ctrl+Shift+P; `inside` runs on the dialog it opens, if any. Whether it
    // opened.
    bool pressShortcut(const std::function<void(SessionDialog &)> &inside, QWidget *on = nullptr)
    {
        if (!on)
            on = window.get();
        // A shortcut works in the active window only.
        on->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(on));
        const std::shared_ptr<DialogPoll> poll = whenTheDialogShows(inside);
        QTest::keyClick(on, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        // Until the poll is done with the dialog, or has given up on one that never showed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return poll->over; }, 30000));
        return poll->shown;
    }

    PrivateConfig m_config;
    Com1Session m_com1;
};

} // namespace

TEST_F(ReopenedDialogTest, ChoosesAnotherDeviceForTheNextConnectOnlyWhileDisconnected)
{
    window->move(300, 200);
    PtyDevice other;
    bool placed = false;
    const bool shown = pressShortcut([&](SessionDialog &dialog) {
            placed = placedOver(&dialog, window.get());
            // It opens on what COM1 is now.
            EXPECT_EQ(field(dialog, "port")->currentText(), device.path());
            choose(dialog, "port", other.path());
            choose(dialog, "baudrate", "115200");
            press(dialog, Qt::Key_Return);
        });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(placed);
    EXPECT_EQ(ui.comboBaudRate->toolTip(), "COM1: 115200 baud, 8N1, no flow control, DTR off, RTS off");
    EXPECT_EQ(ui.comboBaudRate->currentIndex(), -1); // the window's lists are as they were
    EXPECT_EQ(ui.comboPort->currentIndex(), -1);

    connectPort();
    ui.editSend1->setText("41 42");
    click(ui.btnSend1);
    EXPECT_EQ(other.receive(2), "AB");
    EXPECT_EQ(device.drain(), "");

    // While connected: the shortcut opens nothing, the menus offer it disabled.
    EXPECT_FALSE(pressShortcut([](SessionDialog &dialog) { dialog.reject(); }));
    for (QWidget *log : {static_cast<QWidget *>(ui.memoSendDataView), static_cast<QWidget *>(ui.memoReceiveData)})
        EXPECT_EQ(contextMenu(log).value("Port and settings...", true), false) << log->objectName().toStdString();

    click(ui.btnConnect);
    for (QWidget *log : {static_cast<QWidget *>(ui.memoSendDataView), static_cast<QWidget *>(ui.memoReceiveData)})
        EXPECT_EQ(contextMenu(log).value("Port and settings...", false), true) << log->objectName().toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(ReopenedDialogTest, RefusesAPortThatIsTheFileTheSessionIsCapturedIn)
{
    // A device that echoes would get every byte back, again and again.
    PtyDevice other;
    const QString path = other.path();
    window->keepSession(nullptr, new SessionFile(OpenSessionFile(QFile::encodeName(path)), path));
    ASSERT_TRUE(pressShortcut([&](SessionDialog &dialog) {
        choose(dialog, "port", path);
        press(dialog, Qt::Key_Return);
    }));
    EXPECT_EQ(errors, QStringList("--capture names the port's device " + path
                                  + ": what the port receives would be written back onto the line"));
    dismissErrors();
    errors.clear();
    // COM1 is the device it was.
    connectPort();
    ui.editSend1->setText("41 42");
    click(ui.btnSend1);
    EXPECT_EQ(device.receive(2), "AB");
    EXPECT_EQ(other.drain(), "");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(ReopenedDialogTest, TheErrorBoxAndTheCloseQuestionArePlacedOverTheWindow)
{
    window->move(300, 200);
    device.vanish();
    WindowOnPty::click(ui.btnConnect);
    ASSERT_NE(access().errors()->box(), nullptr);
    EXPECT_TRUE(placedOver(access().errors()->box(), window.get()));
    dismissErrors();

    bool placed = false;
    QTimer::singleShot(0, [&] {
        auto *question = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!question)
            return;
        placed = placedOver(question, window.get());
        question->button(QMessageBox::No)->click();
    });
    window->close();
    EXPECT_TRUE(placed);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(SessionDialogTest, TheReceiveLogsViewIsChosenAndKeptWithTheSession)
{
    PtyDevice device;
    SessionDialog dialog;
    dialog.show();
    choose(dialog, "port", device.path());
    EXPECT_EQ(dialog.choice().receiveView, 0) << "the text view unless another is chosen";
    choose(dialog, "view", "hexdump");
    press(dialog, Qt::Key_Return);
    ASSERT_EQ(dialog.result(), QDialog::Accepted) << problem(dialog).toStdString();
    EXPECT_EQ(dialog.choice().receiveView, 2);
    const SessionValues kept = SessionValuesOf(dialog.choice());
    EXPECT_EQ(kept.value("view"), "hexdump");

    // A session loaded again brings its view back.
    SessionDialog again;
    again.setValues(kept);
    EXPECT_EQ(again.choice().receiveView, 2);
}

TEST_F(SessionDialogTest, TheLineEndingIsChosenAndKeptWithTheSession)
{
    PtyDevice device;
    SessionDialog dialog;
    dialog.show();
    choose(dialog, "port", device.path());
    EXPECT_EQ(field(dialog, "eol")->currentText(), "none");
    choose(dialog, "eol", "crlf");
    press(dialog, Qt::Key_Return);
    ASSERT_EQ(dialog.result(), QDialog::Accepted) << problem(dialog).toStdString();
    EXPECT_EQ(dialog.choice().lineEnding, 3);
    ASSERT_TRUE(SessionStore().last());
    EXPECT_EQ(SessionStore().last()->value("eol"), "crlf");

    SessionDialog again;
    again.setValues(*SessionStore().last());
    EXPECT_EQ(again.choice().lineEnding, 3);
}

// Off unless chosen; chosen in the dialog over the window, a vanished device is waited
// for instead of reported, and a saved session keeps the choice.
TEST_F(ReopenedDialogTest, ReconnectIsACheckBoxThatReachesTheWindowAndIsKept)
{
    SessionValues kept;
    const bool shown = pressShortcut([&](SessionDialog &dialog) {
        auto *box = dialog.findChild<QCheckBox *>("reconnect");
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(dialog.choice().reconnect);
        box->click();
        EXPECT_TRUE(dialog.choice().reconnect);
        kept = SessionValuesOf(dialog.choice());
        dialog.accept(); // as Open does
    });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(kept.contains("reconnect"));
    SessionDialog again;
    again.setValues(kept);
    EXPECT_TRUE(again.findChild<QCheckBox *>("reconnect")->isChecked());
    EXPECT_TRUE(again.choice().reconnect);

    connectPort();
    device.vanish();
    EXPECT_TRUE(waitFor([&] { return receiveLog().last().startsWith("Lost "); }));
    EXPECT_FALSE(access().port()->Connected());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(ReopenedDialogTest, WhatOpensIsWhatItShowsWhereverItCameFrom)
{
    PtyDevice other;
    saveRack(other.path());
    for (const ShownChoice &shown : shownChoices(other.path())) {
        for (const OpenWith way : {OpenWith::EnterInPort, OpenWith::EnterInBaudRate, OpenWith::OpenButton}) {
            SCOPED_TRACE(std::string(shown.what) + ", " + kOpenWays[int(way)]);
            // What COM1 is now is what the dialog opens on.
            WindowOnPty on;
            Com1Session com1(ParseCommandLine(shown.remembered));
            com1.attach(*on.window, *on.access().port());
            ASSERT_TRUE(pressShortcut(
                [&](SessionDialog &dialog) {
                    if (shown.change)
                        shown.change(dialog);
                    expectShown(dialog, shown);
                    openWith(dialog, way);
                    expectOpened(dialog, shown);
                    if (dialog.isVisible())
                        dialog.reject(); // not to wait on it
                },
                on.window.get()));
            const QString tip = on.ui.comboBaudRate->toolTip();
            EXPECT_TRUE(tip.startsWith("COM1: " + shown.baudrate + " baud")) << tip.toStdString();
            EXPECT_TRUE(on.errors.isEmpty()) << on.errors.join('\n').toStdString();
        }
    }
}

TEST_F(ReopenedDialogTest, ItsOtherButtonCancelsAndSaysSo)
{
    // Before the window the dialog's other button quits (the program ends with status
    // 0, as Escape does); over the window it is Cancel and closes only the dialog.
    {
        SessionDialog first;
        EXPECT_NE(button(first, "&Quit"), nullptr);
    }
    const bool shown = pressShortcut([&](SessionDialog &dialog) {
        for (QPushButton *candidate : dialog.findChildren<QPushButton *>())
            EXPECT_NE(candidate->text(), "&Quit");
        choose(dialog, "baudrate", "4800");
        QTest::mouseClick(button(dialog, "&Cancel"), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(ui.comboBaudRate->toolTip(), "COM1: 9600 baud, 8N1, no flow control, DTR off, RTS off");
}
