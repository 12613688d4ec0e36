#include "terminal/TerminalView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QtMath>
#include <limits>
#include <stdexcept>

#include "TerminalAccessible.h"
#include "TerminalScrollBar.h"

TerminalView::TerminalView(QWidget* parent) : TerminalView(Capacity, parent) {}

TerminalView::TerminalView(int lineCapacity, QWidget* parent)
    : TerminalView(lineCapacity, TerminalText::CharCapacity, parent) {}

TerminalView::TerminalView(int lineCapacity, int charCapacity, QWidget* parent)
    : QAbstractScrollArea(parent),
      text_(lineCapacity, charCapacity),
      charWidth_(painter_.charWidth()),
      rowHeight_(painter_.rowHeight()) {
    setFont(painter_.font());
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel comes from paintEvent()
    viewport()->setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);      // composed characters (dead keys) arrive this way
    setVerticalScrollBar(new TerminalScrollBar);  // repaints only where its handle moves
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(1);

    refreshTimer_.setSingleShot(true);
    refreshTimer_.setTimerType(Qt::PreciseTimer);  // a coarse timer's slack would stretch frames
    clock_.start();
    connect(&refreshTimer_, &QTimer::timeout, this, &TerminalView::flush);
    layout_.reset(text_, 80);
    relayout();
    TerminalAccessible::Install();  // screen readers read the text through it
}

TerminalView::~TerminalView() = default;

// --- the door -------------------------------------------------------------------------------

void TerminalView::SetSelBold(bool bold) {
    insertStyle_.bold = bold;
}

void TerminalView::SetSelColour(exchange::Rgb colour) {
    insertStyle_.colour = colour;
}

int TerminalView::TextLength() const {
    return text_.length();
}

void TerminalView::SetSelStart(int position) {
    selectionChanged();
    moveCaret(position, false);
    selectionChanged();
}

void TerminalView::SetSelText(std::string_view text) {
    edit(selectionStart(), selectionEnd(), text);
}

void TerminalView::AddLine(std::string_view text) {
    const bool caretAtEnd = caret_ == anchor_ && caret_ == text_.length();
    TextChange change;
    if (!text_.addLine(text, insertStyle_, &change)) {
        throw std::runtime_error("RichEdit line insertion error");
    }
    applyChange(change);
    if (caretAtEnd) {
        caret_ = anchor_ = text_.length();
    }
}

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
    const QRegion dirty = flush();
    if (!dirty.isEmpty()) {
        viewport()->repaint(dirty);
    }
}

void TerminalView::SetFocus() {
    setFocus(Qt::OtherFocusReason);
}

// --- editing and refresh ------------------------------------------------------------------------

void TerminalView::edit(int from, int to, std::string_view text) {
    from = std::clamp(from, 0, text_.length());
    to = std::clamp(to, 0, text_.length());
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
    changed(layout_.firstRow(change.first));
}

void TerminalView::changed(int fromRow) {
    dirtyRow_ = std::min(dirtyRow_, fromRow);
    rows_.dropFrom(fromRow);
    if (!refreshTimer_.isActive()) {
        refreshTimer_.start(static_cast<int>(pacer_.delay(clock_.elapsed())));
    }
}

void TerminalView::selectionChanged() {
    changed(rowOf(selectionStart()));
}

QRegion TerminalView::flush() {
    refreshTimer_.stop();
    pacer_.painted(clock_.elapsed());
    updateScrollBars();  // scrolling asks for the rows that change
    const int fromTop = dirtyRow_ - firstVisibleRow();
    dirtyRow_ = std::numeric_limits<int>::max();
    if (fromTop > visibleRows()) {
        return {};
    }
    QRegion dirty = rowsToPaint(std::max(0, fromTop));
    viewport()->update(dirty);
    return dirty;
}

// Of each screen row from this one down, the part that shows anything but the background now or
// will after painting: the rest of the row looks the same either way, and what is not painted
// is neither copied into the backing store nor sent to the window.
QRegion TerminalView::rowsToPaint(int fromScreenRow) const {
    QRegion region;
    const int top = firstVisibleRow();
    for (int i = fromScreenRow; i * rowHeight_ < viewport()->height(); ++i) {
        const int width = std::max(shownWidth(i), inkWidth(top + i));
        if (width > 0) {
            region += QRect(0, i * rowHeight_, width, rowHeight_);
        }
    }
    return region;
}

int TerminalView::shownWidth(int screenRow) const {
    return static_cast<std::size_t>(screenRow) < shown_.size() ? shown_[screenRow]
                                                               : viewport()->width();
}

int TerminalView::inkWidth(int row) const {
    if (row >= layout_.rowCount()) {
        return 0;
    }
    const RowPlace place = placeOfRow(row);
    // One cell more: a selected line break, the caret, a glyph reaching beyond its cell.
    return std::min(viewport()->width(), qCeil(columnX(place.end - place.start + 1)) + 1);
}

void TerminalView::updateScrollBars() {
    QScrollBar* bar = verticalScrollBar();
    // Follow the end only when the user sees it; someone reading further up stays there.
    const bool follow = bar->value() >= bar->maximum();
    bar->setPageStep(visibleRows());
    bar->setRange(0, std::max(0, layout_.rowCount() - visibleRows()));
    if (follow) {
        bar->setValue(bar->maximum());
    }
    horizontalScrollBar()->setRange(0, 0);  // wrapped rows never need it
}

