#pragma once

#include "core/steprules.h"

#include <QWidget>

class QToolButton;

// A vertical up-down arrow pair (upper half up, lower half down) with a position of its own
// between minimum and maximum, no wrap, attached to no field and never focused. clicked() is
// emitted, with the direction, only for a press that moved the position; holding an arrow
// repeats the press.
class UpDown : public QWidget
{
    Q_OBJECT

public:
    explicit UpDown(QWidget *parent = nullptr);

    int position() const { return m_position; }
    void setPosition(int position);
    int minimum() const { return m_min; }
    int maximum() const { return m_max; }
    void setRange(int minimum, int maximum);

    QToolButton *upButton() const { return m_up; }
    QToolButton *downButton() const { return m_down; }

    QSize sizeHint() const override;

signals:
    void clicked(core::StepDirection direction);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void press(core::StepDirection direction);

    QToolButton *m_up = nullptr;
    QToolButton *m_down = nullptr;
    int m_position = 0;
    int m_min = 0;
    int m_max = 100;
};
