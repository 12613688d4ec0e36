/*
 * Shows styled text as wrapped rows of fixed-width cells and turns keys, input-method commits and
 * mouse gestures into edits and selections. An edit changes text_ first, then layout_ by way of
 * the TextChange, and then lowers dirtyRow_ to the topmost stale row; painting waits for
 * refreshTimer_ or a direct flush(). Until then the scroll bar's range still describes the older
 * layout, so code that needs the current range calls updateScrollBars() first. Positions are
 * offsets into the whole text, and placeOf, placeOfRow and positionAt convert between them, rows
 * and pixels. The selection spans anchor_ and caret_ in either order, and equal values mean a bare
 * caret.
 */
#include "TerminalView.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QtMath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "TerminalAccessible.h"
#include "TerminalScrollBar.h"
#include "port/Cp1252.h"

namespace {

constexpr int Margin = 2;          // pixels left of the text, like the rich edit's
constexpr int FrameInterval = 16;  // milliseconds between coalesced refreshes
// A stream scrolls the whole view on every refresh, and each one costs the X server a copy of
// it: after a few refreshes each close after the one before, they come at this pace until the
// changes pause.
constexpr int StreamInterval = 200;
// Has to exceed StreamInterval: refreshes held 200 ms apart must still count as close (200 < 400),
// or the slower pace would end the stream by itself.
constexpr int StreamGap = 2 * StreamInterval;  // a longer pause ends the stream
constexpr int StreamRefreshes = 3;
constexpr std::uint8_t Enter = 13;
constexpr std::uint8_t Backspace = 8;

// One byte becomes exactly one UTF-16 unit, so an offset into the bytes is also an index into the
// resulting string.
QString ToUnicode(std::string_view bytes) {
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) {
        *out++ =
            QChar(static_cast<char16_t>(port::Cp1252ToUnicode(static_cast<std::uint8_t>(byte))));
    }
    return text;
}

// Bytes from 128 up count as printable too; the unsigned type keeps them from comparing as
// negative.
bool Printable(std::uint8_t byte) {
    return byte >= 32 && byte != 127;
}

}  // namespace

TerminalView::TerminalView(QWidget* parent) : TerminalView(Capacity, parent) {}

// The font metrics must be set before relayout() runs at the end, because it divides by charWidth_
// and rowHeight_.
TerminalView::TerminalView(int lineCapacity, QWidget* parent)
    : QAbstractScrollArea(parent), text_(lineCapacity) {
    font_ = QFont(QStringLiteral("Courier New"));
    font_.setPixelSize(12);
    font_.setStyleHint(QFont::TypeWriter);
    font_.setFixedPitch(true);
    boldFont_ = font_;
    boldFont_.setBold(true);
    setFont(font_);
    const QFontMetricsF metrics(font_);
    // Measured over a long string: that is the advance the painted text really uses.
    charWidth_ = metrics.horizontalAdvance(QString(100, QLatin1Char('0'))) / 100;
    // Rows are whole pixels high, so scrolling by rows shifts the existing picture exactly.
    rowHeight_ = qCeil(metrics.height());
    ascent_ = qCeil(metrics.ascent());
    // The character at index b is the one for byte b, so the glyph list made from this string can
    // be indexed by byte. That holds only with exactly 256 glyphs, which is checked below.
    QString codePage(256, Qt::Uninitialized);
    for (int byte = 0; byte < 256; ++byte) {
        codePage[byte] =
            QChar(static_cast<char16_t>(port::Cp1252ToUnicode(static_cast<std::uint8_t>(byte))));
    }
    for (const bool bold : {false, true}) {
        Face& face = faces_[bold];
        face.raw = QRawFont::fromFont(bold ? boldFont_ : font_);
        const QList<quint32> glyphs = face.raw.glyphIndexesForString(codePage);
        if (!face.raw.isValid() || glyphs.size() != 256) {
            continue;  // every piece takes the shaping path
        }
        std::copy(glyphs.begin(), glyphs.end(), face.glyphs.begin());
        // Only the spaces can be blank; asking for every glyph's outline would slow the start.
        for (const std::uint8_t space : {0x20, 0xA0}) {
            face.blank[space] =
                glyphs[space] != 0 && face.raw.boundingRect(glyphs[space]).isEmpty();
        }
    }

    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);      // composed characters (dead keys) arrive this way
    // Must come before the calls to verticalScrollBar(), which returns the bar installed at that
    // moment. The scroll area takes ownership of it.
    setVerticalScrollBar(new TerminalScrollBar);  // repaints only where its handle moves
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(1);

    refreshTimer_.setSingleShot(true);
    refreshInterval_ = FrameInterval;
    connect(&refreshTimer_, &QTimer::timeout, this, &TerminalView::flush);
    // relayout() skips its reset when the column count is unchanged, so the layout has to be built
    // once here, even if 80 turns out to be the right width.
    layout_.reset(text_, 80);
    relayout();
    TerminalAccessible::Install();  // screen readers read the text through it
}

