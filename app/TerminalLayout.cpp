/*
 * Wraps lines into rows and keeps a running total of rows per line, so a row number can be turned
 * into a line by binary search. reset counts everything; apply recounts only the changed lines and
 * shifts the totals after them. Both go through countRows, which remembers where the last row of
 * the line it counted begins, so that text appended to a long line needn't be wrapped from its
 * start.
 */
#include "TerminalLayout.h"

#include <algorithm>

// Gives the offset where the next row starts. In "hello world", 5 columns give 6, since the blank
// just past the edge stays with the row; 8 columns also give 6, by going back to that blank. A
// word longer than the row is cut at the edge.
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
    // The remembered row was wrapped for the old width and text, so it must not be resumed from.
    lastRow_ = {};
    rowEnd_.resize(text.storedLines());
    std::uint32_t total = 0;
    for (int i = 0; i < text.storedLines(); ++i) {
        total += countRows(text.line(i), i, nullptr);
        // Lines of 1, 3 and 2 rows are stored as 1, 4 and 6.
        rowEnd_[i] = total;
    }
}

void TerminalLayout::apply(const TerminalText& text, const TextChange& change) {
    // Both totals are read before the vector is resized, while the old indexes still hold.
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

int TerminalLayout::countRows(std::string_view line, int index, const TextChange* change) {
    int start = 0;
    int rowsBefore = 0;
    int decidedBy = 0;
    // Resuming is right only if the bytes that settled the earlier breaks are unchanged. A break
    // looks one byte past the edge, so at 80 columns the first one depends on 81 bytes.
    if (change && lastRow_.line == index && change->keptPrefix >= lastRow_.decidedBy) {
        start = lastRow_.start;
        rowsBefore = lastRow_.rowsBefore;
        decidedBy = lastRow_.decidedBy;
    }
    for (int end = RowEnd(line, start, columns_); end < static_cast<int>(line.size());
         end = RowEnd(line, start, columns_)) {
        decidedBy = start + columns_ + 1;
        start = end;
        ++rowsBefore;
    }
    lastRow_ = {index, start, rowsBefore, decidedBy};
    return rowsBefore + 1;
}

int TerminalLayout::lineAtRow(int row) const {
    const auto after = std::upper_bound(rowEnd_.begin(), rowEnd_.end(),
                                        static_cast<std::uint32_t>(std::max(0, row)));
    return std::min(static_cast<int>(after - rowEnd_.begin()),
                    static_cast<int>(rowEnd_.size()) - 1);
}

std::vector<int> TerminalLayout::rowStarts(const TerminalText& text, int line, int fromRow,
                                           int count) const {
    std::vector<int> starts;
    const std::string_view bytes = text.line(line);
    int start = 0;
    int row = 0;
    // Starts from the remembered last row when the wanted rows aren't before it, which spares
    // wrapping a long line again.
    if (lastRow_.line == line && fromRow >= lastRow_.rowsBefore) {
        start = lastRow_.start;
        row = lastRow_.rowsBefore;
    }
    while (static_cast<int>(starts.size()) < count) {
        if (row >= fromRow) {
            starts.push_back(start);
        }
        const int end = RowEnd(bytes, start, columns_);
        // The line has no further row, so the result may hold fewer than count starts.
        if (end >= static_cast<int>(bytes.size())) {
            break;
        }
        start = end;
        ++row;
    }
    return starts;
}
