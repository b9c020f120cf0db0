// The main window and connection control, driven as a user would, on a
// pseudo-terminal device.
#include "port/comport.h"
#include "sending/sendtimer.h"
#include "support/cputime.h"
#include "support/windowtest.h"

#include <QComboBox>
#include <QTimer>

#include <chrono>
#include <thread>

#include <sys/file.h>
#include <termios.h>
#include <sys/wait.h>

namespace {

// Keeps the texts in the order the box shows them, so a comparison with a QStringList checks order
// as well as content. A box with no entries gives an empty list.
QStringList items(const QComboBox *box)
{
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result << box->itemText(i);
    return result;
}

} // namespace

// Nothing is clicked here, so the values below are the baseline the other tests start from.
TEST_F(WindowTest, FirstStateShown)
{
    EXPECT_EQ(window->windowTitle(), "Quorvel");
    EXPECT_EQ(items(ui.comboPort), QStringList({"COM1", "COM2", "COM3", "COM4"}));
    EXPECT_EQ(items(ui.comboBaudRate),
              QStringList({"110", "300", "600", "1200", "2400", "4800", "9600", "19200", "38400",
                           "56000", "57600", "115200"}));
    // The lists are filled but nothing is picked: index -1 means no current entry, so the shown
    // text is empty although items() found entries.
    for (QComboBox *list : {ui.comboPort, ui.comboBaudRate}) {
        EXPECT_FALSE(list->isEnabled());
        EXPECT_EQ(list->currentIndex(), -1);
        EXPECT_EQ(list->currentText(), "");
    }
    // The leading space belongs to the caption before the first connection. After a disconnect
    // ConnectThenDisconnect expects "Connect" without it, so the two states can be told apart.
    EXPECT_EQ(ui.btnConnect->text(), " Connect");
    EXPECT_TRUE(ui.btnConnect->isEnabled());
    EXPECT_TRUE(sendLog().isEmpty());
    EXPECT_TRUE(receiveLog().isEmpty());
    EXPECT_TRUE(ui.RadioButton1->isChecked());
    EXPECT_FALSE(ui.RadioButton2->isChecked());
    EXPECT_TRUE(ui.RadioButton1->isEnabled() && ui.RadioButton2->isEnabled());
    EXPECT_EQ(ui.editTime->text(), "100");
    EXPECT_EQ(ui.UpDown1->position(), 100);
    EXPECT_TRUE(ui.btnDataClear->isEnabled());
    // A braced list in a range-for needs one element type. The line edits and buttons are of
    // different classes, so each pointer is cast to the common base QWidget.
    for (QWidget *control : {static_cast<QWidget *>(ui.editSend1), static_cast<QWidget *>(ui.editSend2),
                             static_cast<QWidget *>(ui.btnSend1), static_cast<QWidget *>(ui.btnSend2),
                             static_cast<QWidget *>(ui.btnAutoStart1), static_cast<QWidget *>(ui.btnAutoStart2)})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_EQ(ui.editSend1->text(), "");
    EXPECT_EQ(ui.editSend2->text(), "");
    EXPECT_EQ(ui.btnSend1->text(), "Send");
    EXPECT_EQ(ui.btnAutoStart1->text(), "Auto_Start");
    EXPECT_EQ(ui.btnAutoStart2->text(), "Auto_Start");
    // Send lines are numbered from 1. Each has its own timer, and both start with the 100 that
    // editTime and UpDown1 show.
    for (int line : {1, 2}) {
        EXPECT_FALSE(access().sendTimer(line)->enabled());
        EXPECT_EQ(access().sendTimer(line)->interval(), 100u);
        EXPECT_FALSE(access().autoSendOn(line));
    }
    EXPECT_FALSE(access().port()->Connected());
    EXPECT_FALSE(access().connected());
    EXPECT_EQ(access().currentSendFormat(), sfHex);
    EXPECT_EQ(access().writtenSendFormat(), sfHex);
    EXPECT_TRUE(access().hasSendLock());
}

