/*
 * Turns Qt's accessibility queries into calls on the TerminalView and keeps no copy of its text,
 * so an answer reflects the view at that moment. Install registers Create, through which Qt makes
 * a TerminalAccessible for a view. Line queries go to the view's lineBounds; character, word and
 * sentence queries run Qt's own rules on a short TextStretch and shift the result back. Offsets
 * count from the start of the whole text, and are clamped or refused before text, looks or
 * geometry are read.
 */
#include "TerminalAccessible.h"

#include <QFontMetricsF>
#include <QScrollBar>
#include <QtMath>
#include <algorithm>
#include <utility>

#include "terminal/TerminalView.h"

namespace {

// How far from the offset asked about word, sentence and style answers look.
constexpr int kReach = 1024;

// A stretch of the terminal's text, so that Qt's own word and sentence rules can be run on it
// without copying the whole text.
class TextStretch : public QAccessibleTextInterface {
  public:
    explicit TextStretch(QString text) : text_(std::move(text)) {}

    // Qt's boundary methods read only text() and characterCount(); the other overrides fill in
    // pure virtuals with empty answers.
    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override {
        return text_.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(text_.size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = -1;
        return {};
    }

  private:
    QString text_;
};

// Qt passes a class name with the object, and the name is what makes the cast valid. Null leaves
// the object to other factories.
QAccessibleInterface* Create(const QString& className, QObject* object) {
    if (className == QLatin1String("TerminalView")) {
        return new TerminalAccessible(static_cast<TerminalView*>(object));
    }
    return nullptr;
}

// Bold red gives "font-weight:bold;color:rgb(255,0,0);", the name:value; form in which Qt takes
// text attributes.
QString StyleAttributes(const TextStyle& style) {
    return QStringLiteral("font-weight:%1;color:rgb(%2,%3,%4);")
        .arg(style.bold ? QStringLiteral("bold") : QStringLiteral("normal"))
        .arg(style.colour.r)
        .arg(style.colour.g)
        .arg(style.colour.b);
}

}  // namespace

TerminalAccessible::TerminalAccessible(TerminalView* view)
    : QAccessibleWidget(view, QAccessible::EditableText) {}

void TerminalAccessible::Install() {
    // The initialiser of a local static runs once, so repeated calls add no second factory.
    static const bool installed = [] {
        QAccessible::installFactory(Create);
        return true;
    }();
    (void)installed;
}

TerminalView* TerminalAccessible::view() const {
    return static_cast<TerminalView*>(widget());
}

void* TerminalAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface) {
        // The cast moves the pointer to the second base; a plain this would come back through
        // void* as the wrong address.
        return static_cast<QAccessibleTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TerminalAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

// --- selection and caret ------------------------------------------------------------------------

void TerminalAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    // Any other index, or an empty selection, leaves 0 and 0.
    if (selectionIndex == 0 && selectionCount() == 1) {
        *startOffset = view()->selectionStart();
        *endOffset = view()->selectionEnd();
    }
}

int TerminalAccessible::selectionCount() const {
    // A bare caret has equal ends and counts as no selection.
    return view()->selectionStart() != view()->selectionEnd() ? 1 : 0;
}

void TerminalAccessible::addSelection(int startOffset, int endOffset) {
    view()->setSelection(startOffset, endOffset);  // the view has one selection only
}

void TerminalAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0) {
        // Collapses the selection onto the caret, so the caret stays where it is.
        view()->setSelection(view()->caretPosition(), view()->caretPosition());
    }
}

void TerminalAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0) {
        view()->setSelection(startOffset, endOffset);
    }
}

int TerminalAccessible::cursorPosition() const {
    return view()->caretPosition();
}

void TerminalAccessible::setCursorPosition(int position) {
    // An empty selection places the caret and drops what was selected.
    view()->setSelection(position, position);
}

// --- text
// -----------------------------------------------------------------------------------------

QString TerminalAccessible::text(QAccessible::Text t) const {
    return QAccessibleWidget::text(t);
}

QString TerminalAccessible::text(int startOffset, int endOffset) const {
    const int length = characterCount();
    // The start is clamped first because it is the lower bound for the end. With 10 characters,
    // (-3, -1) reads 0 to 10 and (7, 4) reads nothing.
    startOffset = std::clamp(startOffset, 0, length);
    endOffset = std::clamp(endOffset < 0 ? length : endOffset, startOffset, length);
    return view()->plainText(startOffset, endOffset);
}

int TerminalAccessible::characterCount() const {
    return view()->TextLength();
}

QString TerminalAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int* startOffset, int* endOffset) const {
    return textNear(Direction::before, offset, boundaryType, startOffset, endOffset);
}

QString TerminalAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
    return textNear(Direction::after, offset, boundaryType, startOffset, endOffset);
}

QString TerminalAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
    return textNear(Direction::at, offset, boundaryType, startOffset, endOffset);
}

