#include "targetselector.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QWheelEvent>

// The selector's line edit. Keys reach it both directly and through the combo box, which hands
// them on by calling event() (so an event filter would miss them); the completion therefore
// sits in keyPressEvent.
class SelectorLineEdit : public QLineEdit
{
public:
    explicit SelectorLineEdit(TargetSelector *selector) : QLineEdit(selector), m_selector(selector)
    {
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Return and Enter would let the combo box look the text up and select the matching
        // entry, rewriting the text to that entry's case. Neither changes the selector here; the
        // key goes on to the window, which gives it no meaning either.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->ignore();
            return;
        }
        if (m_selector->editKey(event))
            return;
        QLineEdit::keyPressEvent(event);
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        // Leaving the line edit (Tab, a click elsewhere, opening the list) emits
        // editingFinished(), on which the combo box selects an entry that matches the text,
        // ignoring case, and reports it as activated. That is no operator change.
        const QSignalBlocker blocker(this);
        QLineEdit::focusOutEvent(event);
    }

private:
    TargetSelector *m_selector;
};

namespace {

bool isBackspace(const QKeyEvent *event)
{
    const auto modifiers = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    return event->key() == Qt::Key_Backspace && modifiers == Qt::NoModifier;
}

// A key that types its text: printable, and not a shortcut of Ctrl, Alt or Meta.
bool typesText(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    for (const QChar c : text) {
        if (!c.isPrint() && !c.isSurrogate())
            return false;
    }
    return true;
}

} // namespace

TargetSelector::TargetSelector(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setLineEdit(new SelectorLineEdit(this));
    setCompleter(nullptr);  // setLineEdit() installs Qt's inline completer; ours replaces it
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(8);
    // The line edit's own menu (cut, paste, delete ...), as in the system's edit fields.
    lineEdit()->setContextMenuPolicy(Qt::DefaultContextMenu);

    // textEdited() comes for every change by the operator that the line edit makes itself
    // (typing not used up by the completion, Delete, cut, paste, undo, drop), before
    // textChanged(); textChanged() also comes for changes made in code.
    connect(lineEdit(), &QLineEdit::textEdited, this, &TargetSelector::operatorEdited);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text != m_lastText) {
            m_lastText = text;
            m_selectedEntry = -1;
        }
    });
    // With the line edit's focus-out and Return kept from the combo box, and the arrow keys and
    // the wheel handled here, activated() comes only from a pick in the open list.
    connect(this, &QComboBox::activated, this, &TargetSelector::pick);
}

void TargetSelector::setEntries(const QStringList &entries, const QString &text)
{
    const QSignalBlocker blocker(this);
    clear();
    addItems(entries);
    setCurrentIndex(-1);
    setEditText(text);
    m_lastText = text;
    m_selectedEntry = -1;
}

void TargetSelector::showPopup()
{
    QComboBox::showPopup();
    // The open list marks the entry our own selection holds, not the combo box's index, which
    // may still name an entry that the operator has typed away from.
    if (QItemSelectionModel *selection = view()->selectionModel()) {
        if (m_selectedEntry >= 0)
            selection->setCurrentIndex(model()->index(m_selectedEntry, modelColumn(),
                                                      rootModelIndex()),
                                       QItemSelectionModel::ClearAndSelect);
        else
            selection->clear();
    }
}

void TargetSelector::keyPressEvent(QKeyEvent *event)
{
    const bool alt = event->modifiers() & Qt::AltModifier;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (alt)
            break;  // Alt+Down opens the list
        {
            // Picks the neighbouring entry of the one selected; from none, Down picks the first.
            const int step = event->key() == Qt::Key_Down ? 1 : -1;
            const int next = m_selectedEntry < 0 ? (step > 0 ? 0 : -1) : m_selectedEntry + step;
            if (next >= 0 && next < count() && next != m_selectedEntry)
                pick(next);
        }
        event->accept();
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // the combo box would step its own index and rewrite the text behind our back
        event->accept();
        return;
    default:
        break;
    }
    QComboBox::keyPressEvent(event);
}

void TargetSelector::wheelEvent(QWheelEvent *event)
{
    // The wheel would step through the entries without a click; a preset applied by a stray
    // turn of the wheel would overwrite the fields unasked. The window may scroll instead.
    event->ignore();
}

bool TargetSelector::editKey(QKeyEvent *event)
{
    if (lineEdit()->isReadOnly())
        return false;
    if (isBackspace(event)) {
        apply(console::backspace(state()));
        return true;
    }
    if (!typesText(event))
        return false;
    const console::SelectorEdit edit = console::typeCharacter(entries(), state(), event->text());
    if (!edit.consumed)
        return false;  // typed as usual by the line edit: textEdited() reports it
    apply(edit);
    return true;
}

void TargetSelector::pick(int index)
{
    if (index < 0 || index >= count())
        return;
    const QString text = itemText(index);
    {
        const QSignalBlocker comboBlocker(this);
        const QSignalBlocker editBlocker(lineEdit());
        setCurrentIndex(index);
        lineEdit()->setText(text);
        lineEdit()->selectAll();
    }
    m_lastText = text;
    m_selectedEntry = index;
    emit operatorTextChanged(text);
}

void TargetSelector::apply(const console::SelectorEdit &edit)
{
    {
        const QSignalBlocker comboBlocker(this);
        const QSignalBlocker editBlocker(lineEdit());
        setCurrentIndex(edit.after.selectedEntry);  // also sets the line edit's text
        lineEdit()->setText(edit.after.text);
        if (edit.after.selectionLength > 0)
            lineEdit()->setSelection(int(edit.after.selectionStart),
                                     int(edit.after.selectionLength));
        else
            lineEdit()->setCursorPosition(int(edit.after.selectionStart));
    }
    m_lastText = edit.after.text;
    m_selectedEntry = edit.after.selectedEntry;
    if (edit.runRule)
        emit operatorTextChanged(edit.after.text);
}

void TargetSelector::operatorEdited(const QString &text)
{
    // Typing a selected character over itself, or pasting the same text over a selection,
    // reports an edit that changed nothing.
    if (text == m_lastText)
        return;
    m_lastText = text;
    m_selectedEntry = -1;
    emit operatorTextChanged(text);
}

QStringList TargetSelector::entries() const
{
    QStringList list;
    list.reserve(count());
    for (int i = 0; i < count(); ++i)
        list.append(itemText(i));
    return list;
}

console::SelectorState TargetSelector::state() const
{
    const QLineEdit *edit = lineEdit();
    console::SelectorState s;
    s.text = edit->text();
    if (edit->hasSelectedText()) {
        s.selectionStart = edit->selectionStart();
        s.selectionLength = edit->selectionLength();
    } else {
        s.selectionStart = edit->cursorPosition();
    }
    s.selectedEntry = m_selectedEntry;
    return s;
}
