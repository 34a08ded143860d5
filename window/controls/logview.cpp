#include "window/controls/logview.h"

#include "core/logbound.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// The user state of the notice's block: the log's first line once lines have been dropped. A
// "leeren", or the operator deleting that line, takes it away, and the count starts anew.
constexpr int kNoticeState = 0x4C4F47;

} // namespace

LogView::LogView(QWidget *parent)
    : QPlainTextEdit(parent), m_limit(core::kLogLineLimit), m_trim(core::kLogTrimLines)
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
    appendLines({line});
}

void LogView::appendLines(const QStringList &lines)
{
    // The log's text is lines, each followed by a line break, so it ends in an empty block. When
    // the operator typed behind the last line break, the new lines go on lines of their own
    // after that text.
    //
    // The document records no undo step while undo is off (switching it off also drops the steps
    // of the operator's typing before the append), and its undo stack does not grow with the
    // log. The lines go in as one text, a chunk at a time: the layout then takes the change as
    // one and lays out only what it shows, not each line on its own as it comes.
    if (lines.isEmpty())
        return;
    QTextDocument *doc = document();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    for (qsizetype from = 0; from < lines.size(); from += m_trim) {
        const QStringList chunk = lines.mid(from, m_trim);
        makeRoom(cursor, chunk.size());
        const QTextBlock last = doc->lastBlock();
        if (last.text().isEmpty() && last.previous().isValid()) {
            // The log ends with a line break. That break is replaced by itself, so that the
            // change reaches into the empty last line: the log's layout then repaints only the
            // lines that changed. A change that ends before the last line repaints the whole
            // view, three times the pixels of a line added at the end.
            cursor.setPosition(last.position() - 1);
            cursor.setPosition(last.position(), QTextCursor::KeepAnchor);
            cursor.insertBlock();
        } else {
            cursor.movePosition(QTextCursor::End);
            if (!last.text().isEmpty())
                cursor.insertBlock();
        }
        // A line feed in the text is a block separator, as insertBlock() makes.
        cursor.insertText(chunk.size() == 1 ? chunk.first() : chunk.join(u'\n'));
        cursor.insertBlock();
    }
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(true);
    setTextCursor(cursor);
    ensureCursorVisible();
}

void LogView::setLineLimit(qsizetype limit, qsizetype trim)
{
    m_limit = limit;
    m_trim = trim;
}

qint64 LogView::droppedLines() const
{
    return document()->firstBlock().userState() == kNoticeState ? m_dropped : 0;
}

void LogView::makeRoom(QTextCursor &cursor, qsizetype adding)
{
    QTextDocument *doc = document();
    const QTextBlock first = doc->firstBlock();
    const bool notice = first.userState() == kNoticeState;
    // The empty block behind the last line break is no line.
    const qsizetype lines = doc->blockCount() - (doc->lastBlock().text().isEmpty() ? 1 : 0);
    const qsizetype drop = core::linesToDrop(lines, notice, adding, m_limit, m_trim);
    if (drop == 0)
        return;
    const QTextBlock from = notice ? first.next() : first;
    const QTextBlock kept = doc->findBlockByNumber(from.blockNumber() + int(drop));
    cursor.setPosition(from.position());
    if (kept.isValid())
        cursor.setPosition(kept.position(), QTextCursor::KeepAnchor);
    else
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    m_dropped = (notice ? m_dropped : 0) + drop;
    const QString text = core::droppedLinesNotice(m_dropped, m_limit);
    cursor.setPosition(0);
    if (notice) {
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(text);
    } else {
        cursor.insertText(text);
        cursor.insertBlock();
        doc->firstBlock().setUserState(kNoticeState);
        doc->firstBlock().next().setUserState(-1);
    }
}

QByteArray LogView::fileText() const
{
    // Block by block: QPlainTextEdit::toPlainText() would also turn no-break spaces, which an
    // answer may hold, into blanks. The empty block behind the last line break is no line.
    QString text;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        QString line = block.text();
        if (line.isEmpty() && !block.next().isValid())
            break;
        line.replace(QChar::LineSeparator, u'\n');
        text += line;
        text += u'\n';
    }
    return text.toUtf8();
}

void LogView::addMenuActions(const QList<QAction *> &actions)
{
    m_menuActions += actions;
}

void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    // As QPlainTextEdit opens its menu, with the log's own entries below. A plain text has no
    // links, so the position only needs to be inside the text.
    QMenu *menu = createStandardContextMenu(event->pos());
    if (!menu)
        return;
    emit menuAboutToShow();
    if (!m_menuActions.isEmpty()) {
        menu->addSeparator();
        menu->addActions(m_menuActions);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
