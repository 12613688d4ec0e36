/*
 * Breaks lines into rows at blanks and keeps in rowEnd_ the running total of rows, which makes
 * finding a row's line a binary search. reset counts every line and must come first; apply then
 * recounts only the changed lines and shifts the totals after them, so it must see each change.
 * last_ holds the row starts of the line counted last, recent_ those of one long line asked about.
 */
#include "terminal/TerminalLayout.h"

#include <algorithm>

namespace {

// Lines with fewer rows are rescanned when asked about; longer ones are cached.
constexpr int RowsWorthCaching = 16;

}  // namespace

// A blank right after a full row hangs on its end, so a row may be one longer than columns. With 5
// columns "hello world" breaks at 6, "ab cdefgh" after its blank at 3, and "abcdefgh" at 5. While
// text is left and columns is at least 1 the end lies past start, which the loops here need to
// finish.
int TerminalLayout::RowEnd(std::string_view line, int start, int columns) {
    const int length = static_cast<int>(line.size());
    if (length - start <= columns) {
        return length;
    }
    if (line[start + columns] == ' ') {
        return start + columns + 1;
    }
    for (int end = start + columns; end > start; --end) {
        if (line[end - 1] == ' ') {
            return end;
        }
    }
    return start + columns;
}

void TerminalLayout::reset(const TerminalText& text, int columns) {
    columns_ = std::max(1, columns);
    last_.line = recent_.line = -1;
    rowEnd_.resize(text.storedLines());
    std::uint32_t total = 0;
    for (int i = 0; i < text.storedLines(); ++i) {
        total += countRows(text.line(i), i, nullptr);
        rowEnd_[i] = total;
    }
}

void TerminalLayout::apply(const TerminalText& text, const TextChange& change) {
    if (recent_.line >= change.first) {
        recent_.line = -1;
    }
    const std::uint32_t before = change.first > 0 ? rowEnd_[change.first - 1] : 0;
    const std::uint32_t oldEnd = rowEnd_[change.first + change.removed - 1];
    if (change.added > change.removed) {
        rowEnd_.insert(rowEnd_.begin() + change.first, change.added - change.removed, 0);
    } else if (change.added < change.removed) {
        rowEnd_.erase(rowEnd_.begin() + change.first,
                      rowEnd_.begin() + change.first + (change.removed - change.added));
    }
    std::uint32_t total = before;
    for (int i = change.first; i < change.first + change.added; ++i) {
        total += countRows(text.line(i), i, i == change.first ? &change : nullptr);
        rowEnd_[i] = total;
    }
    if (total != oldEnd) {
        const std::uint32_t delta = total - oldEnd;  // wraps as intended when rows shrink
        for (std::size_t i = change.first + change.added; i < rowEnd_.size(); ++i) {
            rowEnd_[i] += delta;
        }
    }
}

// Counts the line's rows and leaves their starts in last_. With 5 columns "hello w" has starts 0
// and 6, with decidedBy_ 6. Cut to "hello " it keeps those 6 bytes, but nothing is left for the
// second row, so the size test forces a recount.
int TerminalLayout::countRows(std::string_view line, int index, const TextChange* change) {
    // The earlier rows stand when the text they were decided by is kept and the line still
    // reaches into the last row.
    const bool resume = change && last_.line == index && change->keptPrefix >= decidedBy_ &&
                        (last_.columns.size() == 1 || line.size() > last_.columns.back());
    if (!resume) {
        last_.line = index;
        last_.columns.assign(1, 0);
        decidedBy_ = 0;
    }
    int start = static_cast<int>(last_.columns.back());
    for (int end = RowEnd(line, start, columns_); end < static_cast<int>(line.size());
         end = RowEnd(line, start, columns_)) {
        // The break depended on bytes up to and including the one at start + columns.
        decidedBy_ = start + columns_ + 1;
        start = end;
        last_.columns.push_back(static_cast<std::uint32_t>(start));
    }
    return static_cast<int>(last_.columns.size());
}

// Null tells the caller to rescan the line. What a returned pointer shows lasts until last_ or
// recent_ is refilled.
const TerminalLayout::Starts* TerminalLayout::startsOf(const TerminalText& text, int line) const {
    if (last_.line == line) {
        return &last_;
    }
    if (recent_.line == line) {
        return &recent_;
    }
    if (rows(line) < RowsWorthCaching) {
        return nullptr;
    }
    const std::string_view bytes = text.line(line);
    recent_.line = line;
    recent_.columns.assign(1, 0);
    for (int end = RowEnd(bytes, 0, columns_); end < static_cast<int>(bytes.size());
         end = RowEnd(bytes, end, columns_)) {
        recent_.columns.push_back(static_cast<std::uint32_t>(end));
    }
    return &recent_;
}

int TerminalLayout::lineAtRow(int row) const {
    const auto after = std::upper_bound(rowEnd_.begin(), rowEnd_.end(),
                                        static_cast<std::uint32_t>(std::max(0, row)));
    return std::min(static_cast<int>(after - rowEnd_.begin()),
                    static_cast<int>(rowEnd_.size()) - 1);
}

int TerminalLayout::rowStart(const TerminalText& text, int line, int row) const {
    if (const Starts* starts = startsOf(text, line)) {
        return static_cast<int>(
            starts->columns[std::clamp<std::size_t>(row, 0, starts->columns.size() - 1)]);
    }
    const std::string_view bytes = text.line(line);
    int start = 0;
    for (int i = 0; i < row; ++i) {
        const int end = RowEnd(bytes, start, columns_);
        if (end >= static_cast<int>(bytes.size())) {
            break;
        }
        start = end;
    }
    return start;
}

// A column where a row starts belongs to that row: with starts 0 and 6, column 5 is in row 0 and
// column 6 in row 1.
int TerminalLayout::rowOfColumn(const TerminalText& text, int line, int column) const {
    if (const Starts* starts = startsOf(text, line)) {
        const auto after = std::upper_bound(starts->columns.begin(), starts->columns.end(),
                                            static_cast<std::uint32_t>(column));
        return static_cast<int>(after - starts->columns.begin()) - 1;
    }
    const std::string_view bytes = text.line(line);
    int row = 0;
    for (int end = RowEnd(bytes, 0, columns_);
         end < static_cast<int>(bytes.size()) && end <= column;
         end = RowEnd(bytes, end, columns_)) {
        ++row;
    }
    return row;
}