TerminalView::~TerminalView() = default;

// --- the door -------------------------------------------------------------------------------

void TerminalView::SetSelBold(bool bold) {
    // Affects only text inserted later through edit() or AddLine(); text already selected keeps
    // its style. The colour works the same way.
    insertStyle_.bold = bold;
}

void TerminalView::SetSelColour(exchange::Rgb colour) {
    insertStyle_.colour = colour;
}

int TerminalView::TextLength() const {
    return text_.length();
}

void TerminalView::SetSelStart(int position) {
    // Called before and after the move so that the old and the new place are both repainted.
    // dirtyRow_ keeps the smaller row: going from row 10 to 50 or from 50 to 10 leaves 10, and the
    // repaint covers the screen from there down.
    selectionChanged();
    moveCaret(position, false);
    selectionChanged();
}

void TerminalView::SetSelText(std::string_view text) {
    edit(selectionStart(), selectionEnd(), text);
}

void TerminalView::AddLine(std::string_view text) {
    // Must be read before the insertion changes the length. Only a bare caret at the end moves
    // along with the new line; a selection or a caret elsewhere keeps its offsets.
    const bool caretAtEnd = caret_ == anchor_ && caret_ == text_.length();
    TextChange change;
    if (!text_.addLine(text, insertStyle_, &change)) {
        // Thrown before the layout or caret is touched. edit() meets a refused change by returning
        // quietly instead.
        throw std::runtime_error("RichEdit line insertion error");
    }
    applyChange(change);
    if (caretAtEnd) {
        caret_ = anchor_ = text_.length();
    }
}

// The insert style survives a clear. The text is emptied before layout_.reset(), which works from
// it.
void TerminalView::Clear() {
    text_.clear();
    caret_ = anchor_ = 0;
    preferredColumn_ = -1;
    layout_.reset(text_, layout_.columns());
    verticalScrollBar()->setValue(0);
    changed(0);
}

void TerminalView::Repaint() {
    // Painting what changed paints everything waiting too, scrolled-in rows included.
    const QRect dirty = flush();
    // flush() has only scheduled a paint; repaint() carries it out before returning, without
    // waiting for the event loop. The rectangle is empty when the stale rows lie below the screen
    // or nothing changed.
    if (!dirty.isEmpty()) {
        viewport()->repaint(dirty);
    }
}

void TerminalView::SetFocus() {
    setFocus(Qt::OtherFocusReason);
}

// --- read-back --------------------------------------------------------------------------------

QString TerminalView::plainText() const {
    return plainText(0, text_.length());
}

QString TerminalView::plainText(int from, int to) const {
    return ToUnicode(text_.plainText(from, to));
}

std::pair<int, int> TerminalView::lineBounds(int position) const {
    const int line = text_.lineOf(std::clamp(position, 0, text_.length()));
    return {text_.lineStart(line), text_.lineStart(line) + text_.lineLength(line)};
}

QString TerminalView::selectedText() const {
    return ToUnicode(text_.plainText(selectionStart(), selectionEnd()));
}

void TerminalView::setSelection(int anchor, int caret) {
    // Set before the caret, as moveCaret() with keepAnchor leaves it alone. The anchor may lie
    // after the caret, which is how a backward selection is kept.
    anchor_ = std::clamp(anchor, 0, text_.length());
    moveCaret(caret, true);
    viewport()->update();
}

void TerminalView::selectAll() {
    setSelection(0, text_.length());
}