void TerminalView::relayout() {
    const int columns = std::max(
        1, static_cast<int>((viewport()->width() - 2 * TerminalPainter::Margin) / charWidth_));
    if (columns != layout_.columns()) {
        QScrollBar* bar = verticalScrollBar();
        const bool atEnd = bar->value() >= bar->maximum();
        const int topLine = layout_.lineAtRow(bar->value());
        const int rowsIntoLine = bar->value() - layout_.firstRow(topLine);
        layout_.reset(text_, columns);
        bar->setRange(0, std::max(0, layout_.rowCount() - visibleRows()));
        bar->setValue(atEnd ? bar->maximum()
                            : layout_.firstRow(topLine) +
                                  std::min(rowsIntoLine, layout_.rows(topLine) - 1));
    }
    updateScrollBars();
}

int TerminalView::visibleRows() const {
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
    const int start = layout_.rowStart(text_, line, rowInLine);
    const int end = TerminalLayout::RowEnd(text_.line(line), start, layout_.columns());
    const int lineStart = text_.lineStart(line);
    return {line, layout_.firstRow(line) + rowInLine, lineStart + start, lineStart + end,
            end >= text_.lineLength(line)};
}

void TerminalView::moveCaret(int position, bool keepAnchor) {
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
    updateScrollBars();
    QScrollBar* bar = verticalScrollBar();
    const int row = rowOf(position);
    if (row < bar->value()) {
        bar->setValue(row);
    } else if (row >= bar->value() + visibleRows()) {
        bar->setValue(row - visibleRows() + 1);
    }
}

// --- painting ---------------------------------------------------------------------------------

void TerminalView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// The rows still on the screen come out of the row cache, so scrolling is one copy of the pane
// into the backing store and one to the screen; moving the pixels where they are would cost the
// window system two.
void TerminalView::scrollContentsBy(int, int) {
    viewport()->update(rowsToPaint(0));
}

void TerminalView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    shown_.clear();  // whatever the window shows there now
    relayout();
}

void TerminalView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QPalette& colours = palette();
    const int width = viewport()->width();
    rows_.fit(width, rowHeight_, visibleRows(), devicePixelRatio());
    rows_.useColours(colours.color(QPalette::Base), colours.color(QPalette::Highlight),
                     colours.color(QPalette::HighlightedText));
    // The selection changes in many places; the rows it left or entered are drawn anew.
    const std::pair<int, int> selection{selectionStart(), selectionEnd()};
    if (selection != renderedSelection_) {
        const auto [was, wasEnd] = renderedSelection_;
        if (was != wasEnd || selection.first != selection.second) {
            rows_.drop(rowOf(std::min(was, selection.first)),
                       rowOf(std::max(wasEnd, selection.second)));
        }
        renderedSelection_ = selection;
    }
    const int top = firstVisibleRow();
    const int fromRow = top + event->rect().top() / rowHeight_;
    const int toRow = std::min(layout_.rowCount(), top + event->rect().bottom() / rowHeight_ + 1);
    QPainter render;  // on the row cache, only when a row is not there yet
    for (int row = fromRow; row < toRow; ++row) {
        if (!rows_.holds(row)) {
            if (!render.isActive()) {
                render.begin(&rows_.image());
            }
            const QRect slot = rows_.slot(row);
            render.setClipRect(slot);
            render.fillRect(slot, colours.color(QPalette::Base));
            const RowPlace place = placeOfRow(row);
            const int lineStart = text_.lineStart(place.line);
            painter_.drawRow(
                render, &rows_.image(), text_,
                {place.line, place.start - lineStart, place.end - lineStart, place.last}, slot.y(),
                selectionStart() - lineStart, selectionEnd() - lineStart, colours);
            rows_.stored(row);
        }
        painter.drawImage(QRectF(0, (row - top) * rowHeight_, width, rowHeight_), rows_.image(),
                          rows_.source(row));
    }
    if (render.isActive()) {
        render.end();
    }
    const int below = std::max(fromRow, toRow) - top;  // rows of the event rect without text
    if (below * rowHeight_ <= event->rect().bottom()) {
        painter.fillRect(QRect(0, below * rowHeight_, width, viewport()->height()),
                         colours.color(QPalette::Base));
    }
    // What each painted row now shows beyond the background; a row painted only in part may
    // still show some of what it showed before.
    shown_.resize(static_cast<std::size_t>(visibleRows()) + 1, width);
    for (int i = fromRow - top;
         i <= event->rect().bottom() / rowHeight_ && static_cast<std::size_t>(i) < shown_.size();
         ++i) {
        const int ink = inkWidth(top + i);
        const bool whole =
            (QRegion(0, i * rowHeight_, shown_[i], rowHeight_) - event->region()).isEmpty();
        shown_[i] = whole ? ink : std::max(shown_[i], ink);
    }
    if (hasFocus()) {
        const RowPlace place = placeOf(caret_);
        const int x = qRound(
            std::min(columnX(caret_ - place.start), static_cast<qreal>(viewport()->width() - 1)));
        const int caretWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
        painter.fillRect(x, (place.row - top) * rowHeight_, std::max(1, caretWidth), rowHeight_,
                         Qt::black);
    }
}
