#pragma once

#include <QPlainTextEdit>

// The window's log: lines the console appends, and whatever the operator types into it (it
// stays editable; Tab moves the focus on, Enter starts a new line). Long lines wrap at the
// control's width; the vertical scroll bar is always there, the horizontal one never.
//
// appendLine() puts a line at the end on a line of its own, the caret behind it, scrolled into
// view. An appended line is no edit of the operator's: undo and redo never take it back. The
// context menu is QPlainTextEdit's own; an entry of the log's own goes into a
// contextMenuEvent() here, on top of createStandardContextMenu().
class LogView : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit LogView(QWidget *parent = nullptr);

    void appendLine(const QString &line);
};
