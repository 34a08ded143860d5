#pragma once

// The dialog of "Wiederholt senden": the interval in seconds (0.1 to 86400, to the millisecond)
// and the count (0: until stopped), with the note that the repeat sends the fields as they are
// when it starts.

#include "core/roundschedule.h"

#include <QDialog>

class QDoubleSpinBox;
class QSpinBox;

class RepeatDialog : public QDialog
{
    Q_OBJECT

public:
    RepeatDialog(const QString &title, const core::RepeatSettings &suggested,
                 QWidget *parent = nullptr);

    core::RepeatSettings settings() const;

private:
    QDoubleSpinBox *m_interval = nullptr;
    QSpinBox *m_count = nullptr;
};