void TerminalView::copy() const {
    // An empty selection leaves the clipboard's contents as they are.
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
    // Asks the layout rather than the bar's maximum, which lags until the next refresh. With 100
    // rows and 20 visible, the end is reached at top row 80.
    return firstVisibleRow() >= std::max(0, layout_.rowCount() - visibleRows());
}

QPoint TerminalView::pointOf(int position) const {
    const RowPlace place = placeOf(position);
    // Aims at the middle of the character's cell. For a position scrolled off the screen, y falls
    // outside the viewport.
    const qreal x = columnX(position - place.start) + charWidth_ / 2;
    const int y = (place.row - firstVisibleRow()) * rowHeight_ + rowHeight_ / 2;
    return {qFloor(x), y};
}

int TerminalView::positionAt(QPoint point) const {
    // Integer division rounds toward zero, so y = -5 with 15-pixel rows would give the top row;
    // the extra 1 makes it the row above. The clamp keeps drags beyond the text on the first or
    // last row.
    const int row = std::clamp(firstVisibleRow() + point.y() / rowHeight_ - (point.y() < 0 ? 1 : 0),
                               0, layout_.rowCount() - 1);
    const RowPlace place = placeOfRow(row);
    // Rounds to the nearest cell edge, so a click on the right half of a character puts the caret
    // after it.
    const int column = qRound((point.x() - Margin) / charWidth_);
    // Past the end of a wrapped row the caret stays on that row, before its last character.
    const int lastColumn =
        place.last ? place.end - place.start : std::max(0, place.end - place.start - 1);
    return place.start + std::clamp(column, 0, lastColumn);
}

// --- editing and refresh ------------------------------------------------------------------------

void TerminalView::edit(int from, int to, std::string_view text) {
    // Callers rely on this clamp: Backspace at the start passes -1 and Delete at the end passes
    // length + 1, and both shrink to an empty range.
    from = std::clamp(from, 0, text_.length());
    to = std::clamp(to, 0, text_.length());
    // Length of what stays, used below to find how much was really stored. Replacing 2 to 5 in a
    // text of 10 leaves 7; if the new length is 11, then 4 were inserted and the caret goes to 2 +
    // 4 = 6.
    const int lengthLeft = text_.length() - std::abs(to - from);
    TextChange change;
    if (!text_.replace(from, to, text, insertStyle_, &change)) {
        return;
    }
    applyChange(change);
    caret_ = anchor_ = std::min(from, to) + (text_.length() - lengthLeft);
    preferredColumn_ = -1;
}

void TerminalView::applyChange(const TextChange& change) {
    layout_.apply(text_, change);
    // Asked after apply(), so the row comes from the updated totals. Rows below the changed line
    // may have shifted, which is why one topmost row is enough to describe the damage.
    changed(layout_.firstRow(change.first));
}

void TerminalView::changed(int fromRow) {
    dirtyRow_ = std::min(dirtyRow_, fromRow);
    // A running timer is not restarted, so a steady flow of changes cannot keep putting the
    // refresh off.
    if (!refreshTimer_.isActive()) {
        refreshTimer_.start(refreshDelay());
    }
}

int TerminalView::refreshDelay() const {
    if (streamRefreshes_ < StreamRefreshes) {
        return refreshInterval_;
    }
    const qint64 since = lastRefresh_.elapsed();
    // In a stream, a change 50 ms after the last refresh waits 150 ms more. After 500 ms the
    // difference is negative and the ordinary short interval applies.
    return static_cast<int>(std::max<qint64>(refreshInterval_, StreamInterval - since));
}

void TerminalView::selectionChanged() {
    changed(rowOf(selectionStart()));
}

QRect TerminalView::flush() {
    refreshTimer_.stop();
    // Must be read before lastRefresh_ restarts below. The count goes back to 0 after a long pause
    // and otherwise climbs to StreamRefreshes and stays there, which switches refreshDelay() to
    // the slow pace.
    const bool close = lastRefresh_.isValid() && lastRefresh_.elapsed() < StreamGap;
    streamRefreshes_ = close ? std::min(streamRefreshes_ + 1, StreamRefreshes) : 0;
    lastRefresh_.start();
    updateScrollBars();  // scrolling moves what is on the screen and paints what it uncovers
    // Computed after the scroll bars are updated, since following the end moves the top row. If
    // 100 rows grow to 103 with 20 visible, the top goes from 80 to 83 and dirty row 100 is 17
    // rows down.
    const int fromTop = dirtyRow_ - firstVisibleRow();
    dirtyRow_ = std::numeric_limits<int>::max();
    // visibleRows() counts whole rows only, so the row at that index may still show in part at the
    // bottom; hence > and not >=. The maximum int that marks "nothing dirty" also ends here.
    if (fromTop > visibleRows()) {
        return {};
    }
    const int y = std::max(0, fromTop) * rowHeight_;
    const QRect dirty(0, y, viewport()->width(), viewport()->height() - y);
    viewport()->update(dirty);
    return dirty;
}