TEST_F(WindowTest, ControlsStandWhereTheWindowDescribesThem)
{
    // Bounds are x, y, width and height relative to the parent widget, not to the screen. For
    // example, a memo of 297 by 210 at (1, 1) leaves one pixel on each side of a panel of 299 by
    // 212.
    const struct {
        QWidget *control;
        QRect bounds;
        QString caption;
    } table[] = {
        {ui.GroupBox1, {0, 0, 719, 281}, ""},
        {ui.Label1, {16, 24, 94, 19}, " 사용포트 "},
        {ui.Label2, {259, 25, 101, 19}, " 통신 속도 "},
        {ui.comboPort, {116, 23, 114, 21}, ""},
        {ui.comboBaudRate, {369, 24, 135, 21}, ""},
        {ui.btnConnect, {544, 16, 137, 33}, " Connect"},
        {ui.Panel2, {6, 61, 299, 212}, ""},
        {ui.memoSendDataView, {1, 1, 297, 210}, ""},
        {ui.Panel3, {311, 61, 402, 212}, ""},
        {ui.memoReceiveData, {1, 1, 400, 210}, ""},
        {ui.GroupBox2, {0, 280, 719, 241}, ""},
        {ui.GroupBox3, {8, 8, 704, 64}, "   [  전송 데이터 형식 선택 ]"},
        {ui.RadioButton1, {45, 29, 71, 17}, "HEX"},
        {ui.RadioButton2, {197, 28, 113, 19}, "ASCII"},
        {ui.editTime, {573, 20, 84, 27}, "100"},
        {ui.btnDataClear, {420, 19, 129, 29}, "Data Clear"},
        {ui.UpDown1, {657, 20, 15, 27}, ""},
        {ui.editSend1, {8, 82, 476, 24}, ""},
        {ui.btnSend1, {488, 81, 87, 25}, "Send"},
        {ui.editSend2, {8, 120, 475, 24}, ""},
        {ui.btnSend2, {487, 120, 88, 24}, "Send"},
        {ui.btnAutoStart1, {600, 81, 105, 25}, "Auto_Start"},
        {ui.btnAutoStart2, {600, 120, 105, 25}, "Auto_Start"},
    };
    for (const auto &[control, bounds, caption] : table) {
        // Adds the control's name to a failure message, since the checks in this loop share the
        // same source lines for the whole table.
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_EQ(control->geometry(), bounds);
        // Stays null for a control that none of the casts below match, such as a combo box. A null
        // QString compares equal to "", so those rows have an empty caption.
        QString text;
        if (auto *button = qobject_cast<QAbstractButton *>(control))
            text = button->text();
        else if (auto *label = qobject_cast<QLabel *>(control))
            text = label->text();
        else if (auto *group = qobject_cast<QGroupBox *>(control))
            text = group->title();
        else if (auto *edit = qobject_cast<QLineEdit *>(control))
            text = edit->text();
        EXPECT_EQ(text, caption);
    }
    // rect() starts at (0, 0) and leaves out the window frame, so equality means that the panel
    // covers the whole inside of the window.
    EXPECT_EQ(ui.Panel1->geometry(), window->rect());
    // Controls without a caption of their own still say what they are.
    for (QWidget *control : {static_cast<QWidget *>(ui.memoSendDataView), static_cast<QWidget *>(ui.memoReceiveData),
                             static_cast<QWidget *>(ui.editSend1), static_cast<QWidget *>(ui.editSend2),
                             static_cast<QWidget *>(ui.editTime), static_cast<QWidget *>(ui.comboPort),
                             static_cast<QWidget *>(ui.comboBaudRate)})
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
}

