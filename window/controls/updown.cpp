#include "window/controls/updown.h"

#include <QResizeEvent>
#include <QToolButton>

namespace {

// Holding an arrow repeats the press: the first repeat after 300 ms, then one every 100 ms.
constexpr int kRepeatDelayMs = 300;
constexpr int kRepeatIntervalMs = 100;

QToolButton *arrowButton(QWidget *parent, Qt::ArrowType arrow, const QString &name)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAccessibleName(name);
    button->setArrowType(arrow);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(kRepeatDelayMs);
    button->setAutoRepeatInterval(kRepeatIntervalMs);
    return button;
}

} // namespace

UpDown::UpDown(QWidget *parent)
    : QWidget(parent),
      m_up(arrowButton(this, Qt::UpArrow, QStringLiteral("aufwärts"))),
      m_down(arrowButton(this, Qt::DownArrow, QStringLiteral("abwärts")))
{
    setFocusPolicy(Qt::NoFocus);
    // A press steps at once, like the system's arrow pairs, and again at every repeat while the
    // button is held; pressed() is emitted for both, the release adds no step of its own.
    connect(m_up, &QToolButton::pressed, this, [this] { press(core::StepDirection::Up); });
    connect(m_down, &QToolButton::pressed, this, [this] { press(core::StepDirection::Down); });
    resize(sizeHint());
}

QSize UpDown::sizeHint() const
{
    return {16, 31};
}

void UpDown::setPosition(int position)
{
    m_position = qBound(m_min, position, m_max);
}

void UpDown::setRange(int minimum, int maximum)
{
    m_min = minimum;
    m_max = qMax(minimum, maximum);
    m_position = qBound(m_min, m_position, m_max);
}

void UpDown::resizeEvent(QResizeEvent *event)
{
    // upper half up, lower half down; an odd height gives the lower arrow the extra pixel
    const int upperHeight = event->size().height() / 2;
    m_up->setGeometry(0, 0, event->size().width(), upperHeight);
    m_down->setGeometry(0, upperHeight, event->size().width(),
                        event->size().height() - upperHeight);
    QWidget::resizeEvent(event);
}

void UpDown::press(core::StepDirection direction)
{
    // no wrap: a press at the limit of its direction moves nothing and reports nothing
    if (direction == core::StepDirection::Up) {
        if (m_position >= m_max)
            return;
        ++m_position;
    } else {
        if (m_position <= m_min)
            return;
        --m_position;
    }
    emit clicked(direction);
}
