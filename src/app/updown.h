#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>


// A small up-down control beside a text field: its arrows step a position between a
// minimum and a maximum (no wrap) and write it into the field's text, without
// thousands separators. The field stays free text: what is typed there is not
// checked here.
class UpDown : public QWidget {
    Q_OBJECT
public:
    explicit UpDown(QWidget *parent = nullptr);

    void setAssociate(QLineEdit *field) { m_field = field; }
    void setRange(int minimum, int maximum);
    void setPosition(int position);
    int position() const { return m_position; }

    void stepBy(int steps);

private:
    QPointer<QLineEdit> m_field;
    int m_minimum = 0;
    int m_maximum = 100;
    int m_position = 0;
};
