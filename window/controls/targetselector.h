#pragma once

#include "core/presets.h"

#include <QComboBox>
#include <QList>

#include <optional>

class QAction;
class QLineEdit;
class QMenu;
class QStringListModel;

// The editable target selector. Qt's own completer and its activated/index signals are not
// used: operatorTextChanged() is emitted for the operator's changes only (a pick from the list,
// each Up or Down in the open list, typing, deleting, cutting, pasting, the auto-completion when it selects another entry,
// backspace), never for a mere Tab, focus change or Return, and never for setEditText() in code.
//
// The completion itself is core::typeCharacter() and core::backspace(); this class feeds
// them the line edit's text, selection and the entry selected before, and applies the result.
// The entries are a QStringListModel, and the completion looks them up in a
// core::CompletionIndex made once per list.
class TargetSelector : public QComboBox
{
    Q_OBJECT

public:
    explicit TargetSelector(QWidget *parent = nullptr);

    // Fills the list (unsorted, in the given order) and shows `text` with no entry selected.
    // Emits nothing.
    void setEntries(const QStringList &entries, const QString &text);
    // Replaces the list and keeps the text with its selection or caret as they are; the entry
    // selected stays selected where an entry of its name stands in the new list. Emits nothing.
    void replaceEntries(const QStringList &entries);

    // Actions that the line edit's context menu shows below its own entries (undo, cut, copy,
    // paste ...), after a separator. editMenuAboutToShow() comes right before the menu opens,
    // so that their state can follow the text.
    void addEditMenuActions(const QList<QAction *> &actions);

    // The entry that the last pick or completion selected, -1 for none.
    int selectedEntry() const { return m_selectedEntry; }

    void showPopup() override;

signals:
    void operatorTextChanged(const QString &text);
    void editMenuAboutToShow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    friend class SelectorLineEdit;

    // Called by the line edit before its own key handling; true when the key was used here.
    bool editKey(QKeyEvent *event);
    // Called by the line edit with its own context menu before the menu opens.
    void extendEditMenu(QMenu *menu);
    void pick(int index);
    void listActivated(int index);
    void apply(const core::SelectorEdit &edit);
    void operatorEdited(const QString &text);
    const core::CompletionIndex &completionIndex();
    core::SelectorState state() const;

    QStringListModel *m_entries = nullptr;  // the list, the combo box's model
    std::optional<core::CompletionIndex> m_index;  // of m_entries, made at the first key after a
                                                   // change of the list
    QString m_lastText;  // the text as of the last change, to tell real changes from none
    int m_selectedEntry = -1;
    int m_appliedInList = -1;  // the entry the arrow keys applied in the list open now
    QList<QAction *> m_editMenuActions;
};
