#include "app/mainfrm.h"

#include "app/connectprogress.h"
#include "app/errorreport.h"
#include "app/sendprogress.h"
#include "app/sessionfiles.h"
#include "app/windowtexts.h"
#include "formats/codepage.h"
#include "formats/loglines.h"
#include "formats/sendtext.h"
#include "port/comport.h"
#include "port/connectattempt.h"
#include "port/reconnector.h"
#include "sending/sendtimer.h"
#include "ui_mainfrm.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QResizeEvent>

#include <utility>

namespace {

void substituteFonts()
{
    // The window is described with Windows font names; map them to fonts a Debian
    // desktop has, so the Korean labels show as Hangul and not as empty boxes.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    QFont::insertSubstitutions(QStringLiteral("굴림"),
                               {QStringLiteral("NanumGothic"), QStringLiteral("NanumBarunGothic"),
                                QStringLiteral("Noto Sans CJK KR"), QStringLiteral("UnDotum")});
}

QFont pixelFont(const QString &family, int pixels, bool bold)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

} // namespace

TQuorvelMainFrm::TQuorvelMainFrm(const QString &com1Device, const LineSettings &settings, QWidget *parent)
    : TQuorvelMainFrm(new TComPort(com1Device, settings), parent)
{
}

TQuorvelMainFrm::TQuorvelMainFrm(TComPort *port, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TQuorvelMainFrm>()),
      m_errors(new ErrorReporter(this)),
      comSerial(port),
      tmrSendTimer1(new SendTimer(this)),
      tmrSendTimer2(new SendTimer(this)),
      m_codePage(CodePage::system()),
      m_send(*port, m_codePage),
      m_sendProgress(new SendProgress(m_send, this)),
      m_connectProgress(new ConnectProgress(this)),
      m_reconnect(new Reconnector(*port, this))
{
    comSerial->setParent(this);
    ui->setupUi(this);
    m_lines = {SendLine{ui->editSend1, ui->btnSend1, ui->btnAutoStart1, tmrSendTimer1, &autoSend1On},
               SendLine{ui->editSend2, ui->btnSend2, ui->btnAutoStart2, tmrSendTimer2, &autoSend2On}};
    applyTexts();
    applyFonts();

    ui->UpDown1->setAssociate(ui->editTime);
    ui->UpDown1->setRange(100, 32767);
    ui->UpDown1->setPosition(100);
    for (SendLine &line : m_lines) {
        line.edit->setMaxLength(int(kSendLineMaxLength));
        loadSentHistory(line);
    }
    ui->memoReceiveData->setMarkColor(QColor(255, 200, 0));
    ui->memoReceiveData->setReceiveLog();
    ui->memoReceiveData->setSendLog(ui->memoSendDataView);
    m_describedSize = size();
    m_placed = {Placed{ui->GroupBox1, {}}, Placed{ui->Panel2, {}}, Placed{ui->memoSendDataView, {}},
                Placed{ui->Panel3, {}}, Placed{ui->memoReceiveData, {}}, Placed{ui->GroupBox2, {}}};
    for (Placed &placed : m_placed)
        placed.described = placed.widget->geometry();

    connectHandlers();
    FormCreate();
}

TQuorvelMainFrm::~TQuorvelMainFrm() = default;

void TQuorvelMainFrm::keepSession(SessionFile *log, SessionFile *capture)
{
    for (SessionFile *file : {log, capture}) {
        if (file) {
            file->setParent(this);
            connect(file, &SessionFile::failed, m_errors, &ErrorReporter::report);
        }
    }
    m_sessionLog = log;
    m_capture = capture;
    // A save puts a new file in the old one's place: the session would go on writing
    // into the old one, which no name leads to any more, and every later line be lost.
    const auto guard = [this](const QString &path) {
        if (const char *option = sessionKeptIn(QFile::encodeName(path)))
            return tr("this session is being kept in it (%1), and a save would take its place").arg(QLatin1String(option));
        return QString();
    };
    for (LogView *view : {ui->memoSendDataView, ui->memoReceiveData})
        view->setSaveGuard(guard);
}

const char *TQuorvelMainFrm::sessionKeptIn(const QByteArray &path) const
{
    for (auto [file, option] : {std::pair{m_sessionLog, "--log"}, std::pair{m_capture, "--capture"}}) {
        if (file && file->isFile(path))
            return option;
    }
    return nullptr;
}

