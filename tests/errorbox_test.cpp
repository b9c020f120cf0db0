// The error box while a failure repeats: auto-send into a device that has vanished.
// The box must never lock the user out of the window, nor take the keyboard away from
// a field being typed in. Clicks and keys are delivered the way the window system
// delivers them: to a top-level window, where a modal box blocks them as it blocks the
// user, never handed straight to the control.
#include "logview/logview.h"
#include "port/comport.h"
#include "support/windowtest.h"

#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

namespace {

// A left click at the middle of `control`, given to its top-level window.
void realClick(QWidget *control)
{
    QWidget *top = control->window();
    ASSERT_NE(top->windowHandle(), nullptr);
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, control->mapTo(top, control->rect().center()));
}

// A key pressed and let go, as the keyboard sends it: to the window that has the
// keyboard focus. Nothing runs in between, as when a person taps a key.
void realKey(Qt::Key key, const QString &text = QString())
{
    QWindow *focus = QGuiApplication::focusWindow();
    ASSERT_NE(focus, nullptr) << "no window has the keyboard";
    qt_handleKeyEvent(focus, QEvent::KeyPress, key, Qt::NoModifier, text);
    qt_handleKeyEvent(focus, QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::processEvents();
}

// Lets the window system's answers to what just happened arrive (a window shown is
// activated, or not, a moment later), so that what is checked next is what a user
// would find.
void settle()
{
    QCoreApplication::processEvents();
}

QString describeFocus()
{
    const QWidget *focus = QApplication::focusWidget();
    return focus ? QStringLiteral("%1 '%2' in the window '%3'")
                       .arg(focus->metaObject()->className(), focus->objectName(), focus->window()->windowTitle())
                 : QStringLiteral("nothing");
}

} // namespace

class ErrorBoxTest : public WindowTest {
protected:
    QMessageBox *box() const { return access().errors()->box(); }
    bool boxShown() const { return box() && box()->isVisible(); }

    void expectKeyboardInTheWindow()
    {
        settle();
        EXPECT_EQ(QGuiApplication::focusWindow(), window->windowHandle())
            << "the keyboard went to " << describeFocus().toStdString();
    }

    // Both lines auto-send at 100 ms, then the device is pulled: every tick fails.
    void autoSendIntoAVanishedDevice()
    {
        connectPort();
        ASSERT_EQ(ui.editTime->text(), "100");
        ui.editSend1->setText("41");
        ui.editSend2->setText("42");
        click(ui.btnAutoStart1);
        click(ui.btnAutoStart2);
        ASSERT_EQ(device.receive(2).size(), 2) << "auto-send never reached the device";
        device.vanish();
        ASSERT_TRUE(waitFor([&] { return boxShown() && errors.size() >= 3; }))
            << errors.join('\n').toStdString();
        expectKeyboardInTheWindow();
    }

    // The user reads the box and clicks its OK. What is reported from then on belongs
    // to the next box.
    void pressOk()
    {
        ASSERT_TRUE(boxShown());
        QPointer<QMessageBox> read = box();
        QObject::connect(read, &QMessageBox::finished, [this] { reportedBeforeOk = errors.size(); });
        realClick(read->button(QMessageBox::Ok));
        EXPECT_TRUE(!read || !read->isVisible());
    }

    // Every report since the box came up is listed in it once, with its repeat count:
    // none was dropped, and none is counted twice.
    void expectEveryReportInTheBox()
    {
        const QStringList reported = errors.mid(reportedBeforeOk);
        if (reported.isEmpty()) {
            EXPECT_FALSE(boxShown());
            return;
        }
        ASSERT_TRUE(boxShown()) << reported.join('\n').toStdString();
        QMap<QString, int> times;
        for (const QString &message : reported)
            ++times[message];
        const QStringList lines = box()->text().split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), times.size()) << box()->text().toStdString();
        for (auto it = times.cbegin(); it != times.cend(); ++it) {
            const QString line = it.value() > 1 ? QStringLiteral("%1 (%2 times)").arg(it.key()).arg(it.value())
                                                : it.key();
            EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\nin the box:\n"
                                              << box()->text().toStdString();
        }
    }

    qsizetype reportedBeforeOk = 0;
};

