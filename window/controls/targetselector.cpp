#include "window/controls/targetselector.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QStringListModel>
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

    void contextMenuEvent(QContextMenuEvent *event) override
    {
        // The line edit's own menu, as QLineEdit opens it, with the selector's entries below.
        QMenu *menu = createStandardContextMenu();
        if (!menu)
            return;
        m_selector->extendEditMenu(menu);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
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

// What a screen reader is told of the selector. Qt's own interface for a combo box on Linux
// gives its current text as its name, so the name would change with every pick; here the name
// is the accessible name and the text is the value.
class SelectorAccessible : public QAccessibleWidget
{
public:
    explicit SelectorAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return selector()->currentText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = selector()->isVisible() && selector()->view()->isVisible();
        s.editable = true;
        return s;
    }

    // The list, then the line edit.
    int childCount() const override { return 2; }

    QAccessibleInterface *child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(selector()->view());
        if (index == 1)
            return QAccessible::queryAccessibleInterface(selector()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        if (child->object() == selector()->view())
            return 0;
        if (child->object() == selector()->lineEdit())
            return 1;
        return -1;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == showMenuAction() || actionName == pressAction()) {
            if (selector()->view()->isVisible())
                selector()->hidePopup();
            else
                selector()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

private:
    TargetSelector *selector() const { return static_cast<TargetSelector *>(widget()); }
};

QAccessibleInterface *selectorAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("TargetSelector") && object && object->isWidgetType())
        return new SelectorAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

TargetSelector::TargetSelector(QWidget *parent) : QComboBox(parent)
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(selectorAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    // The entries as one list that the completion reads as it stands (QComboBox's own item
    // model would have to be copied out entry by entry on every key).
    m_entries = new QStringListModel(this);
    setModel(m_entries);
    // Whatever changes the list (also QComboBox's own addItems()) makes the index anew.
    const auto listChanged = [this] { m_index.reset(); };
    connect(m_entries, &QAbstractItemModel::modelReset, this, listChanged);
    connect(m_entries, &QAbstractItemModel::rowsInserted, this, listChanged);
    connect(m_entries, &QAbstractItemModel::rowsRemoved, this, listChanged);
    connect(m_entries, &QAbstractItemModel::rowsMoved, this, listChanged);
    connect(m_entries, &QAbstractItemModel::dataChanged, this, listChanged);
    connect(m_entries, &QAbstractItemModel::layoutChanged, this, listChanged);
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
    connect(this, &QComboBox::activated, this, &TargetSelector::listActivated);
}

void TargetSelector::setEntries(const QStringList &entries, const QString &text)
{
    const QSignalBlocker blocker(this);
    m_entries->setStringList(entries);
    setCurrentIndex(-1);
    setEditText(text);
    m_lastText = text;
    m_selectedEntry = -1;
}

void TargetSelector::replaceEntries(const QStringList &entries)
{
    QLineEdit *edit = lineEdit();
    const QString text = edit->text();
    const bool selected = edit->hasSelectedText();
    const int start = selected ? edit->selectionStart() : edit->cursorPosition();
    const int length = selected ? edit->selectionLength() : 0;
    const int entry = m_selectedEntry >= 0 ? int(entries.indexOf(itemText(m_selectedEntry))) : -1;
    {
        const QSignalBlocker comboBlocker(this);
        const QSignalBlocker editBlocker(edit);
        m_entries->setStringList(entries);
        setCurrentIndex(entry);
        edit->setText(text);
        if (length > 0)
            edit->setSelection(start, length);
        else
            edit->setCursorPosition(start);
    }
    m_lastText = text;
    m_selectedEntry = entry;
}

void TargetSelector::addEditMenuActions(const QList<QAction *> &actions)
{
    m_editMenuActions += actions;
}

void TargetSelector::extendEditMenu(QMenu *menu)
{
    if (m_editMenuActions.isEmpty())
        return;
    emit editMenuAboutToShow();
    menu->addSeparator();
    menu->addActions(m_editMenuActions);
}

void TargetSelector::showPopup()
{
    m_appliedInList = -1;
    // Ahead of the combo box's own filter on the list (installing again moves it to the front).
    view()->installEventFilter(this);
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

bool TargetSelector::eventFilter(QObject *watched, QEvent *event)
{
    // Up and Down in the open list move its highlight and apply the entry they reach at once,
    // as a pick does; closing the list keeps it and runs nothing more (listActivated()). The
    // mouse only moves the highlight. From no highlighted entry, Down goes to the first.
    if (watched == view() && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool arrow = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down;
        if (arrow && !(key->modifiers() & Qt::AltModifier)) {
            const int current = view()->currentIndex().isValid() ? view()->currentIndex().row() : -1;
            const int step = key->key() == Qt::Key_Down ? 1 : -1;
            const int next = current < 0 ? (step > 0 ? 0 : -1) : current + step;
            if (next >= 0 && next < count()) {
                const QModelIndex index = model()->index(next, modelColumn(), rootModelIndex());
                view()->setCurrentIndex(index);
                view()->scrollTo(index);
                m_appliedInList = next;
                pick(next);
            }
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void TargetSelector::listActivated(int index)
{
    // Return or a click on the entry that the arrow keys have applied already closes the list.
    if (index == m_appliedInList && index == m_selectedEntry)
        return;
    pick(index);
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
        apply(core::backspace(state()));
        return true;
    }
    if (!typesText(event))
        return false;
    const core::SelectorEdit edit =
        core::typeCharacter(completionIndex(), state(), event->text());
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

void TargetSelector::apply(const core::SelectorEdit &edit)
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

const core::CompletionIndex &TargetSelector::completionIndex()
{
    if (!m_index)
        m_index.emplace(m_entries->stringList());
    return *m_index;
}

core::SelectorState TargetSelector::state() const
{
    const QLineEdit *edit = lineEdit();
    core::SelectorState s;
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
