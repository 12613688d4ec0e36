// What the user sees, read back: text, selection and where positions are on the screen.
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QtMath>

#include "terminal/TerminalView.h"

// --- read-back --------------------------------------------------------------------------------

QString TerminalView::plainText() const {
    return plainText(0, text_.length());
}

QString TerminalView::plainText(int from, int to) const {
    return TerminalString(text_.plainText(from, to));
}

std::pair<int, int> TerminalView::lineBounds(int position) const {
    // Positions outside the text are clamped, so they give the first or the last line.
    const int line = text_.lineOf(std::clamp(position, 0, text_.length()));
    return {text_.lineStart(line), text_.lineStart(line) + text_.lineLength(line)};
}

QString TerminalView::selectedText() const {
    return TerminalString(text_.plainText(selectionStart(), selectionEnd()));
}

void TerminalView::setSelection(int anchor, int caret) {
    // The anchor is set first because moveCaret is told to keep it. It may lie after the caret;
    // selectionStart() and selectionEnd() put the two in order.
    anchor_ = std::clamp(anchor, 0, text_.length());
    moveCaret(caret, true);
    viewport()->update();
}

void TerminalView::selectAll() {
    setSelection(0, text_.length());
}

void TerminalView::copy() const {
    // Copying with nothing selected leaves the clipboard as it was.
    if (selectionStart() != selectionEnd()) {
        QGuiApplication::clipboard()->setText(selectedText());
    }
}

int TerminalView::rowOf(int position) const {
    return placeOf(position).row;
}

int TerminalView::firstVisibleRow() const {
    return verticalScrollBar()->value();
}

bool TerminalView::isAtEnd() const {
    // The floor of 0 covers text shorter than the view: 5 rows in a view of 20 would give -15, and
    // row 0 counts as the end.
    return firstVisibleRow() >= std::max(0, layout_.rowCount() - visibleRows());
}

QPoint TerminalView::pointOf(int position) const {
    const RowPlace place = placeOf(position);
    const qreal x = columnX(position - place.start) + charWidth_ / 2;
    // A row scrolled out above the view gives a negative y, so the point may lie outside the
    // viewport.
    const int y = (place.row - firstVisibleRow()) * rowHeight_ + rowHeight_ / 2;
    return {qFloor(x), y};
}

int TerminalView::positionAt(QPoint point) const {
    // Integer division rounds towards zero, so with rows of 14 pixels a y of -5 would give the
    // first visible row; the extra 1 makes it the row above.
    const int row = std::clamp(firstVisibleRow() + point.y() / rowHeight_ - (point.y() < 0 ? 1 : 0),
                               0, layout_.rowCount() - 1);
    const RowPlace place = placeOfRow(row);
    // Rounding picks the nearer edge of a cell: with cells 7 wide and a margin of 2, x 4 gives
    // column 0 and x 7 gives column 1.
    const int column = qRound((point.x() - TerminalPainter::Margin) / charWidth_);
    // Past the end of a wrapped row the caret stays on that row, before its last character.
    const int lastColumn =
        place.last ? place.end - place.start : std::max(0, place.end - place.start - 1);
    return place.start + std::clamp(column, 0, lastColumn);
}
