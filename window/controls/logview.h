#pragma once

#include <QByteArray>
#include <QList>
#include <QPlainTextEdit>
#include <QStringList>

class QAction;
class QTextCursor;

// The window's log: lines the console appends, and whatever the operator types into it (it
// stays editable; Tab moves the focus on, Enter starts a new line). Long lines wrap at the
// control's width; the vertical scroll bar is always there, the horizontal one never.
//
// appendLine() puts a line at the end on a line of its own, the caret behind it, scrolled into
// view. An appended line is no edit of the operator's: undo and redo never take it back. The
// context menu is QPlainTextEdit's own, with the actions given to addMenuActions() below it.
//
// The log is bounded (core/logbound.h): before a line would pass the limit the oldest lines go,
// and the first line says how many have gone since the log was emptied. Lines the operator typed
// count as lines too.
class LogView : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit LogView(QWidget *parent = nullptr);

    void appendLine(const QString &line);
    // Several lines at once, as many appendLine() calls would add them, in one edit.
    void appendLines(const QStringList &lines);

    // The log's text as a file keeps it: UTF-8, each line as the log shows it (a line break the
    // operator typed within a line with Shift+Enter, too) followed by one LF. Empty for an empty
    // log.
    QByteArray fileText() const;

    // The bound: at most `limit` lines, `trim` of them dropped at a time (core::linesToDrop()).
    void setLineLimit(qsizetype limit, qsizetype trim);
    // The lines dropped since the log was last emptied.
    qint64 droppedLines() const;

    // Actions that the context menu shows below its own entries, after a separator.
    void addMenuActions(const QList<QAction *> &actions);

signals:
    // The context menu is about to show: its actions can be enabled or disabled now.
    void menuAboutToShow();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void makeRoom(QTextCursor &cursor, qsizetype adding);

    QList<QAction *> m_menuActions;
    qsizetype m_limit;
    qsizetype m_trim;
    qint64 m_dropped = 0;  // holds while the first line is the notice
};
