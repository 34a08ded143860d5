#pragma once

// The window's log is bounded: it keeps at most kLogLineLimit lines. When a line more would pass
// the limit, the oldest lines go, kLogTrimLines at a time (the cost of dropping then comes once
// per that many lines, not with each one), and the log's first line says how many have gone
// since it was last emptied. A log saved to a file begins with that line too.
//
// 200,000 lines hold a whole run of 100,000 exchanges (two lines each). A line costs the log
// about 0.4 KB (text and block data of the text edit; layouts only for the lines shown), so the
// console stays at some 90 MB however long it runs (measured: bench_workbench, as much as a
// plain QPlainTextEdit holding the same lines), and a click is painted as quickly as with an
// empty log.

#include <QString>

namespace core {

constexpr qsizetype kLogLineLimit = 200000;
constexpr qsizetype kLogTrimLines = 1000;

// A log of `lines` lines, among them the notice line when `notice` (its first line), is to get
// `adding` lines more (1 to trim): how many of its oldest lines below the notice go first. 0
// while they still fit; else so many that, with a notice line where there was none, trim + 1 -
// adding lines are free after them (trim after a single line). limit is at least 3, trim
// between 1 and limit - 2.
qsizetype linesToDrop(qsizetype lines, bool notice, qsizetype adding = 1,
                      qsizetype limit = kLogLineLimit, qsizetype trim = kLogTrimLines);

// The log's first line once lines have gone.
QString droppedLinesNotice(qint64 dropped, qsizetype limit = kLogLineLimit);

} // namespace core