void TerminalView::updateScrollBars() {
    QScrollBar* bar = verticalScrollBar();
    // Follow the end only when the user sees it; someone reading further up stays there.
    const bool follow = bar->value() >= bar->maximum();
    bar->setPageStep(visibleRows());
    // The maximum is the last useful top row: 100 rows with 20 visible give 80, and a text that
    // fits gives 0. This changes maximum(), so follow has to be decided earlier.
    bar->setRange(0, std::max(0, layout_.rowCount() - visibleRows()));
    if (follow) {
        bar->setValue(bar->maximum());
    }
    horizontalScrollBar()->setRange(0, 0);  // wrapped rows never need it
}

void TerminalView::relayout() {
    // Rounds down so that a row never needs a cell that fits only in part. At least one column is
    // kept, however narrow the viewport.
    const int columns =
        std::max(1, static_cast<int>((viewport()->width() - 2 * Margin) / charWidth_));
    if (columns != layout_.columns()) {
        QScrollBar* bar = verticalScrollBar();
        const bool atEnd = bar->value() >= bar->maximum();
        // Row numbers lose their meaning when the width changes, so the top row is remembered as a
        // line and an offset into it, taken from the old layout. A top row 3 rows into a line that
        // now has only 2 rows lands on its last one: min(3, 1) = 1.
        const int topLine = layout_.lineAtRow(bar->value());
        const int rowsIntoLine = bar->value() - layout_.firstRow(topLine);
        layout_.reset(text_, columns);
        // The range comes before the value, because setValue() clamps to the current range.
        bar->setRange(0, std::max(0, layout_.rowCount() - visibleRows()));
        bar->setValue(atEnd ? bar->maximum()
                            : layout_.firstRow(topLine) +
                                  std::min(rowsIntoLine, layout_.rows(topLine) - 1));
    }
    updateScrollBars();
}

int TerminalView::visibleRows() const {
    // Counts whole rows; the minimum of 1 keeps paging and the range arithmetic working in a
    // viewport lower than one row.
    return std::max(1, viewport()->height() / rowHeight_);
}

TerminalView::RowPlace TerminalView::placeOfRow(int row) const {
    row = std::clamp(row, 0, layout_.rowCount() - 1);
    const int line = layout_.lineAtRow(row);
    return placeIn(line, row - layout_.firstRow(line));
}

TerminalView::RowPlace TerminalView::placeOf(int position) const {
    position = std::clamp(position, 0, text_.length());
    const int line = text_.lineOf(position);
    return placeIn(line, layout_.rowOfColumn(text_, line, position - text_.lineStart(line)));
}

TerminalView::RowPlace TerminalView::placeIn(int line, int rowInLine) const {
    // rowStart() and RowEnd() speak in columns of the line, while the result holds offsets into
    // the whole text. For a line starting at 100 with 95 characters, a row from column 80 to 95
    // becomes 180 to 195, with last true as it reaches the line's end.
    const int start = layout_.rowStart(text_, line, rowInLine);
    const int end = TerminalLayout::RowEnd(text_.line(line), start, layout_.columns());
    const int lineStart = text_.lineStart(line);
    return {line, layout_.firstRow(line) + rowInLine, lineStart + start, lineStart + end,
            end >= text_.lineLength(line)};
}

void TerminalView::moveCaret(int position, bool keepAnchor) {
    // Neither scrolls nor repaints; callers do that. Clamping here lets navigate() step one past
    // either end of the text.
    caret_ = std::clamp(position, 0, text_.length());
    if (!keepAnchor) {
        anchor_ = caret_;
    }
    preferredColumn_ = -1;
}

void TerminalView::ensureCaretVisible() {
    ensureVisible(caret_);
}

