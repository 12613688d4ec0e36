#pragma once
// Word wrap of the terminal's lines into rows of a fixed number of columns (the font is
// monospace). Rows are counted per line once and kept as running totals, so an append costs the
// new text only and finding the line at a scroll position is a binary search. The row starts of
// the last line and of the last long line looked at are kept, so painting a few rows of a line of
// megabytes does not rescan it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "TerminalText.h"

class TerminalLayout {
  public:
    // End of the row that starts at `start`: after the last blank that fits, a blank just past
    // the edge hanging on the row, or a hard break when a word is wider than the row.
    static int RowEnd(std::string_view line, int start, int columns);

    void reset(const TerminalText& text, int columns);
    void apply(const TerminalText& text, const TextChange& change);

    int columns() const { return columns_; }
    int rowCount() const { return static_cast<int>(rowEnd_.back()); }
    int firstRow(int line) const { return line > 0 ? static_cast<int>(rowEnd_[line - 1]) : 0; }
    int rows(int line) const { return static_cast<int>(rowEnd_[line]) - firstRow(line); }
    int lineAtRow(int row) const;
    // Column where row `row` (counted within the line) of `line` starts.
    int rowStart(const TerminalText& text, int line, int row) const;
    // Row within `line` that shows the caret at `column`; a column where a row starts belongs to
    // that row.
    int rowOfColumn(const TerminalText& text, int line, int column) const;

  private:
    struct Starts {
        int line = -1;
        std::vector<std::uint32_t> columns;  // where each row of the line starts
    };

    // Rows of a line; resumes from its last row when only text after it changed.
    int countRows(std::string_view line, int index, const TextChange* change);
    const Starts* startsOf(const TerminalText& text, int line) const;

    std::vector<std::uint32_t> rowEnd_{1};  // running total of rows through each line
    int columns_ = 80;
    Starts last_;            // the last line measured
    int decidedBy_ = 0;      // last_'s rows but its last depend on the text before this column only
    mutable Starts recent_;  // the last long line looked at
};
