#pragma once

#include <QComboBox>

// The editable target selector. Qt's own completer and its activated/index signals are not
// used: operatorTextChanged() is emitted for the operator's changes only (a pick from the list,
// typing, deleting, cutting, pasting, the auto-completion when it selects another entry,
// backspace), never for a mere Tab, focus change or Return, and never for setEditText() in code.
class TargetSelector : public QComboBox
{
    Q_OBJECT

public:
    explicit TargetSelector(QWidget *parent = nullptr);

    // The entry the selector's own completion or the last pick selected, -1 for none.
    int selectedEntry() const { return m_selectedEntry; }

signals:
    void operatorTextChanged(const QString &text);

private:
    int m_selectedEntry = -1;
};