// Finds the unit of text before, at or after offset for the three public methods. When there is
// none, both offsets stay -1 and the text is empty.
QString TerminalAccessible::textNear(Direction direction, int offset,
                                     QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                     int* endOffset) const {
    *startOffset = *endOffset = -1;
    const int length = characterCount();
    if (offset == -1) {
        offset = length;  // -1 stands for the end
    }
    // length itself is valid: it is the caret's place after the last character.
    if (offset < 0 || offset > length) {
        return {};
    }
    // A line with the break that ends it.
    const auto lineAt = [&](int position) -> std::pair<int, int> {
        // In "ab\ncd" position 0 gives 0 to 3, break included, and position 3 gives 3 to 5.
        const auto [start, end] = view()->lineBounds(position);
        return {start, end < length ? end + 1 : end};
    };

    switch (boundaryType) {
        case QAccessible::NoBoundary:
            // The whole text is one unit, so nothing lies before or after it.
            if (direction != Direction::at) {
                return {};
            }
            *startOffset = 0;
            *endOffset = length;
            return text(0, length);
        case QAccessible::LineBoundary:
        case QAccessible::ParagraphBoundary: {
            auto [start, end] = lineAt(offset);
            if (direction == Direction::before) {
                if (start == 0) {
                    return {};
                }
                // start - 1 is the break that ends the line before.
                std::tie(start, end) = lineAt(start - 1);
            } else if (direction == Direction::after) {
                if (view()->lineBounds(offset).second >= length) {
                    return {};  // the last line has no break, so nothing follows it
                }
                // end is past the break, so it is the next line's first offset; after a final
                // break that line is empty, with both offsets at length.
                std::tie(start, end) = lineAt(end);
            }
            *startOffset = start;
            *endOffset = end;
            return text(start, end);
        }
        default: {
            // Characters, words and sentences: the offset's line and its neighbours, within reach.
            const int first =
                view()->lineBounds(std::max(0, view()->lineBounds(offset).first - 1)).first;
            // Taking in the lines on both sides lets a word or sentence query step across a break.
            const int last = lineAt(std::min(length, lineAt(offset).second)).second;
            // In a line from 0 to 20000, offset 5000 copies 3976 to 6024. A word that reaches past
            // this stretch is cut at its edge.
            const int from = std::max(first, offset - kReach);
            const int to = std::min(last, offset + kReach);
            const TextStretch stretch(text(from, to));
            int start = -1;
            int end = -1;
            QString found;
            switch (direction) {
                case Direction::before:
                    found = stretch.textBeforeOffset(offset - from, boundaryType, &start, &end);
                    break;
                case Direction::at:
                    found = stretch.textAtOffset(offset - from, boundaryType, &start, &end);
                    break;
                case Direction::after:
                    found = stretch.textAfterOffset(offset - from, boundaryType, &start, &end);
                    break;
            }
            // With nothing found start is still -1; adding from would turn it into a real-looking
            // offset.
            if (start >= 0) {
                *startOffset = start + from;
                *endOffset = end + from;
            }
            return found;
        }
    }
}

// --- geometry and looks
// -----------------------------------------------------------------------------

QRect TerminalAccessible::characterRect(int offset) const {
    // The view's point is taken as the middle of a cell. Flooring the left edge and rounding the
    // width up covers the whole cell: middle 50 and width 7.2 give 46 to 54.
    const QFontMetricsF metrics(view()->font());
    const qreal width = metrics.horizontalAdvance(QLatin1Char('0'));
    const int height = qCeil(metrics.height());
    const QPoint middle = view()->pointOf(std::clamp(offset, 0, characterCount()));
    const QRect cell(qFloor(middle.x() - width / 2), middle.y() - height / 2, qCeil(width), height);
    return QRect(view()->viewport()->mapToGlobal(cell.topLeft()), cell.size());
}

int TerminalAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint local = view()->viewport()->mapFromGlobal(point);
    if (!view()->viewport()->rect().contains(local)) {
        // A point outside the viewport, such as one on a scroll bar, is over no text.
        return -1;
    }
    return view()->positionAt(local);
}

void TerminalAccessible::scrollToSubstring(int startIndex, int /*endIndex*/) {
    // Only the start is brought into view; the end is ignored.
    view()->ensureVisible(std::clamp(startIndex, 0, characterCount()));
}

QString TerminalAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    const int length = characterCount();
    if (length == 0) {
        *startOffset = *endOffset = 0;
        return {};
    }
    // The offset after the last character reports that character's look.
    offset = std::clamp(offset, 0, length - 1);
    const TextStyle style = view()->styleAt(offset);
    // The run of this look, within the offset's line and reach.
    const auto [lineStart, lineEnd] = view()->lineBounds(offset);
    const int low = std::max(lineStart, offset - kReach);
    // On a line break lineEnd equals offset; offset + 1 keeps the run from being empty.
    const int high = std::min(std::max(lineEnd, offset + 1), offset + kReach);
    int start = offset;
    while (start > low && view()->styleAt(start - 1) == style) {
        --start;
    }
    int end = offset + 1;
    while (end < high && view()->styleAt(end) == style) {
        ++end;
    }
    *startOffset = start;
    *endOffset = end;
    return StyleAttributes(style);
}
