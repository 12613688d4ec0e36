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
    : QAbstractScrollArea(parent),
      text_(lineCapacity),
      charWidth_(painter_.charWidth()),
      rowHeight_(painter_.rowHeight()) {
    setFont(painter_.font());
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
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
    const QRect dirty = flush();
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
    if (!refreshTimer_.isActive()) {
        refreshTimer_.start(static_cast<int>(pacer_.delay(clock_.elapsed())));
    }
}

void TerminalView::selectionChanged() {
    changed(rowOf(selectionStart()));
}

QRect TerminalView::flush() {
    refreshTimer_.stop();
    pacer_.painted(clock_.elapsed());
    updateScrollBars();  // scrolling moves what is on the screen and paints what it uncovers
    const int fromTop = dirtyRow_ - firstVisibleRow();
    dirtyRow_ = std::numeric_limits<int>::max();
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

void TerminalView::scrollContentsBy(int, int dy) {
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

void TerminalView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const int top = firstVisibleRow();
    const int fromRow = top + event->rect().top() / rowHeight_;
    const int toRow = std::min(layout_.rowCount(), top + event->rect().bottom() / rowHeight_ + 1);
    const QPalette& colours = palette();
    for (int row = fromRow; row < toRow; ++row) {
        const RowPlace place = placeOfRow(row);
        const int lineStart = text_.lineStart(place.line);
        painter_.drawRow(painter, text_,
                         {place.line, place.start - lineStart, place.end - lineStart, place.last},
                         (row - top) * rowHeight_, selectionStart() - lineStart,
                         selectionEnd() - lineStart, colours);
    }
    if (hasFocus()) {
        const RowPlace place = placeOf(caret_);
        const int x = qRound(
            std::min(columnX(caret_ - place.start), static_cast<qreal>(viewport()->width() - 1)));
        const int width = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
        painter.fillRect(x, (place.row - top) * rowHeight_, std::max(1, width), rowHeight_,
                         Qt::black);
    }
}
