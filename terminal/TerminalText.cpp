/*
 * Keeps styled text as lines that point into two shared stores, one of bytes and one of style
 * runs. Positions count bytes, plus one for the break between two lines, whatever form that break
 * had on input. Edits go through replace, which drops the lines spanned and rebuilds the first at
 * the end of the stores; the old bytes stay behind as counted holes until compaction copies the
 * live text together. A line already at the end is extended in place, so adding at the end moves
 * no old text. Queries find the line by its start position and read through its offsets.
 */
#include "terminal/TerminalText.h"

#include <algorithm>
#include <utility>

namespace {

// Holes left by edits in the middle are reclaimed once they outweigh the live text.
constexpr std::size_t MinWasteToCompact = 1 << 20;

struct BreakCount {
    int breaks = 0;
    std::size_t characters = 0;
};

// Counts a CR, an LF or a CR LF pair as one break, and leaves breaks out of characters: "a\r\nb\n"
// gives 2 breaks and 2 characters. The loop in replace must split by the same rule, or its
// capacity checks and length would be wrong.
BreakCount CountBreaks(std::string_view text) {
    BreakCount count;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            ++count.breaks;
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            ++count.characters;
        }
    }
    return count;
}

}  // namespace

// Bold sits in bit 24 above the three colour bytes, so bold with colour 1, 2, 3 packs to
// 0x01010203 and styles compare as one integer.
std::uint32_t StyleRun::Pack(TextStyle style) {
    return (style.bold ? 1u << 24 : 0u) | std::uint32_t{style.colour.r} << 16 |
           std::uint32_t{style.colour.g} << 8 | style.colour.b;
}

TextStyle StyleRun::Unpack(std::uint32_t packed) {
    return {(packed >> 24) != 0,
            {static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 8),
             static_cast<std::uint8_t>(packed)}};
}

TerminalText::TerminalText(int lineCapacity, int charCapacity)
    : lineCapacity_(std::max(1, lineCapacity)),
      charCapacity_(std::clamp(charCapacity, 0, CharCapacity)) {
    clear();
}

// The view points into the byte store, so an edit or clear can leave it dangling. The index is not
// checked.
std::string_view TerminalText::line(int index) const {
    const Line& line = lines_[index];
    return {bytes_.data() + line.offset, line.length};
}

std::span<const StyleRun> TerminalText::runs(int index) const {
    const Line& line = lines_[index];
    return {runs_.data() + line.runOffset, line.runCount};
}

int TerminalText::lineOf(int position) const {
    const auto after = std::upper_bound(
        lines_.begin(), lines_.end(), static_cast<std::uint32_t>(std::max(0, position)),
        [](std::uint32_t pos, const Line& line) { return pos < line.start; });
    return static_cast<int>(after - lines_.begin()) - 1;
}

// One blank line always remains, so lookups have a line to land on; empty_ tells this state from a
// blank line that was really added.
void TerminalText::clear() {
    bytes_ = {};
    runs_ = {};
    lines_.assign(1, Line{0, 0, 0, 0, 0});
    wastedBytes_ = wastedRuns_ = 0;
    length_ = 0;
    empty_ = true;
}

bool TerminalText::addLine(std::string_view text, TextStyle style, TextChange* change) {
    if (!empty_) {
        // A new line after the last one: insert a break and the text at the end.
        const BreakCount count = CountBreaks(text);
        // Both limits are checked for the break and the text together, because two replace calls
        // follow: if only the second were refused, a stray blank line would stay behind.
        if (storedLines() + 1 + count.breaks > lineCapacity_ ||
            static_cast<long long>(length_) + 1 + count.breaks +
                    static_cast<long long>(count.characters) >
                charCapacity_) {
            return false;
        }
        TextChange broken;
        if (!replace(length_, length_, "\n", style, &broken)) {
            return false;
        }
        TextChange filled;
        replace(length_, length_, text, style, &filled);
        // The two edits are reported as one. The blank line made by the first is the line the
        // second fills, so it is taken off once: for "a\nb", 2 - 1 + 2 = 3 lines added in place of
        // the old last one.
        if (change) {
            *change = {broken.first, broken.removed, broken.added - 1 + filled.added,
                       broken.keptPrefix};
        }
        return true;
    }
    TextChange filled;
    if (!replace(0, 0, text, style, &filled)) {
        return false;
    }
    // Needed for an empty text, where replace returns early without touching empty_; the next call
    // must then start a second line.
    empty_ = false;
    if (change) {
        *change = {0, 1, filled.added, 0};
    }
    return true;
}

