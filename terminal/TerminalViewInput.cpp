// Keys, composed characters and the mouse: caret moves, selection, and typing that goes to the
// port first.
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <optional>

#include "codepage/Cp1252.h"
#include "terminal/TerminalView.h"

namespace {

constexpr std::uint8_t Enter = 13;
constexpr std::uint8_t Backspace = 8;

// Bytes from 128 up count as printable, since Windows-1252 keeps accented letters and signs there;
// only 0 to 31 and 127 are held back.
bool Printable(std::uint8_t byte) {
    return byte >= 32 && byte != 127;
}

}  // namespace

// --- keyboard ---------------------------------------------------------------------------------

bool TerminalView::navigate(QKeyEvent* event) {
    using Key = QKeySequence::StandardKey;
    struct Move {
        Key move;
        Key select;
    };
    // Each row pairs a plain move with its selecting twin, so one index serves both. After the
    // search only the move half is compared, and select alone remembers whether the anchor stays.
    static constexpr Move Moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument},
    };
    int index = 0;
    bool select = false;
    for (; index < static_cast<int>(std::size(Moves)); ++index) {
        if (event->matches(Moves[index].move) || event->matches(Moves[index].select)) {
            select = event->matches(Moves[index].select);
            break;
        }
    }
    // No match returns false with nothing changed, which lets keyPressEvent go on to treat the key
    // as typing.
    if (index == static_cast<int>(std::size(Moves))) {
        return false;
    }
    const Key move = Moves[index].move;
    // A plain Right or Left with a selection goes to that side of it instead of stepping from the
    // caret: with 3 to 7 selected, Right gives 7 and Left gives 3, whichever end the caret is on.
    const bool collapse = !select && anchor_ != caret_;
    int target = caret_;
    int keepColumn = -1;
    if (move == QKeySequence::MoveToNextChar) {
        target = collapse ? selectionEnd() : caret_ + 1;
    } else if (move == QKeySequence::MoveToPreviousChar) {
        target = collapse ? selectionStart() : caret_ - 1;
    } else if (move == QKeySequence::MoveToStartOfLine) {
        target = text_.lineStart(text_.lineOf(caret_));
    } else if (move == QKeySequence::MoveToEndOfLine) {
        const int line = text_.lineOf(caret_);
        // Start and end of line are those of the whole line, not of the wrapped row the caret is
        // on.
        target = text_.lineStart(line) + text_.lineLength(line);
    } else if (move == QKeySequence::MoveToStartOfDocument) {
        target = 0;
    } else if (move == QKeySequence::MoveToEndOfDocument) {
        target = text_.length();
    } else {
        const int step = move == QKeySequence::MoveToNextLine       ? 1
                         : move == QKeySequence::MoveToPreviousLine ? -1
                         : move == QKeySequence::MoveToNextPage     ? visibleRows()
                                                                    : -visibleRows();
        const RowPlace from = placeOf(caret_);
        // The column is measured on the first vertical move and reused by the next ones. Going
        // down from column 40 over a last row of 10 characters puts the caret at 10, and the next
        // longer row takes it back to 40.
        keepColumn = preferredColumn_ >= 0 ? preferredColumn_ : caret_ - from.start;
        const int row = from.row + step;
        // Moving above the first row goes to the start of the text but still keeps the column: Up
        // from column 5 of row 0 gives position 0, and Down then lands on column 5 of row 1.
        if (row < 0) {
            target = 0;
        } else if (row >= layout_.rowCount()) {
            target = text_.length();
        } else {
            const RowPlace to = placeOfRow(row);
            // The end of a wrapped row is also the start of the next, and such a position belongs
            // to the next row. A wrapped row from 0 to 80 therefore stops at column 79, while the
            // last row of a line may use its end.
            const int lastColumn = to.last ? to.end - to.start : std::max(0, to.end - to.start - 1);
            target = to.start + std::min(keepColumn, lastColumn);
        }
    }
    moveCaret(target, select);
    // Horizontal moves store -1 here, so the next vertical move measures its column afresh.
    preferredColumn_ = keepColumn;
    ensureCaretVisible();
    viewport()->update();
    return true;
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    if (navigate(event)) {
        return;
    }
    // Delete is edited here directly and is not offered to onKeyPress. The keypad flag is let
    // through so that the keypad's Delete works too; with Shift, Ctrl or Alt the key goes on
    // below.
    if (event->key() == Qt::Key_Delete && !(event->modifiers() & ~Qt::KeypadModifier)) {
        edit(selectionStart(), selectionStart() == selectionEnd() ? caret_ + 1 : selectionEnd(),
             {});
        ensureCaretVisible();
        flush();
        return;
    }
    QString text = event->text();
    const bool control = event->modifiers() & Qt::ControlModifier;
    // A gives 1 and Z gives 26, so Ctrl+H becomes 8 and Ctrl+M becomes 13, and typeByte handles
    // them like Backspace and Enter.
    if (control && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) {
        // Ctrl with a letter is the control character, whatever text the platform attached.
        text = QChar(static_cast<char16_t>(event->key() - Qt::Key_A + 1));
    } else if (text.isEmpty() && event->key() == Qt::Key_Backspace) {
        text = QChar(Backspace);
    } else if (text.isEmpty() &&
               (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        text = QChar(Enter);
    }
    // Alt with a letter is a menu accelerator; Ctrl+Alt is AltGr on some keyboards.
    const bool altOnly = (event->modifiers() & Qt::AltModifier) && !control;
    // Keys without text, Alt combinations and Tab are left to the base class and never reach
    // typeCharacter.
    if (text.isEmpty() || altOnly || event->key() == Qt::Key_Tab ||
        event->key() == Qt::Key_Backtab) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    // Copy and select all change nothing, so the key's answer does not hold them back.
    if (event->matches(QKeySequence::Copy)) {
        // There is no return after copying: where Copy is Ctrl+C, the key still goes on as byte 3,
        // which onKeyPress gets and typeByte does not show.
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        updatePrimarySelection();
    }
    for (const char32_t character : text.toUcs4()) {  // a key may bring more than one
        typeCharacter(character);
    }
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text is typed, one character at a time, so onKeyPress decides on each just as
    // it does for keys.
    for (const char32_t character : event->commitString().toUcs4()) {
        typeCharacter(character);
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImCursorRectangle: {
            const QPoint middle = pointOf(caret_);
            // pointOf gives the middle of the cell, so half a cell is taken off both ways to put
            // the rectangle at its top left corner.
            return QRect(middle.x() - qRound(charWidth_ / 2), middle.y() - rowHeight_ / 2, 1,
                         rowHeight_);
        }
        case Qt::ImFont:
            return painter_.font();
        default:
            return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// A character the code page cannot hold is neither sent nor shown.
void TerminalView::typeCharacter(char32_t character) {
    const std::optional<std::uint8_t> byte = codepage::UnicodeToCp1252(character);
    // Without a handler the byte is inserted directly. With one, the handler runs before the edit,
    // and a false answer leaves the text as it was.
    if (byte && (!onKeyPress || onKeyPress(*byte))) {
        typeByte(*byte);
    }
}

void TerminalView::typeByte(std::uint8_t byte) {
    if (byte == Backspace) {
        // With no selection both ends equal the caret, so the range is the one character before
        // it; otherwise the selection goes and nothing more.
        edit(selectionStart() == selectionEnd() ? caret_ - 1 : selectionStart(), selectionEnd(),
             {});
    } else if (byte == Enter || Printable(byte)) {
        const char character = static_cast<char>(byte);
        // The view points at a local variable, so edit may use these bytes only during the call.
        // Enter goes in as CR, which TerminalText::replace takes as a line break.
        edit(selectionStart(), selectionEnd(), std::string_view(&character, 1));
    } else {
        return;  // other control characters are sent, never shown
    }
    ensureCaretVisible();
    flush();  // the user's own typing shows without waiting for the next frame
}

// --- mouse ------------------------------------------------------------------------------------

void TerminalView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // Shift keeps the old anchor, so a Shift+click stretches the selection to the clicked
    // position.
    moveCaret(positionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    selecting_ = true;
    viewport()->update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    // selecting_ is set only by a left press here, so a drag that follows a double click leaves
    // the selected word alone.
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const QPoint point = event->position().toPoint();
    QScrollBar* bar = verticalScrollBar();
    // Dragging past an edge scrolls by one for each move event. This comes before positionAt,
    // which counts rows from the scroll bar's value.
    if (point.y() < 0) {
        bar->setValue(bar->value() - 1);
    } else if (point.y() >= viewport()->height()) {
        bar->setValue(bar->value() + 1);
    }
    moveCaret(positionAt(point), true);
    viewport()->update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && selecting_) {
        selecting_ = false;
        // The primary selection is set once the drag ends, not on each move.
        updatePrimarySelection();
    }
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const int position = positionAt(event->position().toPoint());
    const int line = text_.lineOf(position);
    const std::string_view bytes = text_.line(line);
    int begin = position - text_.lineStart(line);
    int end = begin;
    // The word reaches to the nearest blank or line end on both sides, even across wrapped rows.
    // In "ab cd", position 4 gives begin 3 and end 5; position 2, just after "ab", still selects
    // "ab" because the left scan looks at the character before.
    while (begin > 0 && bytes[begin - 1] != ' ') {
        --begin;
    }
    while (end < static_cast<int>(bytes.size()) && bytes[end] != ' ') {
        ++end;
    }
    setSelection(text_.lineStart(line) + begin, text_.lineStart(line) + end);
    updatePrimarySelection();
}

void TerminalView::updatePrimarySelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // An empty selection leaves the primary selection's earlier text in place, so a simple click
    // does not wipe it.
    if (clipboard->supportsSelection() && selectionStart() != selectionEnd()) {
        clipboard->setText(selectedText(), QClipboard::Selection);
    }
}
