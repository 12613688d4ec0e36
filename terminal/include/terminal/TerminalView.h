#pragma once
// The terminal pane: an editable view of styled lines that stays fast with a million of them.
// The text lives in a compact model (TerminalText), word wrap in TerminalLayout, the drawing of
// rows in TerminalPainter; the view renders only the rows that changed or came into view, keeps
// the rows on the screen in a RowCache, and shows changes at the pace FramePacer sets unless
// Repaint() asks at once.
// The door and the refresh are in TerminalView.cpp, the read-back in TerminalViewReadBack.cpp,
// keys and mouse in TerminalViewInput.cpp.

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QRegion>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "FramePacer.h"
#include "RowCache.h"
#include "TerminalLayout.h"
#include "TerminalPainter.h"
#include "TerminalText.h"
#include "exchange/Terminal.h"

class TerminalView : public QAbstractScrollArea, public exchange::Terminal {
    Q_OBJECT
  public:
    // Lines; AddLine beyond it, or beyond TerminalText::CharCapacity characters, fails.
    static constexpr int Capacity = 1'000'000;
    static_assert(static_cast<long long>(Capacity) * (3 * 44 + 1) <= TerminalText::CharCapacity,
                  "a full terminal of lines holds a 44-byte hex block in each");

    explicit TerminalView(QWidget* parent = nullptr);
    // Tests use a small capacity to reach the full terminal quickly.
    explicit TerminalView(int lineCapacity, QWidget* parent = nullptr);
    TerminalView(int lineCapacity, int charCapacity, QWidget* parent = nullptr);
    ~TerminalView() override;

    // exchange::Terminal
    void SetSelBold(bool bold) override;
    void SetSelColour(exchange::Rgb colour) override;
    int TextLength() const override;
    void SetSelStart(int position) override;
    // In a full terminal (line or character capacity reached) a text that would add lines or
    // characters beyond it is dropped whole; the door has no way to report it.
    void SetSelText(std::string_view text) override;
    void AddLine(std::string_view text) override;
    void Clear() override;
    void Repaint() override;
    void SetFocus();  // for the window's handlers; the exchange never moves the focus

    // A character key typed into the view, as its Windows-1252 byte (Enter 13, Backspace 8).
    // Returns whether the view should go on and insert it (or do the Enter/Backspace edit).
    // Keys the code page cannot hold never reach it and are not inserted.
    std::function<bool(std::uint8_t)> onKeyPress;

    // Read-back of what the user sees.
    QString plainText() const;  // line breaks as '\n'
    QString plainText(int from, int to) const;
    // The line holding a position: its first position and that of its break (or of the end).
    std::pair<int, int> lineBounds(int position) const;
    void ensureVisible(int position);  // scrolls the row showing the position into view
    int lineCount() const { return text_.lineCount(); }
    TextStyle styleAt(int position) const { return text_.styleAt(position); }
    int caretPosition() const { return caret_; }
    int selectionStart() const { return std::min(anchor_, caret_); }
    int selectionEnd() const { return std::max(anchor_, caret_); }
    QString selectedText() const;
    void setSelection(int anchor, int caret);
    void selectAll();
    void copy() const;
    int columns() const { return layout_.columns(); }
    int rowCount() const { return layout_.rowCount(); }  // rows after word wrap
    int rowOf(int position) const;                       // the wrapped row showing a position
    int firstVisibleRow() const;
    bool isAtEnd() const;                // showing the last row
    QPoint pointOf(int position) const;  // viewport point at the middle of a character cell
    int positionAt(QPoint point) const;  // the caret position a click at point gives

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // Frames come at most once per interval (0: every change on the next turn of the event
    // loop); a change after a quiet spell of an interval shows on the next turn. Repaint() shows
    // the changes at once.
    static constexpr int FrameInterval = MORVIK_FRAME_INTERVAL_MS;
    void setRefreshInterval(int milliseconds) { pacer_.setInterval(milliseconds); }
    bool refreshPending() const { return refreshTimer_.isActive(); }
    int refreshDueIn() const { return refreshTimer_.remainingTime(); }  // ms; -1: none pending

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    struct RowPlace {
        int line;
        int row;    // wrapped row in the document
        int start;  // position of the row's first character
        int end;    // position after its last character
        bool last;  // the last row of its line
    };

    void edit(int from, int to, std::string_view text);
    void applyChange(const TextChange& change);
    void changed(int fromRow);  // rows from this one on may look different
    void selectionChanged();
    QRegion flush();  // returns the part of the viewport that needs painting
    QRegion rowsToPaint(int fromScreenRow) const;
    int shownWidth(int screenRow) const;
    int inkWidth(int row) const;  // pixels from the left that a row may draw on
    void updateScrollBars();
    void relayout();
    int visibleRows() const;
    RowPlace placeOfRow(int row) const;
    RowPlace placeOf(int position) const;
    RowPlace placeIn(int line, int rowInLine) const;
    void moveCaret(int position, bool keepAnchor);
    void ensureCaretVisible();
    bool navigate(QKeyEvent* event);
    void typeCharacter(char32_t character);
    void typeByte(std::uint8_t byte);
    qreal columnX(int column) const { return painter_.columnX(column); }
    void updatePrimarySelection() const;

    TerminalText text_;
    TerminalLayout layout_;
    TextStyle insertStyle_;
    int caret_ = 0;
    int anchor_ = 0;
    int dirtyRow_ = 0;
    int preferredColumn_ = -1;  // kept while moving up and down
    bool selecting_ = false;
    TerminalPainter painter_;
    RowCache rows_;
    std::pair<int, int> renderedSelection_{0, 0};  // the selection the cached rows show
    std::vector<int> shown_;  // of each screen row, the pixels from the left not background
    const qreal charWidth_;
    const int rowHeight_;
    QTimer refreshTimer_;
    QElapsedTimer clock_;
    FramePacer pacer_{FrameInterval};
};