void TerminalView::ensureVisible(int position) {
    // The range may be older than the text, and setValue() would then stop at the old maximum,
    // short of a row just added.
    updateScrollBars();
    QScrollBar* bar = verticalScrollBar();
    const int row = rowOf(position);
    if (row < bar->value()) {
        bar->setValue(row);
    } else if (row >= bar->value() + visibleRows()) {
        // Scrolls just far enough: for row 50 with 20 visible the top becomes 31, and 50 is the
        // last whole row.
        bar->setValue(row - visibleRows() + 1);
    }
}

// --- keyboard ---------------------------------------------------------------------------------

bool TerminalView::navigate(QKeyEvent* event) {
    using Key = QKeySequence::StandardKey;
    // Each pair shares one direction; the move half identifies it in the branches below, whichever
    // half the key matched.
    struct Move {
        Key move;
        Key select;
    };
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
    if (index == static_cast<int>(std::size(Moves))) {
        // Nothing has changed yet, so keyPressEvent() can go on to treat the key as typing.
        return false;
    }
    const Key move = Moves[index].move;
    // Left or Right without Shift first drops a selection to its edge instead of stepping: with 5
    // to 9 selected, Right goes to 9 and Left to 5.
    const bool collapse = !select && anchor_ != caret_;
    int target = caret_;
    int keepColumn = -1;
    if (move == QKeySequence::MoveToNextChar) {
        target = collapse ? selectionEnd() : caret_ + 1;
    } else if (move == QKeySequence::MoveToPreviousChar) {
        target = collapse ? selectionStart() : caret_ - 1;
    } else if (move == QKeySequence::MoveToStartOfLine) {
        // Start and end of line mean the whole text line, not the wrapped row the caret is on.
        target = text_.lineStart(text_.lineOf(caret_));
    } else if (move == QKeySequence::MoveToEndOfLine) {
        const int line = text_.lineOf(caret_);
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
        // Keeps the column through shorter rows: moving down from column 30 over a 5-character
        // line stops at 5, and the next long row is entered at 30 again.
        keepColumn = preferredColumn_ >= 0 ? preferredColumn_ : caret_ - from.start;
        const int row = from.row + step;
        if (row < 0) {
            target = 0;
        } else if (row >= layout_.rowCount()) {
            target = text_.length();
        } else {
            const RowPlace to = placeOfRow(row);
            // Same rule as in positionAt(): the offset after a wrapped row's last character is
            // where the next row starts, so the caret stops one before it.
            const int lastColumn = to.last ? to.end - to.start : std::max(0, to.end - to.start - 1);
            target = to.start + std::min(keepColumn, lastColumn);
        }
    }
    moveCaret(target, select);
    // Must follow moveCaret(), which resets it. Moves other than by row or page leave it at -1, so
    // the next vertical move takes a fresh column.
    preferredColumn_ = keepColumn;
    ensureCaretVisible();
    viewport()->update();
    return true;
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    if (navigate(event)) {
        return;
    }
    // The keypad modifier is let through so that the keypad's Delete works too. This branch edits
    // directly and does not ask onKeyPress.
    if (event->key() == Qt::Key_Delete && !(event->modifiers() & ~Qt::KeypadModifier)) {
        edit(selectionStart(), selectionStart() == selectionEnd() ? caret_ + 1 : selectionEnd(),
             {});
        ensureCaretVisible();
        flush();
        return;
    }
    QString text = event->text();
    const bool control = event->modifiers() & Qt::ControlModifier;
    // The letter keys are consecutive, so Ctrl+C gives 2 + 1 = 3. Ctrl+H and Ctrl+M give 8 and 13,
    // the same bytes as Backspace and Enter, and therefore edit like them.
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
    if (text.isEmpty() || altOnly || event->key() == Qt::Key_Tab ||
        event->key() == Qt::Key_Backtab) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    // Copy and select all change nothing, so the key's answer does not hold them back.
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        updatePrimarySelection();
    }
    // Also reached after a copy or select all, so the control byte is still offered to onKeyPress.
    for (const char32_t character : text.toUcs4()) {  // a key may bring more than one
        typeCharacter(character);
    }
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text is typed; the composition in progress is not drawn.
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
            return QRect(middle.x() - qRound(charWidth_ / 2), middle.y() - rowHeight_ / 2, 1,
                         rowHeight_);
        }
        case Qt::ImFont:
            return font_;
        default:
            return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// A character the code page cannot hold is neither sent nor shown.