void TQuorvelMainFrm::setPortChooser(std::function<void()> choose)
{
    m_choosePort = new QAction(QStringLiteral("Port and settings..."), this);
    m_choosePort->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    m_choosePort->setShortcutContext(Qt::WindowShortcut);
    m_choosePort->setEnabled(!isConnected);
    connect(m_choosePort, &QAction::triggered, this, [this, choose = std::move(choose)] { m_errors->guard(choose); });
    addAction(m_choosePort);
    for (LogView *log : {ui->memoSendDataView, ui->memoReceiveData})
        log->addMenuAction(m_choosePort);
}

void TQuorvelMainFrm::setReconnect(bool on)
{
    m_reconnectOn = on;
}

void TQuorvelMainFrm::portFailed(const QString &message)
{
    if (!m_reconnectOn) {
        m_errors->report(message);
        return;
    }
    // As a DisConnect would end it: unlogged, its line keeping its text.
    m_send.cancel();
    // What the port had read goes to the log first, as it closes.
    m_reconnect->start();
    addLogLine(ui->memoReceiveData, WindowText::DeviceLost.arg(QFile::decodeName(comSerial->DevicePath()), message));
}

bool TQuorvelMainFrm::deviceLost() const
{
    return m_reconnectOn && (m_reconnect->waiting() || comSerial->HungUp());
}

void TQuorvelMainFrm::logConnected()
{
    addLogLine(ui->memoReceiveData, WindowText::Connnected);
    // Said once, under the status line: what works, but not as asked.
    if (const QString notice = comSerial->Notice(); !notice.isEmpty())
        addLogLine(ui->memoReceiveData, notice);
}

void TQuorvelMainFrm::ShowReceivedAs(LogForm form)
{
    ui->memoReceiveData->setForm(form);
}

LogForm TQuorvelMainFrm::ReceivedAs() const
{
    return ui->memoReceiveData->form();
}

void TQuorvelMainFrm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeForSize(event->size());
}

void TQuorvelMainFrm::placeForSize(QSize size)
{
    const int wider = std::max(0, size.width() - m_describedSize.width());
    const int taller = std::max(0, size.height() - m_describedSize.height());
    // The two logs share the extra width half and half; the extra height is theirs.
    const int sendWider = wider / 2, receiveWider = wider - sendWider;
    const auto &[box, sendPanel, sendLog, receivePanel, receiveLog, controls] = m_placed;
    box.widget->setGeometry(box.described.adjusted(0, 0, wider, taller));
    for (const Placed &send : {sendPanel, sendLog})
        send.widget->setGeometry(send.described.adjusted(0, 0, sendWider, taller));
    receivePanel.widget->setGeometry(receivePanel.described.translated(sendWider, 0).adjusted(0, 0, receiveWider, taller));
    receiveLog.widget->setGeometry(receiveLog.described.adjusted(0, 0, receiveWider, taller));
    controls.widget->setGeometry(controls.described.translated(0, taller));
}

void TQuorvelMainFrm::addLogLine(LogView *log, const QString &line)
{
    // One time for the line on screen and in the file: the two tell the same story.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    log->addLine(line, now);
    if (m_sessionLog) {
        const auto kind = log == ui->memoSendDataView ? SessionLogKind::Send : SessionLogKind::Receive;
        m_sessionLog->append(SessionLogLine(now, kind, line));
    }
}

void TQuorvelMainFrm::applyTexts()
{
    setWindowTitle(WindowText::Title);
    ui->Label1->setText(WindowText::PortLabel);
    ui->Label2->setText(WindowText::SpeedLabel);
    ui->btnConnect->setText(WindowText::Connect);
    ui->GroupBox3->setTitle(WindowText::FormatGroup);
    ui->RadioButton1->setText(WindowText::Hex);
    ui->RadioButton2->setText(WindowText::Ascii);
    ui->editTime->setText(WindowText::InitialInterval);
    ui->btnDataClear->setText(WindowText::DataClear);
    for (SendLine &line : m_lines) {
        line.sendButton->setText(WindowText::Send);
        line.autoButton->setText(WindowText::AutoStartInitial);
    }
}

void TQuorvelMainFrm::applyFonts()
{
    substituteFonts();
    const QString sans = QStringLiteral("MS Sans Serif");
    const QString gulim = QStringLiteral("굴림");
    setFont(pixelFont(sans, 11, false));

    const struct {
        QWidget *control;
        int pixels;
    } gulimBold[] = {
        {ui->Label1, 19}, {ui->Label2, 19}, {ui->btnConnect, 19}, {ui->RadioButton1, 19},
        {ui->RadioButton2, 19}, {ui->GroupBox3, 16}, {ui->editSend1, 16}, {ui->editSend2, 16},
        {ui->btnAutoStart1, 15}, {ui->comboPort, 13}, {ui->comboBaudRate, 13},
        {ui->btnAutoStart2, 13}, {ui->btnSend1, 11}, {ui->btnSend2, 11},
    };
    for (const auto &[control, pixels] : gulimBold)
        control->setFont(pixelFont(gulim, pixels, true));

    ui->memoReceiveData->setFont(pixelFont(sans, 11, false));
    QPalette receivePalette = ui->memoReceiveData->palette();
    receivePalette.setColor(QPalette::Base, Qt::black);
    receivePalette.setColor(QPalette::Text, Qt::white);
    ui->memoReceiveData->setPalette(receivePalette);
}