bool TerminalText::replace(int from, int to, std::string_view text, TextStyle style,
                           TextChange* change) {
    from = std::clamp(from, 0, length_);
    to = std::clamp(to, 0, length_);
    if (from > to) {
        std::swap(from, to);
    }
    const BreakCount count = CountBreaks(text);
    const int first = lineOf(from);
    const int last = lineOf(to);
    const int keptPrefix = from - lineStart(first);
    const long long linesAfter =
        static_cast<long long>(storedLines()) - (last - first) + count.breaks;
    // Only an edit that adds lines can be refused here, and likewise for length below, so deleting
    // or shrinking always goes through. A refusal leaves both the text and change untouched.
    if (count.breaks > last - first && linesAfter > lineCapacity_) {
        return false;
    }
    const long long lengthAfter = static_cast<long long>(length_) - (to - from) +
                                  static_cast<long long>(count.characters) + count.breaks;
    if (lengthAfter > length_ && lengthAfter > charCapacity_) {
        return false;
    }
    if (change) {
        *change = {first, last - first + 1, count.breaks + 1, keptPrefix};
    }
    if (from == to && text.empty()) {
        return true;
    }

    // The tail is copied out first, since cutting the first line may remove it from the store and
    // appending may move the store.
    const Piece suffix = copyPiece(last, to - lineStart(last), lineLength(last));
    for (int i = first + 1; i <= last; ++i) {
        wastedBytes_ += lines_[i].length;
        wastedRuns_ += lines_[i].runCount;
    }
    Line current = lines_[first];
    if (atStoreEnd(current)) {
        truncateAtStoreEnd(current, keptPrefix);
    } else {
        const Piece prefix = copyPiece(first, 0, keptPrefix);
        wastedBytes_ += current.length;
        wastedRuns_ += current.runCount;
        current = newLineAtStoreEnd();
        appendPiece(current, prefix);
    }
    lines_.erase(lines_.begin() + first + 1, lines_.begin() + last + 1);

    // Each break closes the current line and opens another at the store's end; the tail joins
    // whatever line is last. Putting "ab\ncd" after the x of "xy" gives "xab" and "cdy".
    const std::uint32_t packed = StyleRun::Pack(style);
    int slot = first;
    std::size_t segmentStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            continue;
        }
        appendStyled(current, text.substr(segmentStart, i - segmentStart), packed);
        lines_[slot++] = current;
        lines_.insert(lines_.begin() + slot, Line{});
        current = newLineAtStoreEnd();
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
        segmentStart = i + 1;
    }
    appendStyled(current, text.substr(segmentStart), packed);
    appendPiece(current, suffix);
    lines_[slot] = current;

    // Starts at first itself, because a line rebuilt at the store's end carries start 0 until it
    // is numbered.
    renumberFrom(first);
    length_ = static_cast<int>(lengthAfter);
    if (!text.empty()) {
        empty_ = false;
    } else if (length_ == 0) {
        empty_ = true;
    }
    compactIfWasteful();
    return true;
}

// Bytes and runs must both end their stores, as both are cut and extended in place. A part with
// nothing in it passes, since appendStyled gives it a fresh offset.
bool TerminalText::atStoreEnd(const Line& line) const {
    return (line.length == 0 || line.offset + line.length == bytes_.size()) &&
           (line.runCount == 0 || line.runOffset + line.runCount == runs_.size());
}

TerminalText::Piece TerminalText::copyPiece(int index, int from, int to) const {
    Piece piece;
    if (from >= to) {
        return piece;
    }
    piece.bytes.assign(line(index).substr(from, to - from));
    const auto lineRuns = runs(index);
    for (std::size_t i = 0; i < lineRuns.size(); ++i) {
        const int runStart = static_cast<int>(lineRuns[i].start);
        const int runEnd =
            i + 1 < lineRuns.size() ? static_cast<int>(lineRuns[i + 1].start) : lineLength(index);
        // Keeps the runs that overlap the range, with starts relative to it: runs at 0 and 3, cut
        // from 2 to 5, become 0 and 1.
        if (std::min(runEnd, to) > std::max(runStart, from)) {
            piece.runs.push_back(
                {static_cast<std::uint32_t>(std::max(runStart, from) - from), lineRuns[i].style});
        }
    }
    return piece;
}

// Only for a line that passes atStoreEnd; on another line the resize would cut off text of other
// lines.
void TerminalText::truncateAtStoreEnd(Line& line, int length) {
    if (line.length > 0) {
        bytes_.resize(line.offset + length);
    }
    while (line.runCount > 0 &&
           runs_[line.runOffset + line.runCount - 1].start >= static_cast<std::uint32_t>(length)) {
        runs_.pop_back();
        --line.runCount;
    }
    line.length = length;
}