void TerminalView::typeCharacter(char32_t character) {
    const std::optional<std::uint8_t> byte = port::UnicodeToCp1252(character);
    // Without a handler the byte is edited in directly. The handler runs first, and typeByte()
    // reads the caret afterwards, so a handler that moves it is respected.
    if (byte && (!onKeyPress || onKeyPress(*byte))) {
        typeByte(*byte);
    }
}

void TerminalView::typeByte(std::uint8_t byte) {
    if (byte == Backspace) {
        // A bare caret removes the character before it; a selection is removed whole.
        edit(selectionStart() == selectionEnd() ? caret_ - 1 : selectionStart(), selectionEnd(),
             {});
    } else if (byte == Enter || Printable(byte)) {
        const char character = static_cast<char>(byte);
        edit(selectionStart(), selectionEnd(), std::string_view(&character, 1));
    } else {
        return;  // other control characters are sent, never shown
    }
    // Scrolls before the flush, so that the flush works out the stale area from the final top row.
    ensureCaretVisible();
    flush();  // the user's own typing shows without waiting for the next frame
}

// --- mouse ------------------------------------------------------------------------------------

void TerminalView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    moveCaret(positionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    selecting_ = true;
    viewport()->update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const QPoint point = event->position().toPoint();
    QScrollBar* bar = verticalScrollBar();
    // Dragging beyond the top or bottom scrolls one row per mouse move. It comes before
    // positionAt(), which depends on the scroll position.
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
        // Published once when the drag ends, not on each move.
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
    // Only blanks separate words, so punctuation is selected along with them. In "get lamp",
    // position 5 widens to 4 and 8. Position 3, the blank itself, widens backwards only and
    // selects "get".
    int begin = position - text_.lineStart(line);
    int end = begin;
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
    // Platforms without a primary selection skip this, and an empty selection does not replace
    // what was published before.
    if (clipboard->supportsSelection() && selectionStart() != selectionEnd()) {
        clipboard->setText(selectedText(), QClipboard::Selection);
    }
}

// --- painting ---------------------------------------------------------------------------------

void TerminalView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The caret is painted only while the view has focus, so gaining or losing focus needs a
    // repaint.
    viewport()->update();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TerminalView::scrollContentsBy(int, int dy) {
    // A short scroll reuses the pixels already drawn and repaints just the uncovered strip; from a
    // full page on there is nothing to reuse. The horizontal delta is ignored because that bar's
    // range is always 0 to 0.
    if (std::abs(dy) < visibleRows()) {
        viewport()->scroll(0, dy * rowHeight_);
    } else {
        viewport()->update();
    }
}

void TerminalView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

qreal TerminalView::columnX(int column) const {
    // Kept fractional, so rounding does not add up along a row.
    return Margin + column * charWidth_;
}

void TerminalView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const int top = firstVisibleRow();
    const int fromRow = top + event->rect().top() / rowHeight_;
    // Exclusive bound: with 15-pixel rows, an area from y 30 to 59 covers rows top + 2 and top +
    // 3, so the loop ends at top + 4.
    const int toRow = std::min(layout_.rowCount(), top + event->rect().bottom() / rowHeight_ + 1);
    for (int row = fromRow; row < toRow; ++row) {
        drawRow(painter, placeOfRow(row), (row - top) * rowHeight_);
    }
    if (hasFocus()) {
        const RowPlace place = placeOf(caret_);
        // A blank hanging past the edge can put the caret's column outside the viewport; it is
        // held at the last visible pixel.
        const int x = qRound(
            std::min(columnX(caret_ - place.start), static_cast<qreal>(viewport()->width() - 1)));
        const int width = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
        painter.fillRect(x, (place.row - top) * rowHeight_, std::max(1, width), rowHeight_,
                         Qt::black);
    }
}

