#pragma once
// The terminal's contents: lines of Windows-1252 bytes with style runs. All bytes live in one
// contiguous store and all runs in another, so a line costs its bytes plus a small record; an edit
// in the middle moves the edited line to the end of the store and the hole is reclaimed later.
// Positions count characters, each line break counting one.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/Terminal.h"

struct TextStyle {
    bool bold = false;
    exchange::Rgb colour{};
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// A run of one style starts at `start` (within its line) and lasts to the next run or line end.
struct StyleRun {
    std::uint32_t start;
    std::uint32_t style;  // packed TextStyle

    static std::uint32_t Pack(TextStyle style);
    static TextStyle Unpack(std::uint32_t packed);
};

// Which lines an edit touched: lines [first, first + removed) became [first, first + added).
// `keptPrefix` characters at the start of line `first` are unchanged.
struct TextChange {
    int first = 0;
    int removed = 0;
    int added = 0;
    int keptPrefix = 0;
};

class TerminalText {
  public:
    // Characters, line breaks included: what bounds the terminal's memory (a byte each, beside
    // a small record per line) under a stream that never ends. A million lines of hex blocks of
    // up to 44 bytes fit; longer blocks fill it with fewer lines. Positions and store offsets (at
    // most twice the text, holes included) stay well within 32 bits.
    static constexpr int CharCapacity = 1 << 27;

    explicit TerminalText(int lineCapacity, int charCapacity = CharCapacity);

    int length() const { return length_; }
    // 0 until something is added, then the number of lines (an empty added line counts).
    int lineCount() const { return empty_ ? 0 : storedLines(); }
    // Lines held for display: at least one, the empty terminal showing one empty line.
    int storedLines() const { return static_cast<int>(lines_.size()); }
    int lineCapacity() const { return lineCapacity_; }
    int charCapacity() const { return charCapacity_; }

    std::string_view line(int index) const;
    std::span<const StyleRun> runs(int index) const;
    int lineStart(int index) const { return static_cast<int>(lines_[index].start); }
    int lineLength(int index) const { return static_cast<int>(lines_[index].length); }
    int lineOf(int position) const;

    // Replaces [from, to) with `text` in `style`; CR LF, a lone CR and a lone LF are line breaks.
    // A change that would take the terminal past its line or character capacity is refused:
    // nothing changes and the result is false.
    bool replace(int from, int to, std::string_view text, TextStyle style, TextChange* change);
    // Adds `text` as a new line at the end (into line 1 when nothing has been added yet).
    bool addLine(std::string_view text, TextStyle style, TextChange* change);
    void clear();

    std::string plainText(int from, int to) const;  // line breaks as '\n'
    TextStyle styleAt(int position) const;          // of the character at position

    // Bytes held for lines beyond their text (records, runs, holes, spare capacity).
    std::size_t overheadBytes() const;

  private:
    struct Line {
        std::uint32_t offset;  // into bytes_
        std::uint32_t length;
        std::uint32_t runOffset;  // into runs_
        std::uint32_t runCount;
        std::uint32_t start;  // position in the document
    };
    struct Piece {  // a copied stretch of a line
        std::string bytes;
        std::vector<StyleRun> runs;
    };

    bool atStoreEnd(const Line& line) const;
    Piece copyPiece(int index, int from, int to) const;
    void truncateAtStoreEnd(Line& line, int length);
    void appendStyled(Line& line, std::string_view bytes, std::uint32_t style);
    void appendPiece(Line& line, const Piece& piece);
    Line newLineAtStoreEnd() const;
    void renumberFrom(int index);
    void compactIfWasteful();

    std::vector<char> bytes_;
    std::vector<StyleRun> runs_;
    std::vector<Line> lines_;
    std::size_t wastedBytes_ = 0;
    std::size_t wastedRuns_ = 0;
    int length_ = 0;
    bool empty_ = true;
    int lineCapacity_;
    int charCapacity_;
};