void TQuorvelMainFrm::connectHandlers()
{
    // Every handler goes through the guard: no exception may cross the event loop.
    auto on = [this](auto handler) { return [this, handler] { m_errors->guard(handler); }; };

    connect(ui->btnConnect, &QPushButton::clicked, this, on([this] { btnConnectClick(); }));
    connect(ui->btnDataClear, &QPushButton::clicked, this, on([this] { btnDataClearClick(); }));
    connect(comSerial, &TComPort::RxChar, this,
            [this, on](qint32 count) { on([this, count] { comSerialRxChar(count); })(); });
    connect(comSerial, &TComPort::Error, this, [this](const QString &message) { portFailed(message); });
    connect(m_connectProgress, &ConnectProgress::canceled, this, [this] { cancelConnect(); });
    connect(m_reconnect, &Reconnector::reopened, this, [this] { logConnected(); });
    connect(m_reconnect, &Reconnector::refused, this, [this](const QString &message, const QString &hint) {
        addLogLine(ui->memoReceiveData,
                   WindowText::DeviceRefused.arg(QFile::decodeName(comSerial->DevicePath()),
                                                 hint.isEmpty() ? message : message + QStringLiteral("; ") + hint));
    });

    for (QRadioButton *radio : {ui->RadioButton1, ui->RadioButton2}) {
        // Runs when the button becomes the selected one, by a click or by code.
        connect(radio, &QRadioButton::toggled, this, [this, on, radio](bool checked) {
            if (checked)
                on([this, radio] { OnClickRadio(radio); })();
        });
    }
    connect(ui->editSend1, &QLineEdit::textChanged, this, on([this] { editSend1Change(); }));
    connect(ui->editSend2, &QLineEdit::textChanged, this, on([this] { editSend2Change(); }));
    for (SendLine &line : m_lines) {
        QPushButton *send = line.sendButton, *autoButton = line.autoButton;
        connect(send, &QPushButton::clicked, this, on([this, send] { SendButtonClick(send); }));
        connect(autoButton, &QPushButton::clicked, this, on([this, autoButton] { AutoSend(autoButton); }));
        // Enter in a line is its Send button.
        connect(line.edit, &QLineEdit::returnPressed, this, on([this, send] {
            if (send->isEnabled())
                SendButtonClick(send);
        }));
        // What the user changes is the text being typed, a recalled one included.
        connect(line.edit, &QLineEdit::textEdited, this, [&line] { line.recalled = -1; });
    }
    connect(ui->editTime, &QLineEdit::textChanged, this, on([this] { editTimeChange(); }));
    connect(tmrSendTimer1, &SendTimer::timeout, this, on([this] { tmrSendTimer1Timer(); }));
    connect(tmrSendTimer2, &SendTimer::timeout, this, on([this] { tmrSendTimer2Timer(); }));

    // The end of a send that waited for the device.
    connect(&m_send, &SendOperation::sent, this, [this](const QString &logLine) {
        addLogLine(ui->memoSendDataView, logLine);
        if (SendLine *line = std::exchange(m_sendingFrom, nullptr))
            rememberSent(*line, m_sendingText);
        if (m_emptyWhenSent)
            m_emptyWhenSent->setText(QString());
    });
    connect(&m_send, &SendOperation::failed, this, [this](const QString &message) {
        // A device gone while reconnecting: the port's Error, which follows, tells of
        // the loss, once.
        if (!deviceLost())
            m_errors->report(message);
    });
    for (LogView *log : {ui->memoSendDataView, ui->memoReceiveData}) {
        connect(log, &LogView::saveFailed, m_errors, &ErrorReporter::report);
        connect(log, &LogView::keepFailed, m_errors, &ErrorReporter::report);
    }
    connect(&m_send, &SendOperation::ended, this, [this] { sendEnded(); });
    // While a send waits, the controls that would start another send or change what
    // is being sent take no input; everything else works as usual.
    for (QWidget *control : {static_cast<QWidget *>(ui->editSend1), static_cast<QWidget *>(ui->editSend2),
                             static_cast<QWidget *>(ui->btnSend1), static_cast<QWidget *>(ui->btnSend2),
                             static_cast<QWidget *>(ui->RadioButton1), static_cast<QWidget *>(ui->RadioButton2)})
        control->installEventFilter(this);
}