// One cell per character; a piece with a character its face has no glyph for is shaped, so
// that the font fallback can find one.
void TerminalView::drawPiece(QPainter& painter, QPointF at, bool bold,
                             std::string_view bytes) const {
    const Face& face = faces_[bold];
    runGlyphs_.clear();
    runPositions_.clear();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (face.glyphs[byte] == 0) {
            // Nothing of the piece has been drawn at this point, since the glyph run is painted
            // only after the loop, so drawing the whole text here doubles nothing.
            painter.drawText(at, ToUnicode(bytes));
            return;
        }
        if (!face.blank[byte]) {
            runGlyphs_.append(face.glyphs[byte]);
            // The position comes from i, not from the number of glyphs so far, so skipped blanks
            // still take up their cells: in "a b" the b sits at two widths.
            runPositions_.append(QPointF(static_cast<qreal>(i) * charWidth_, 0));
        }
    }
    if (runGlyphs_.isEmpty()) {
        return;
    }
    run_.setRawFont(face.raw);
    run_.setGlyphIndexes(runGlyphs_);
    run_.setPositions(runPositions_);
    painter.drawGlyphRun(at, run_);
}

void TerminalView::drawRow(QPainter& painter, const RowPlace& place, int y) const {
    const int line = place.line;
    const int lineStart = text_.lineStart(line);
    const std::string_view bytes = text_.line(line);
    const auto runs = text_.runs(line);
    // Relative to the line, these can be negative or past its end when the selection covers
    // several lines; the clamps below cut them to each run.
    const int selectFrom = selectionStart() - lineStart;
    const int selectTo = selectionEnd() - lineStart;
    const int rowFrom = place.start - lineStart;
    const int rowTo = place.end - lineStart;
    const QPalette& colours = palette();

    // Runs of a long line are many: start at the one holding the row's first character.
    const auto first = std::upper_bound(
        runs.begin(), runs.end(), static_cast<std::uint32_t>(rowFrom),
        [](std::uint32_t column, const StyleRun& run) { return column < run.start; });
    // upper_bound finds the first run starting after the row does, so the one before it covers the
    // row's start. With runs at 0, 10 and 40 and a row from column 20, it finds index 2 and the
    // loop starts at 1.
    for (std::size_t i = std::max<std::ptrdiff_t>(0, first - runs.begin() - 1);
         i < runs.size() && static_cast<int>(runs[i].start) < rowTo; ++i) {
        const int runFrom = std::max(rowFrom, static_cast<int>(runs[i].start));
        const int runTo = std::min(rowTo, i + 1 < runs.size() ? static_cast<int>(runs[i + 1].start)
                                                              : static_cast<int>(bytes.size()));
        if (runFrom >= runTo) {
            continue;
        }
        const TextStyle style = StyleRun::Unpack(runs[i].style);
        painter.setFont(style.bold ? boldFont_ : font_);
        // Up to three pieces: before, inside and after the selection.
        const int cuts[] = {runFrom, std::clamp(selectFrom, runFrom, runTo),
                            std::clamp(selectTo, runFrom, runTo), runTo};
        // A run of 0 to 10 with 4 to 7 selected has cuts 0, 4, 7, 10. A selection further right
        // gives 0, 10, 10, 10, which leaves only the first, unselected piece.
        for (int piece = 0; piece < 3; ++piece) {
            const int from = cuts[piece];
            const int to = cuts[piece + 1];
            if (from >= to) {
                continue;
            }
            const qreal x = columnX(from - rowFrom);
            const bool selected = piece == 1;
            if (selected) {
                // The background goes down before the characters, which are then drawn over it.
                painter.fillRect(QRectF(x, y, (to - from) * charWidth_, rowHeight_),
                                 colours.color(QPalette::Highlight));
                painter.setPen(colours.color(QPalette::HighlightedText));
            } else {
                painter.setPen(QColor(style.colour.r, style.colour.g, style.colour.b));
            }
            // Both text and glyph runs are placed by their baseline, so the ascent is added to the
            // row's top.
            drawPiece(painter, QPointF(x, y + ascent_), style.bold, bytes.substr(from, to - from));
        }
    }
    // A selected line break shows as a selected blank after the line.
    const int lineEnd = static_cast<int>(bytes.size());
    // Strictly less: on a 10-character line a selection ending at 10 stops before the break, and
    // one ending at 11 includes it. Only the line's last row can show it.
    if (place.last && selectFrom <= lineEnd && lineEnd < selectTo) {
        painter.fillRect(QRectF(columnX(rowTo - rowFrom), y, charWidth_, rowHeight_),
                         colours.color(QPalette::Highlight));
    }
}
