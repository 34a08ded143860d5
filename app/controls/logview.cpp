#include "logview.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

LogView::LogView(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, as the bar of a multi-line edit is, so that lines do not rewrap when the log
    // starts to scroll.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
}

void LogView::appendLine(const QString &line)
{
    // The log's text is lines, each followed by a line break, so it ends in an empty block. When
    // the operator typed behind the last line break, the new line goes on a line of its own
    // after that text.
    //
    // The document records no undo step while undo is off (switching it off also drops the steps
    // of the operator's typing before the append), and its undo stack does not grow with the
    // log.
    QTextDocument *doc = document();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    const QTextBlock last = doc->lastBlock();
    if (last.text().isEmpty() && last.previous().isValid()) {
        // The log ends with a line break. That break is replaced by itself, so that the change
        // reaches into the empty last line: the log's layout then repaints only the lines that
        // changed. A change that ends before the last line repaints the whole view, three
        // times the pixels of a line added at the end.
        cursor.setPosition(last.position() - 1);
        cursor.setPosition(last.position(), QTextCursor::KeepAnchor);
        cursor.insertBlock();
    } else {
        cursor.movePosition(QTextCursor::End);
        if (!last.text().isEmpty())
            cursor.insertBlock();
    }
    cursor.insertText(line);
    cursor.insertBlock();
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(true);
    setTextCursor(cursor);
    ensureCursorVisible();
}