void TQuorvelMainFrm::FormCreate()
{
    InitPortLists();
    InitFormState();
}

void TQuorvelMainFrm::InitPortLists()
{
    for (int n = 1; n <= 4; ++n)
        ui->comboPort->addItem(QStringLiteral("COM%1").arg(n));
    for (const char *speed : {"110", "300", "600", "1200", "2400", "4800", "9600", "19200", "38400",
                              "56000", "57600", "115200"})
        ui->comboBaudRate->addItem(QString::fromLatin1(speed));
    ui->comboPort->setCurrentIndex(-1);
    ui->comboBaudRate->setCurrentIndex(-1);
    ui->comboPort->setEnabled(false);
    ui->comboBaudRate->setEnabled(false);
}

void TQuorvelMainFrm::ShowPortDetails(std::function<QString()> describeCom1Device, const LineSettings &line)
{
    ShowPortDetails(std::move(describeCom1Device), DescribeLineSettings(line));
}

void TQuorvelMainFrm::ShowPortDetails(std::function<QString()> describeCom1Device, const QString &line)
{
    m_describeCom1Device = std::move(describeCom1Device);
    ui->comboPort->installEventFilter(this);
    ui->comboBaudRate->setToolTip(QStringLiteral("COM1: %1").arg(line));
}

void TQuorvelMainFrm::InitFormState()
{
    isConnected = false;
    ui->RadioButton1->setChecked(true);
    sendFormat = sfHex;
    prevSendFormat = sfHex;
    sendLock.create();
    autoSend1On = false;
    autoSend2On = false;
    for (QWidget *control : sendControls())
        control->setEnabled(false);
}

void TQuorvelMainFrm::btnDataClearClick()
{
    ui->memoSendDataView->clearLines();
    ui->memoReceiveData->clearLines();
}