void TerminalText::appendStyled(Line& line, std::string_view bytes, std::uint32_t style) {
    if (bytes.empty()) {
        return;
    }
    if (line.length == 0) {
        line.offset = static_cast<std::uint32_t>(bytes_.size());
    }
    if (line.runCount == 0) {
        line.runOffset = static_cast<std::uint32_t>(runs_.size());
    }
    // The line must be the last in both stores, so the back run is its own. Equal styles join into
    // one run, and the runCount test keeps a line from sharing the run of another.
    if (line.runCount == 0 || runs_.back().style != style) {
        runs_.push_back({line.length, style});
        ++line.runCount;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    line.length += static_cast<std::uint32_t>(bytes.size());
}

void TerminalText::appendPiece(Line& line, const Piece& piece) {
    for (std::size_t i = 0; i < piece.runs.size(); ++i) {
        const std::size_t end =
            i + 1 < piece.runs.size() ? piece.runs[i + 1].start : piece.bytes.size();
        const std::size_t start = piece.runs[i].start;
        appendStyled(line, std::string_view(piece.bytes).substr(start, end - start),
                     piece.runs[i].style);
    }
}

TerminalText::Line TerminalText::newLineAtStoreEnd() const {
    return {static_cast<std::uint32_t>(bytes_.size()), 0, static_cast<std::uint32_t>(runs_.size()),
            0, 0};
}

void TerminalText::renumberFrom(int index) {
    for (std::size_t i = std::max(1, index); i < lines_.size(); ++i) {
        lines_[i].start = lines_[i - 1].start + lines_[i - 1].length + 1;
    }
}

void TerminalText::compactIfWasteful() {
    // Requiring waste of more than half the store as well as the minimum keeps the cost of copying
    // in proportion to the edits that caused it: in a 3 MiB store, 1.2 MiB of holes stays and 1.6
    // MiB is reclaimed.
    const bool bytesWasteful = wastedBytes_ > MinWasteToCompact && wastedBytes_ * 2 > bytes_.size();
    const bool runsWasteful =
        wastedRuns_ > MinWasteToCompact / sizeof(StyleRun) && wastedRuns_ * 2 > runs_.size();
    if (!bytesWasteful && !runsWasteful) {
        return;
    }
    std::vector<char> bytes;
    std::vector<StyleRun> runs;
    bytes.reserve(bytes_.size() - wastedBytes_);
    runs.reserve(runs_.size() - wastedRuns_);
    // Lines are copied in order, so a last line with text ends the store again and can grow in
    // place.
    for (Line& line : lines_) {
        const auto oldOffset = bytes_.begin() + line.offset;
        const auto oldRuns = runs_.begin() + line.runOffset;
        line.offset = static_cast<std::uint32_t>(bytes.size());
        line.runOffset = static_cast<std::uint32_t>(runs.size());
        bytes.insert(bytes.end(), oldOffset, oldOffset + line.length);
        runs.insert(runs.end(), oldRuns, oldRuns + line.runCount);
    }
    bytes_ = std::move(bytes);
    runs_ = std::move(runs);
    wastedBytes_ = wastedRuns_ = 0;
}

std::string TerminalText::plainText(int from, int to) const {
    from = std::clamp(from, 0, length_);
    to = std::clamp(to, 0, length_);
    std::string text;
    text.reserve(static_cast<std::size_t>(std::max(0, to - from)));
    for (int index = lineOf(from); index < storedLines() && lineStart(index) <= to; ++index) {
        const int start = lineStart(index);
        const int begin = std::max(from, start) - start;
        const int end = std::min(to, start + lineLength(index)) - start;
        if (end > begin) {
            text.append(line(index).substr(begin, end - begin));
        }
        if (start + lineLength(index) < to) {
            text.push_back('\n');
        }
    }
    return text;
}

TextStyle TerminalText::styleAt(int position) const {
    const int index = lineOf(position);
    const auto column = static_cast<std::uint32_t>(position - lineStart(index));
    const auto lineRuns = runs(index);
    // A break or a position past the end has the default style. A negative position does too, as
    // its column wraps to a huge unsigned value.
    if (column >= lines_[index].length || lineRuns.empty()) {
        return {};
    }
    const auto run =
        std::upper_bound(lineRuns.begin(), lineRuns.end(), column,
                         [](std::uint32_t col, const StyleRun& run) { return col < run.start; });
    // Stepping back is valid because a line's first run starts at column 0.
    return StyleRun::Unpack((run - 1)->style);
}

std::size_t TerminalText::overheadBytes() const {
    // length_ includes one position per break, which is not stored, so the breaks are taken off.
    // What remains as overhead is holes, spare capacity, runs and line records.
    const std::size_t text = static_cast<std::size_t>(length_) - (lines_.size() - 1);
    return bytes_.capacity() - text + runs_.capacity() * sizeof(StyleRun) +
           lines_.capacity() * sizeof(Line);
}