// A box the user has closed is deleted only once the event loop runs again; a report
// that comes before that (the next handler in the same round) must not go into it.
TEST_F(ErrorBoxTest, AReportRightAfterOkComesInANewBox)
{
    access().errors()->report(QStringLiteral("first"));
    ASSERT_TRUE(boxShown());
    box()->button(QMessageBox::Ok)->click();
    access().errors()->report(QStringLiteral("second"));
    ASSERT_TRUE(boxShown());
    EXPECT_EQ(box()->text(), "second");
    EXPECT_EQ(errors, QStringList({"first", "second"}));
}

// Neither log can keep its pages in a file: the user hears it once, and both logs go on
// with every line.
TEST_F(ErrorBoxTest, LogsThatCannotGoToAFileAreSaidOnce)
{
    const QTemporaryDir dir;
    QFile notAFolder(dir.filePath("file"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    const QString folder = dir.filePath("file/cache");
    LogView *logs[] = {ui.memoSendDataView, ui.memoReceiveData};
    for (LogView *log : logs)
        log->setKeeping({.memoryBytes = 16 << 10, .pageBytes = 2048, .folder = folder});
    constexpr int kLines = 3000;
    for (int i = 0; i < kLines; ++i) {
        for (LogView *log : logs)
            log->addLine(QStringLiteral("line %1").arg(i));
    }
    for (LogView *log : logs)
        log->flush();
    ASSERT_TRUE(waitFor([&] { return boxShown(); }));
    QTest::qWait(50);
    ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
    EXPECT_TRUE(errors[0].contains(folder)) << errors[0].toStdString();
    EXPECT_EQ(box()->text(), errors[0]);
    QStringList added;
    for (int i = 0; i < kLines; ++i)
        added << QStringLiteral("line %1").arg(i);
    for (LogView *log : logs) {
        const QStringList lines = log->lines();
        EXPECT_EQ(lines.mid(lines.size() - kLines), added);
    }
}

// ---------------------------------------------------------------- while failures repeat

enum class Moment {
    BoxUp,          // the first box is up and counting
    RightAfterOk,   // the user has just closed it; the next tick has not failed yet
    BoxBackAfterOk, // the next failure brought a new box
};

class ErrorBoxMomentTest : public ErrorBoxTest {
protected:
    void reach(Moment moment)
    {
        autoSendIntoAVanishedDevice();
        if (moment == Moment::BoxUp)
            return;
        pressOk();
        if (moment == Moment::BoxBackAfterOk) {
            ASSERT_TRUE(waitFor([&] { return boxShown(); }));
            expectKeyboardInTheWindow();
        }
    }
};

enum class Input { Mouse, Keyboard };

class ErrorBoxButtonsTest : public ErrorBoxMomentTest,
                            public ::testing::WithParamInterface<std::tuple<Moment, Input>> {
protected:
    void press(QAbstractButton *button)
    {
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        if (std::get<Input>(GetParam()) == Input::Mouse) {
            realClick(button);
        } else {
            button->setFocus(Qt::TabFocusReason); // the user has tabbed to it
            realKey(Qt::Key_Space, QStringLiteral(" "));
        }
    }
};

TEST_P(ErrorBoxButtonsTest, AutoStopDataClearAndDisConnectWork)
{
    reach(std::get<Moment>(GetParam()));
    press(ui.btnAutoStart1);
    EXPECT_FALSE(access().autoSendOn(1));
    EXPECT_EQ(ui.btnAutoStart1->text(), "Auto Start");
    press(ui.btnAutoStart2);
    EXPECT_FALSE(access().autoSendOn(2));
    EXPECT_FALSE(access().sendTimer(1)->enabled() || access().sendTimer(2)->enabled());

    ASSERT_FALSE(sendLog().isEmpty());
    press(ui.btnDataClear);
    EXPECT_TRUE(sendLog().isEmpty());
    EXPECT_TRUE(receiveLog().isEmpty());

    press(ui.btnConnect);
    EXPECT_FALSE(access().connected());
    EXPECT_FALSE(access().port()->Connected());
    EXPECT_EQ(receiveLog(), QStringList({"DisConnect"}));

    // Nothing fails any more, and what failed before is all in the box.
    const qsizetype reported = errors.size();
    pause(300);
    EXPECT_EQ(errors.size(), reported) << errors.join('\n').toStdString();
    EXPECT_TRUE(errors.contains("WriteFile function failed (win error code: 5)")) << errors.join('\n').toStdString();
    expectEveryReportInTheBox();
}

std::string momentName(Moment moment)
{
    static const char *const names[] = {"BoxUp", "RightAfterOk", "BoxBackAfterOk"};
    return names[int(moment)];
}

INSTANTIATE_TEST_SUITE_P(EveryMoment, ErrorBoxButtonsTest,
                         ::testing::Combine(::testing::Values(Moment::BoxUp, Moment::RightAfterOk,
                                                              Moment::BoxBackAfterOk),
                                            ::testing::Values(Input::Mouse, Input::Keyboard)),
                         [](const ::testing::TestParamInfo<std::tuple<Moment, Input>> &param) {
                             return momentName(std::get<Moment>(param.param))
                                    + (std::get<Input>(param.param) == Input::Mouse ? "Mouse" : "Keyboard");
                         });

class ErrorBoxCloseTest : public ErrorBoxMomentTest, public ::testing::WithParamInterface<Moment> {};

TEST_P(ErrorBoxCloseTest, ClosingTheWindowAsksTheCloseQuestion)
{
    reach(GetParam());
    // The window system's close box, like a click or a key, is held back from a window
    // under a modal box; with no modal window it reaches the window's closeEvent.
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        QString question;
        QTimer::singleShot(0, [&question, answer] {
            auto *asking = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(asking, nullptr) << "no close question";
            question = asking->windowTitle() + QLatin1Char('|') + asking->text();
            asking->button(answer)->click();
        });
        EXPECT_EQ(window->close(), answer == QMessageBox::Yes);
        EXPECT_EQ(question, "프로그램 종료|프로그램을 종료하시겠습니까? ");
        EXPECT_EQ(window->isVisible(), answer == QMessageBox::No);
    }
    EXPECT_FALSE(access().sendTimer(1)->enabled() || access().sendTimer(2)->enabled());
}

INSTANTIATE_TEST_SUITE_P(EveryMoment, ErrorBoxCloseTest,
                         ::testing::Values(Moment::BoxUp, Moment::RightAfterOk, Moment::BoxBackAfterOk),
                         [](const ::testing::TestParamInfo<Moment> &param) { return momentName(param.param); });

// ---------------------------------------------------------------- typing

TEST_F(ErrorBoxTest, IntervalTypedKeyByKeyKeepsTheFocusAndEveryKey)
{
    autoSendIntoAVanishedDevice();
    realClick(ui.editTime);
    ASSERT_EQ(QApplication::focusWidget(), ui.editTime) << describeFocus().toStdString();

    // Emptying the field is reported at once; the user goes on typing while ticks keep
    // failing, closes the box half-way, and a new one comes for the next failure.
    const struct {
        Qt::Key key;
        const char *text;
        const char *field;
        bool pressOkAfter;
    } keys[] = {
        {Qt::Key_End, "", "100", false},      {Qt::Key_Backspace, "", "10", false},
        {Qt::Key_Backspace, "", "1", false},  {Qt::Key_Backspace, "", "", false},
        {Qt::Key_2, "2", "2", true},          {Qt::Key_5, "5", "25", false},
        {Qt::Key_Comma, ",", "25,", false},   {Qt::Key_Backspace, "", "25", false},
        {Qt::Key_0, "0", "250", false},
    };
    for (const auto &k : keys) {
        SCOPED_TRACE(k.field);
        realKey(k.key, QString::fromLatin1(k.text));
        EXPECT_EQ(ui.editTime->text(), k.field);
        pause(70); // a person types slower than the ticks come
        EXPECT_EQ(QApplication::focusWidget(), ui.editTime) << describeFocus().toStdString();
        if (k.pressOkAfter) {
            pressOk();
            ASSERT_TRUE(waitFor([&] { return boxShown(); }));
            settle();
            EXPECT_EQ(QApplication::focusWidget(), ui.editTime) << describeFocus().toStdString();
        }
    }
    EXPECT_EQ(ui.editTime->text(), "250");
    EXPECT_EQ(access().sendTimer(1)->interval(), 250u);
    EXPECT_EQ(access().sendTimer(2)->interval(), 250u);
    const QStringList badTexts = errors.filter("is not a valid integer value");
    EXPECT_EQ(badTexts, QStringList({"'' is not a valid integer value", "'25,' is not a valid integer value"}));
    EXPECT_TRUE(access().autoSendOn(1) && access().autoSendOn(2));
    expectEveryReportInTheBox();
}