bool TQuorvelMainFrm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->comboPort && event->type() == QEvent::ToolTip && m_describeCom1Device) {
        // Set before the list handles the hover, which then shows it.
        ui->comboPort->setToolTip(QStringLiteral("COM1: %1").arg(std::exchange(m_describeCom1Device, {})()));
    }
    if (m_send.waiting()) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            // Tab still moves the focus on; every other key would act.
            const int key = static_cast<QKeyEvent *>(event)->key();
            return key != Qt::Key_Tab && key != Qt::Key_Backtab;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::Drop:
        case QEvent::Shortcut:
            return true;
        default:
            break;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        // Up and Down go through the line's earlier sends; a line edit has no use for them.
        const auto *key = static_cast<QKeyEvent *>(event);
        SendLine *line = lineOf(watched);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (line && watched == line->edit && plain && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            m_errors->guard([&] { recallSent(*line, key->key() == Qt::Key_Up ? 1 : -1); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TQuorvelMainFrm::closeEvent(QCloseEvent *event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

bool TQuorvelMainFrm::FormCloseQuery()
{
    QMessageBox question(QMessageBox::NoIcon, WindowText::CloseTitle, WindowText::CloseQuestion,
                         QMessageBox::Yes | QMessageBox::No, this);
    return question.exec() != QMessageBox::No;
}

void TQuorvelMainFrm::FormClose()
{
    // The timers stop before the lock goes, so no send can run after this; a send
    // still waiting for the device ends here, unlogged.
    tmrSendTimer1->setEnabled(false);
    tmrSendTimer2->setEnabled(false);
    m_send.cancel();
    cancelConnect();
    sendLock.free();
    // What is still queued for the logs is shown before the window goes.
    ui->memoSendDataView->flush();
    ui->memoReceiveData->flush();
}

void TQuorvelMainFrm::EndSession() noexcept
{
    tmrSendTimer1->setEnabled(false);
    tmrSendTimer2->setEnabled(false);
    m_send.cancel();
    cancelConnect();
    m_reconnect->stop();
    // Close hands out what the reader has read, through the receive handler, before
    // it lets the device go: bytes that left the line are the user's however the
    // program ends.
    comSerial->Close();
    // What is still queued for the logs is shown before the window goes.
    ui->memoSendDataView->flush();
    ui->memoReceiveData->flush();
    // Closing a session file writes what waits, giving a slow reader a moment and no
    // more; on a lost display nothing else would close them.
    for (SessionFile **file : {&m_sessionLog, &m_capture})
        delete std::exchange(*file, nullptr);
}

void TQuorvelMainFrm::btnConnectClick()
{
    // A Connect waiting for the network ends by itself or by its box's Cancel; another
    // click adds nothing to it.
    if (m_connecting)
        return;
    if (!isConnected) {
        isConnected = true;
        try {
            // A port on another machine opens once the network has answered, away from
            // this thread; the window goes on meanwhile.
            m_connecting = comSerial->BeginOpen(this);
            if (!m_connecting)
                comSerial->Open();
        } catch (...) {
            connectFailed();
            throw;
        }
        if (!m_connecting) {
            connectOpened();
            return;
        }
        // What stands behind COM1 stays what the try reaches until it ends.
        if (m_choosePort)
            m_choosePort->setEnabled(false);
        connect(m_connecting, &ConnectAttempt::finished, this, [this] { connectAttemptFinished(); });
        m_connectProgress->start(m_connecting);
        return;
    }

    m_send.cancel(); // a send waiting for the device ends first, unlogged
    m_reconnect->stop();
    comSerial->Close();
    isConnected = false;
    if (m_choosePort)
        m_choosePort->setEnabled(true);
    ui->btnConnect->setText(WindowText::ConnectAgain);
    addLogLine(ui->memoReceiveData, WindowText::DisConnect);
    for (QWidget *control : sendControls())
        control->setEnabled(false);
    for (SendLine &line : m_lines) {
        line.timer->setEnabled(false);
        *line.running = false;
        line.autoButton->setText(WindowText::AutoStart);
    }
}

void TQuorvelMainFrm::connectOpened()
{
    if (comSerial->Connected()) {
        if (m_choosePort)
            m_choosePort->setEnabled(false);
        ui->btnConnect->setText(WindowText::DisConnect);
        logConnected();
        for (QWidget *control : sendControls())
            control->setEnabled(true);
    } else {
        addLogLine(ui->memoReceiveData, WindowText::ConnectError);
        connectFailed();
    }
}

void TQuorvelMainFrm::connectFailed()
{
    isConnected = false;
    if (m_choosePort)
        m_choosePort->setEnabled(true);
}

void TQuorvelMainFrm::connectAttemptFinished()
{
    // This runs inside the attempt's own signal.
    ConnectAttempt *attempt = std::exchange(m_connecting, nullptr);
    attempt->deleteLater();
    m_connectProgress->stop();
    m_errors->guard([&] {
        try {
            comSerial->OpenOn(*attempt);
        } catch (...) {
            connectFailed();
            throw;
        }
        connectOpened();
    });
}

void TQuorvelMainFrm::cancelConnect()
{
    if (!m_connecting)
        return;
    // Not waited for: its thread ends by itself, and ends a connection made too late.
    delete std::exchange(m_connecting, nullptr);
    m_connectProgress->stop();
    // The user's own choice, which no error box need tell of.
    connectFailed();
}

std::array<QWidget *, 6> TQuorvelMainFrm::sendControls() const
{
    return {ui->btnSend1, ui->btnSend2, ui->btnAutoStart1, ui->btnAutoStart2, ui->editSend1, ui->editSend2};
}

void TQuorvelMainFrm::comSerialRxChar(qint32 count)
{
    QByteArray received = comSerial->ReadStr(count);
    // When the bytes were read, which may be up to a frame before this handler runs.
    const std::int64_t readAt = comSerial->ReadTime();
    // The count is what the port read: an empty result means another handler took
    // the bytes, and an empty chunk is no reception to log.
    if (received.isEmpty())
        return;
    if (m_capture)
        m_capture->append(received);
    // Made once, for the session log and the log alike; the log only queues it for
    // the next frame.
    LogRecord line = MakeReceiveRecord(std::move(received), readAt, m_codePage);
    if (m_sessionLog)
        m_sessionLog->append(SessionLogLine(readAt, SessionLogKind::Receive, line.text));
    ui->memoReceiveData->addRecord(std::move(line));
}

void TQuorvelMainFrm::OnClickRadio(QObject *sender)
{
    if (sender == ui->RadioButton1)
        sendFormat = sfHex;
    else if (sender == ui->RadioButton2)
        sendFormat = sfAscii;
    else
        return;
    // Line 1 is rewritten (and filtered) before line 2 is read.
    for (SendLine &line : m_lines) {
        if (!line.edit->text().isEmpty())
            line.edit->setText(ConvertSendText(line.edit->text(), prevSendFormat, sendFormat, m_codePage));
        // The text being typed, while a recalled one is shown, is rewritten with it.
        line.typed = ConvertSendText(line.typed, prevSendFormat, sendFormat, m_codePage);
        showSendTip(line);
    }
    prevSendFormat = sendFormat;
}
