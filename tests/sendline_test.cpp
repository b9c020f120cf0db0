// The send lines as the user edits them: the input filter and format switching.
#include "formats/codepage.h"
#include "formats/sendtext.h"
#include "support/windowtest.h"

#include <QClipboard>

namespace {

// Key events carrying each character, as a keyboard or an input method sends them.
void type(QLineEdit *edit, const QString &keys)
{
    edit->setFocus();
    for (QChar c : keys)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void paste(QLineEdit *edit, const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    edit->setFocus();
    QTest::keySequence(edit, QKeySequence::Paste);
}

} // namespace

class SendLineTest : public WindowTest {
protected:
    void SetUp() override { connectPort(); }
};

TEST_F(SendLineTest, HexLineKeepsItsLongestValidBeginningAsTyped)
{
    const struct {
        const char *before;
        int caret;
        QString typed;
        const char *after;
    } cases[] = {
        {"", 0, "41 42", "41 42"},
        {"", 0, "ab CD ef", "ab CD ef"},
        {"", 0, "G", ""},
        {"41", 2, "G", "41"},
        {"4142", 1, "x", "4"},
        {"41", 2, QStringLiteral("가"), "41"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before + std::string(" + ") + c.typed.toStdString());
        ui.editSend1->setText(c.before);
        ui.editSend1->setCursorPosition(c.caret);
        type(ui.editSend1, c.typed);
        EXPECT_EQ(ui.editSend1->text(), c.after);
    }
}

TEST_F(SendLineTest, TextThatPassesIsNotSetAgainSoTheCaretStays)
{
    ui.editSend1->setText("4142");
    ui.editSend1->setCursorPosition(2);
    type(ui.editSend1, "0");
    EXPECT_EQ(ui.editSend1->text(), "41042");
    EXPECT_EQ(ui.editSend1->cursorPosition(), 3);
}

TEST_F(SendLineTest, PastedTextIsCutBackInOneStep)
{
    paste(ui.editSend1, "12G34");
    EXPECT_EQ(ui.editSend1->text(), "12");
    paste(ui.editSend2, "0x41");
    EXPECT_EQ(ui.editSend2->text(), "0");

    // A paste as long as the line takes, with the refused byte at its very end, and
    // a 1 MB paste: neither recurses per byte nor silently keeps too much.
    ui.editSend1->clear();
    paste(ui.editSend1, QString(kSendLineMaxLength - 1, QLatin1Char('a')) + QLatin1Char('z'));
    EXPECT_EQ(ui.editSend1->text(), QString(kSendLineMaxLength - 1, QLatin1Char('a')));
    ui.editSend2->clear();
    paste(ui.editSend2, QString(1 << 20, QLatin1Char('7')));
    EXPECT_EQ(ui.editSend2->text().size(), kSendLineMaxLength);

    click(ui.RadioButton2);
    ui.editSend1->clear();
    paste(ui.editSend1, QString(1 << 20, QChar(u'가')));
    // In ASCII a line stands for at most kSendLineMaxBytes bytes: 3 per Hangul syllable.
    EXPECT_EQ(ui.editSend1->text().size(), kSendLineMaxBytes / 3);
}

TEST_F(SendLineTest, SwitchingFormatRewritesBothLinesForTheSameBytes)
{
    ui.editSend1->setText("41 42");
    ui.editSend2->setText("6a 6B");
    click(ui.RadioButton2);
    EXPECT_EQ(access().currentSendFormat(), sfAscii);
    EXPECT_EQ(access().writtenSendFormat(), sfAscii);
    EXPECT_EQ(ui.editSend1->text(), "AB");
    EXPECT_EQ(ui.editSend2->text(), "jk");

    ui.editSend2->setText("A B");
    click(ui.RadioButton1);
    EXPECT_EQ(ui.editSend1->text(), "4142");
    EXPECT_EQ(ui.editSend2->text(), "412042");

    // Clicking the format already in force changes nothing.
    ui.editSend1->setText("4 1 4 2");
    click(ui.RadioButton1);
    EXPECT_EQ(ui.editSend1->text(), "4 1 4 2");
    EXPECT_EQ(access().currentSendFormat(), sfHex);
}

TEST_F(SendLineTest, SwitchingThereAndBackLosesNoByte)
{
    // A NUL byte, bytes that are no text in the code page, a lone last digit.
    const struct {
        const char *hex;
        const char *back;
    } cases[] = {
        {"410042", "410042"}, {"00", "00"}, {"FF", "FF"}, {"B0A1", "B0A1"},
        {"0D0A", "0D0A"},     {"313", "3130"}, {"   ", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hex);
        ui.editSend1->setText(c.hex);
        click(ui.RadioButton2);
        click(ui.RadioButton1);
        EXPECT_EQ(ui.editSend1->text(), c.back);
    }
}

TEST_F(SendLineTest, AsciiLineShowsEveryByteAndSendsItExactly)
{
    ui.editSend1->setText("41 00 FF 42");
    click(ui.RadioButton2);
    const QString ascii = ui.editSend1->text();
    ASSERT_EQ(ascii.size(), 4);
    EXPECT_EQ(ascii.at(0), QLatin1Char('A'));
    EXPECT_EQ(CodePage::escapedByte(ascii.at(1)), 0x00);
    EXPECT_EQ(CodePage::escapedByte(ascii.at(2)), 0xFF);
    EXPECT_EQ(ascii.at(3), QLatin1Char('B'));

    device.drain();
    click(ui.btnSend1);
    EXPECT_EQ(device.receive(4), QByteArray("A\0\xff" "B", 4));
}

TEST_F(SendLineTest, LinesAreConvertedWhileDisabled)
{
    ui.editSend1->setText("4142");
    click(ui.btnConnect); // disconnect: the lines keep their text, disabled
    ASSERT_FALSE(ui.editSend1->isEnabled());
    click(ui.RadioButton2);
    EXPECT_EQ(ui.editSend1->text(), "AB");
    EXPECT_EQ(ui.editSend2->text(), "");
}
