// The window's logs as a person reads them: the answer time after a send measured
// against a device that takes its time, and the logs taking the room of a larger
// window while every control stays where it is described.
#include "logview/logview.h"
#include "support/farend.h"
#include "support/fdio.h"
#include "support/windowtest.h"

#include <QDateTime>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

class WindowViewsTest : public WindowTest {};

TEST_F(WindowViewsTest, TheAnswerTimeAfterASendIsWhatTheDeviceTook)
{
    // A device that answers 100 ms after a frame of 8 bytes has reached it, three
    // times, and tells when it heard each frame and when it answered, by the same
    // clock as the log's.
    constexpr int kExchanges = 3;
    FarEnd device100ms(device.master(), [](int master, const FarEnd::StopAsked &stopAsked) {
        QByteArray heard;
        for (int exchange = 0; exchange < kExchanges; ++exchange) {
            QByteArray frame;
            while (frame.size() < 8 && !stopAsked()) {
                pollfd ready{master, POLLIN, 0};
                char bytes[64];
                if (poll(&ready, 1, 10) == 1) {
                    const ssize_t got = read(master, bytes, sizeof bytes);
                    if (got > 0)
                        frame.append(bytes, got);
                }
            }
            const std::int64_t readAt = QDateTime::currentMSecsSinceEpoch();
            std::this_thread::sleep_for(100ms);
            const QByteArray answer = QByteArray::fromHex("0103140000");
            const std::int64_t answeredAt = QDateTime::currentMSecsSinceEpoch();
            if (frame != QByteArray::fromHex("01030000000AC5CD")
                || !writeAll(master, answer.constData(), size_t(answer.size())))
                return QByteArray();
            heard += QByteArray::number(readAt) + ' ' + QByteArray::number(answeredAt) + ' ';
        }
        return heard.trimmed();
    });
    device100ms.start();
    connectPort();
    pause(20); // Connnected comes before the send, not in the same millisecond
    for (int exchange = 1; exchange <= kExchanges; ++exchange) {
        ui.editSend1->setText("01 03 00 00 00 0A C5 CD");
        click(ui.btnSend1);
        ASSERT_TRUE(waitFor([&] { return receiveLog().size() == 1 + exchange; }, 5000))
            << receiveLog().join('\n').toStdString();
    }
    const QList<QByteArray> times = device100ms.result(2s).value_or("none").split(' ');
    ASSERT_EQ(times.size(), 2 * kExchanges) << times.join(' ').toStdString();

    // The figure is the time from the send's end to the answer's read, to the
    // millisecond, so it holds the device's own 100 ms and nothing of the window's;
    // what else it holds is how late a busy machine let the device hear the frame and
    // the reader read the answer, which no terminal can take out.
    LogView *receive = ui.memoReceiveData;
    LogView *send = ui.memoSendDataView;
    receive->setTimes(LogTimes::SinceSend);
    for (int exchange = 1; exchange <= kExchanges; ++exchange) {
        SCOPED_TRACE(exchange);
        const QString answerTime = receive->timeText(exchange);
        ASSERT_TRUE(answerTime.startsWith('+') && answerTime.endsWith(" after send")) << answerTime.toStdString();
        const qint64 shownMs = qRound64(answerTime.mid(1, answerTime.indexOf(' ') - 1).toDouble() * 1000);
        const qint64 sentAt = send->lineTime(exchange - 1), answerReadAt = receive->lineTime(exchange);
        const qint64 deviceHeardAt = times[2 * (exchange - 1)].toLongLong();
        const qint64 deviceAnsweredAt = times[2 * (exchange - 1) + 1].toLongLong();
        EXPECT_EQ(shownMs, answerReadAt - sentAt);
        EXPECT_GE(answerReadAt, deviceAnsweredAt) << "the answer's time is earlier than the device sending it";
        EXPECT_GE(deviceAnsweredAt - deviceHeardAt, 100);
        // The send's time is taken just after its write, and the device may hear the
        // frame before that: by a moment, or by as long as a loaded machine holds the
        // window's thread between the two (15 ms seen under the sanitizers with other
        // tests running); a figure taken from any other moment is off by far more.
        EXPECT_GE(shownMs, deviceAnsweredAt - deviceHeardAt - 50) << answerTime.toStdString();
    }
    EXPECT_EQ(receive->timeText(0), "") << "nothing was sent before Connnected";
    receive->setForm(LogForm::Hex);
    EXPECT_EQ(receiveLog().last(), "Receive Data : 01 03 14 00 00 : 5 Bytes");
}

TEST_F(WindowViewsTest, ALargerWindowGivesItsRoomToTheLogs)
{
    // Every control and where it is described: the window, then everything in it.
    QList<QWidget *> controls = window->findChildren<QWidget *>();
    controls.removeIf([&](QWidget *w) { return w->window() != window.get() || !w->objectName().size(); });
    const QSize described(724, 527);
    ASSERT_EQ(window->size(), described);
    QHash<QWidget *, QRect> placed;
    for (QWidget *control : controls)
        placed[control] = control->geometry();
    const struct {
        QWidget *widget;
        QRect rect;
    } logs[] = {{ui.Panel2, {6, 61, 299, 212}},
                {ui.memoSendDataView, {1, 1, 297, 210}},
                {ui.Panel3, {311, 61, 402, 212}},
                {ui.memoReceiveData, {1, 1, 400, 210}},
                {ui.GroupBox2, {0, 280, 719, 241}}};
    for (const auto &log : logs)
        ASSERT_EQ(log.widget->geometry(), log.rect) << log.widget->objectName().toStdString();

    // 300 pixels wider, 200 taller.
    window->resize(described + QSize(300, 200));
    QCoreApplication::processEvents();
    EXPECT_EQ(ui.Panel2->geometry(), QRect(6, 61, 299 + 150, 212 + 200));
    EXPECT_EQ(ui.memoSendDataView->geometry(), QRect(1, 1, 297 + 150, 210 + 200));
    EXPECT_EQ(ui.Panel3->geometry(), QRect(311 + 150, 61, 402 + 150, 212 + 200));
    EXPECT_EQ(ui.memoReceiveData->geometry(), QRect(1, 1, 400 + 150, 210 + 200));
    // The controls below keep their distance from the bottom edge.
    EXPECT_EQ(ui.GroupBox2->geometry(), QRect(0, 280 + 200, 719, 241));
    const QList<QWidget *> grown = {ui.Panel1, ui.GroupBox1, ui.Panel2, ui.memoSendDataView, ui.Panel3,
                                    ui.memoReceiveData, ui.GroupBox2};
    for (QWidget *control : controls) {
        if (!grown.contains(control) && !ui.memoSendDataView->isAncestorOf(control)
            && !ui.memoReceiveData->isAncestorOf(control)) {
            EXPECT_EQ(control->geometry(), placed[control]) << control->objectName().toStdString() << " moved";
        }
    }

    // Back at the described size, everything is where it was; smaller, nothing shrinks.
    for (QSize size : {described, described - QSize(100, 50)}) {
        window->resize(size);
        QCoreApplication::processEvents();
        for (QWidget *control : controls) {
            if (control != ui.Panel1) {
                EXPECT_EQ(control->geometry(), placed[control]) << control->objectName().toStdString();
            }
        }
    }
}