TEST_F(WindowTest, ConnectThenDisconnect)
{
    connectPort();
    EXPECT_EQ(ui.btnConnect->text(), "DisConnect");
    EXPECT_EQ(receiveLog(), QStringList({"Connnected"}));
    for (QWidget *control : {static_cast<QWidget *>(ui.editSend1), static_cast<QWidget *>(ui.editSend2),
                             static_cast<QWidget *>(ui.btnSend1), static_cast<QWidget *>(ui.btnSend2),
                             static_cast<QWidget *>(ui.btnAutoStart1), static_cast<QWidget *>(ui.btnAutoStart2)})
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();

    // The line settings as the far end sees them.
    termios settings{};
    // On a pseudo-terminal the master reads the same terminal settings that were applied through
    // the device path, so this checks what connecting really set and not what the port object
    // claims.
    ASSERT_EQ(tcgetattr(device.master(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), B9600);
    // Character size is a field of several bits and not a single flag, so it is masked with CSIZE
    // before it is compared with CS8.
    EXPECT_EQ(settings.c_cflag & CSIZE, tcflag_t(CS8));
    // No parity, one stop bit and no RTS/CTS handshake.
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // With software flow control on, the bytes 0x11 and 0x13 would be taken as XON and XOFF
    // instead of passing as data.
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);

    click(ui.btnConnect);
    EXPECT_FALSE(access().connected());
    EXPECT_FALSE(access().port()->Connected());
    EXPECT_EQ(ui.btnConnect->text(), "Connect");
    EXPECT_EQ(receiveLog(), QStringList({"Connnected", "DisConnect"}));
    // The captions now have a space where the first state has an underscore, so a disconnect does
    // not bring back the exact starting texts.
    EXPECT_EQ(ui.btnAutoStart1->text(), "Auto Start");
    EXPECT_EQ(ui.btnAutoStart2->text(), "Auto Start");
    for (QWidget *control : {static_cast<QWidget *>(ui.editSend1), static_cast<QWidget *>(ui.btnSend1),
                             static_cast<QWidget *>(ui.btnAutoStart2)})
        EXPECT_FALSE(control->isEnabled());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(WindowTest, FailedConnectChangesNothingAndTheNextClickTriesAgain)
{
    const QString missing = QStringLiteral("/dev/quorvel-no-such-device");
    // The new window is built before the assignment destroys the one from the fixture. The
    // controls are therefore taken afresh through form below, and ui is not used in this test.
    window = std::make_unique<TQuorvelMainFrm>(missing);
    auto &form = access().form();
    // The replacement window's reporter has to be connected here, or its messages would not reach
    // the errors list that the loop counts.
    QObject::connect(access().errors(), &ErrorReporter::reported,
                     [this](const QString &message) { errors << message; });
    window->show();
    // Two rounds show that a failure leaves the button usable. The error count must equal the
    // attempt number, so each click adds exactly one message.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QTest::mouseClick(form.btnConnect, Qt::LeftButton);
        ASSERT_EQ(errors.size(), attempt);
        // Windows error 2 means file not found, which fits a path that names no device.
        EXPECT_EQ(errors.last(), "Unable to open com port (win error code: 2)");
        ASSERT_NE(access().errors()->box(), nullptr);
        EXPECT_TRUE(access().errors()->box()->text().contains("(win error code: 2)"));
        EXPECT_FALSE(access().connected());
        EXPECT_EQ(form.btnConnect->text(), " Connect");
        EXPECT_TRUE(form.memoReceiveData->lines().isEmpty());
        EXPECT_FALSE(form.btnSend1->isEnabled());
        dismissErrors();
    }
}

