#pragma once

// The session dialog driven as a user drives it, by its fields' names (the options'
// long names), in a configuration folder of the test's own.
#include "app/sessiondialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// Each test keeps its sessions in a configuration folder of its own.
class PrivateConfig {
public:
    PrivateConfig() : m_before(qgetenv("XDG_CONFIG_HOME"))
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder.path());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder.path()));
    }
    ~PrivateConfig()
    {
        // The history is written behind: not into a folder that is gone.
        SessionStore::waitForWrites();
        qputenv("XDG_CONFIG_HOME", m_before);
    }
    PrivateConfig(const PrivateConfig &) = delete;
    PrivateConfig &operator=(const PrivateConfig &) = delete;
    QString folder() const { return m_folder.path(); }
    QString file() const { return m_folder.path() + QStringLiteral("/quorvel/quorvel.conf"); }

private:
    QByteArray m_before;
    QTemporaryDir m_folder;
};

inline QComboBox *field(const QDialog &dialog, const char *option)
{
    return dialog.findChild<QComboBox *>(QLatin1String(option));
}

inline QString problem(const QDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("problem"))->text();
}

inline QPushButton *button(const QDialog &dialog, const QString &text)
{
    for (QPushButton *candidate : dialog.findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

inline QStringList entries(const QComboBox *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

// A user's choice: the text typed into an editable list, the entry picked from another.
inline void choose(QDialog &dialog, const char *option, const QString &value)
{
    QComboBox *list = field(dialog, option);
    ASSERT_NE(list, nullptr) << option;
    if (list->isEditable()) {
        list->lineEdit()->selectAll();
        if (value.isEmpty())
            QTest::keyClick(list->lineEdit(), Qt::Key_Backspace);
        else
            QTest::keyClicks(list->lineEdit(), value);
    } else {
        const int index = list->findText(value);
        ASSERT_GE(index, 0) << option << " offers no " << value.toStdString();
        list->setCurrentIndex(index);
    }
    ASSERT_EQ(list->currentText(), value);
}

inline void press(QDialog &dialog, Qt::Key key)
{
    // To the dialog's field that has (or will have) the focus, as a keyboard does.
    QTest::keyClick(dialog.focusWidget() ? dialog.focusWidget() : &dialog, key);
}

