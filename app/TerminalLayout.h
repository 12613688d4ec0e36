#pragma once
// Word wrap of the terminal's lines into rows of a fixed number of columns (the font is
// monospace). Rows are counted per line once and kept as running totals, so an append costs the
// new text only and finding the line at a scroll position is a binary search.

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
    // Start of each row of `line` from row `fromRow` on, at most `count` of them.
    std::vector<int> rowStarts(const TerminalText& text, int line, int fromRow, int count) const;

  private:
    // Rows of a line; resumes from the cached last row when only text after it changed.
    int countRows(std::string_view line, int index, const TextChange* change);

    struct LastRow {  // where the last measured line's last row starts
        int line = -1;
        int start = 0;
        int rowsBefore = 0;
        int decidedBy = 0;  // the earlier rows depend on the text before this column only
    };

    std::vector<std::uint32_t> rowEnd_{1};  // running total of rows through each line
    int columns_ = 80;
    LastRow lastRow_;
};