TEST_F(WindowTest, DeviceHeldByAnotherProgramCannotBeConnected)
{
    // Another process holds the device the way a terminal program would: exclusively.
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    // The child opens the device itself, so the lock belongs to its own open file and not to one
    // shared with the parent. It leaves through _exit, which skips the exit handlers and static
    // destructors copied from the test process.
    if (holder == 0) {
        const int fd = ::open(device.path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        if (fd >= 0 && flock(fd, LOCK_EX) == 0)
            ::sleep(3);
        _exit(0);
    }
    // The child does not announce that it has the lock, so the parent gives it 300 ms. The child
    // then sleeps for up to 3 seconds, which leaves room for the click.
    pause(300);
    click(ui.btnConnect);
    // Ending the child closes its descriptor and so drops the lock. waitpid returns once the child
    // is gone, which the second click relies on, and both calls come before the assertions so that
    // a failed check leaves no child behind.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_EQ(errors.size(), 1);
    // Only the start of the message is compared, so the test does not depend on which code a held
    // device gives.
    EXPECT_TRUE(errors.first().startsWith("Unable to open com port (win error code: ")) << errors.first().toStdString();
    EXPECT_FALSE(access().connected());
    dismissErrors();

    click(ui.btnConnect); // the holder is gone
    EXPECT_TRUE(access().connected());
}

TEST_F(WindowTest, VanishedDeviceIsReportedOnceDoesNotSpinAndCanBeDisconnected)
{
    connectPort();
    device.vanish();
    ASSERT_TRUE(waitFor([&] { return !errors.isEmpty(); }));
    // CPU time is measured, not elapsed time. A loop woken without end by the dead descriptor
    // would use close to 2 seconds of CPU during the 2 second pause, well over the limit of 0.5.
    const double before = cpuSeconds();
    pause(2000);
    const double spent = cpuSeconds() - before;
    EXPECT_LT(spent, 0.5) << "the dead device keeps waking the program";
    // Checked after the pause, so a report repeated during those 2 seconds would show up as well.
    EXPECT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
    // Losing the device does not disconnect by itself: the window stays connected until the user
    // clicks the button.
    EXPECT_TRUE(access().connected());
    dismissErrors();

    click(ui.btnConnect);
    EXPECT_FALSE(access().connected());
    EXPECT_FALSE(access().port()->Connected());
    EXPECT_EQ(receiveLog(), QStringList({"Connnected", "DisConnect"}));
    EXPECT_EQ(ui.btnConnect->text(), "Connect");
}

TEST_F(WindowTest, EveryReadIsItsOwnLineInOrderWithTheStatusLines)
{
    connectPort();
    device.send("ab");
    // Size 2 is the connect line plus the first read. Waiting before the next send keeps the two
    // apart, as otherwise both could arrive in one read and be logged as a single line of 5 bytes.
    ASSERT_TRUE(waitFor([&] { return receiveLog().size() == 2; }));
    device.send("cde");
    ASSERT_TRUE(waitFor([&] { return receiveLog().size() == 3; }));
    // Read off the line, not yet handed to the window when Disconnect is clicked: the
    // user still sees it, before the line that says the port closed.
    device.send("fg");
    // sleep_for blocks this thread without running its event loop, so the bytes can arrive while
    // the window is not yet able to handle them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    click(ui.btnConnect);
    EXPECT_EQ(receiveLog(), QStringList({"Connnected", "Receive Data : ab : 2 Bytes", "Receive Data : cde : 3 Bytes",
                                         "Receive Data : fg : 2 Bytes", "DisConnect"}));
    // Lets the event loop run, so that anything still queued would be appended and change the
    // count.
    pause(100);
    EXPECT_EQ(receiveLog().size(), 5) << "a line came after DisConnect";
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(WindowTest, DataClearEmptiesBothLogsAndNothingElse)
{
    connectPort();
    click(ui.btnSend1); // an empty line: nothing is sent or logged
    ui.editSend1->setText("41");
    click(ui.btnSend1);
    device.send("hi");
    ASSERT_TRUE(waitFor([&] { return receiveLog().size() == 2; }));
    // One entry after two clicks: the click on the empty line left no trace in the log.
    ASSERT_EQ(sendLog().size(), 1);
    ui.editSend2->setText("42 43");

    click(ui.btnDataClear);
    EXPECT_TRUE(sendLog().isEmpty());
    EXPECT_TRUE(receiveLog().isEmpty());
    EXPECT_EQ(ui.editSend2->text(), "42 43");
    EXPECT_TRUE(access().connected());
    EXPECT_TRUE(ui.RadioButton1->isChecked());

    device.send("x");
    // The log was emptied, so size 1 means the new read stands alone, without the earlier connect
    // line.
    ASSERT_TRUE(waitFor([&] { return receiveLog().size() == 1; }));
    EXPECT_EQ(receiveLog().first(), "Receive Data : x : 1 Bytes");
}

namespace {

// Answers the close question when it comes up.
void answerCloseQuestion(QMessageBox::StandardButton answer, QString *seenText, QString *seenTitle)
{
    // Call this before close(), which does not return until the question is answered. The zero
    // timer fires inside the event loop of the modal box, when that box is the active one. The
    // pointers are copied into the lambda, so the strings must live until then; the callers keep
    // them as locals across close().
    QTimer::singleShot(0, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // ASSERT leaves only the lambda, not the test. The caller's strings then stay empty and
        // its own comparisons fail too.
        ASSERT_NE(box, nullptr);
        *seenText = box->text();
        *seenTitle = box->windowTitle();
        // Comes last because the click ends the box, so the text and title are read first.
        box->button(answer)->click();
    });
}

} // namespace

TEST_F(WindowTest, AnsweringNoToTheCloseQuestionChangesNothing)
{
    connectPort();
    // Starts a timer so that the check after the answer can show it still running.
    click(ui.btnAutoStart1);
    QString text, title;
    answerCloseQuestion(QMessageBox::No, &text, &title);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(text, "프로그램을 종료하시겠습니까? ");
    EXPECT_EQ(title, "프로그램 종료");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(access().connected());
    EXPECT_TRUE(access().port()->Connected());
    EXPECT_TRUE(access().sendTimer(1)->enabled());
    EXPECT_TRUE(access().hasSendLock());
}

TEST_F(WindowTest, AnsweringYesStopsTheTimersFreesTheLockAndLeavesTheRestToDestruction)
{
    connectPort();
    // Hex 41 is one byte, "A". The line needs content, since an empty one sends nothing and would
    // hide a tick that runs after the close.
    ui.editSend1->setText("41");
    click(ui.btnAutoStart1);
    QString text, title;
    answerCloseQuestion(QMessageBox::Yes, &text, &title);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(access().sendTimer(1)->enabled());
    EXPECT_FALSE(access().hasSendLock());
    EXPECT_TRUE(access().autoSendOn(1)); // closing changes nothing else
    EXPECT_TRUE(access().port()->Connected());
    // Throws away what ticks sent before the close. The 300 ms pause then spans about three
    // intervals of 100 ms, so a timer still running would put bytes on the line.
    device.drain();
    pause(300);
    EXPECT_EQ(device.drain(), QByteArray()) << "a send ran after the window closed";
    EXPECT_EQ(receiveLog(), QStringList({"Connnected"}));
    // Ticks may or may not have been logged before the close, so the later check compares with
    // this copy and not with a fixed text.
    const QStringList sentBeforeClose = sendLog();
    window->SendText("42"); // as a tick would, had one been queued: no send after the close
    EXPECT_EQ(device.drain(), QByteArray());
    EXPECT_EQ(sendLog(), sentBeforeClose);
    window.reset(); // destroying the window closes the port
}

namespace {

// A port whose open returns without opening: the one way to reach "Connect Error".
class PortThatDoesNotOpen : public TComPort {
public:
    PortThatDoesNotOpen() : TComPort(QStringLiteral("/dev/null")) {}
    // Returns normally with the port still closed. With no failure raised, the window can only
    // notice by looking at the port's state afterwards.
    void Open() override {}
};

class FakePortWindowTest : public WindowTest {
protected:
    // Hands the fixture this port in place of its usual one, so the test drives the real window
    // code and only the opening is replaced.
    FakePortWindowTest() : WindowTest(new PortThatDoesNotOpen) {}
};

} // namespace

TEST_F(FakePortWindowTest, OpenThatLeavesThePortClosedLogsConnectError)
{
    click(ui.btnConnect);
    // This case is told in the receive log alone. A device that fails to open does the reverse: it
    // raises an error message and leaves the log empty.
    EXPECT_EQ(receiveLog(), QStringList({"Connect Error"}));
    EXPECT_FALSE(access().connected());
    EXPECT_EQ(ui.btnConnect->text(), " Connect");
    EXPECT_FALSE(ui.btnSend1->isEnabled());
    EXPECT_TRUE(errors.isEmpty());
}
