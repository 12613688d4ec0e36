/*
 * Draws rows of terminal text in cells of equal width. drawRow cuts a row into pieces by style run
 * and selection, drawPiece cuts those into words, and a word is copied from a cached picture where
 * copyWord allows it, else drawn as glyphs. The row's Canvas carries inkEnd from piece to piece,
 * so pieces must go left to right. The const drawing methods fill the word and look caches and
 * reuse run_, so one painter must not be used by two threads at once.
 */
#include "terminal/TerminalPainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "codepage/Cp1252.h"

// One UTF-16 unit per byte, so an offset in the bytes is the same offset in the string.
QString TerminalString(std::string_view bytes) {
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) {
        *out++ = QChar(
            static_cast<char16_t>(codepage::Cp1252ToUnicode(static_cast<std::uint8_t>(byte))));
    }
    return text;
}

TerminalPainter::TerminalPainter() {
    font_ = QFont(QStringLiteral("Courier New"));
    font_.setPixelSize(12);
    font_.setStyleHint(QFont::TypeWriter);
    font_.setFixedPitch(true);
    boldFont_ = font_;
    boldFont_.setBold(true);
    const QFontMetricsF metrics(font_);
    // Measured over a long string: that is the advance the painted text really uses.
    charWidth_ = metrics.horizontalAdvance(QString(100, QLatin1Char('0'))) / 100;
    rowHeight_ = qCeil(metrics.height());
    ascent_ = qCeil(metrics.ascent());
    QString codePage(256, Qt::Uninitialized);
    for (int byte = 0; byte < 256; ++byte) {
        codePage[byte] = QChar(
            static_cast<char16_t>(codepage::Cp1252ToUnicode(static_cast<std::uint8_t>(byte))));
    }
    // Cells then start on whole 1/64 pixels, where Qt places glyphs, so a word drawn once looks
    // the same wherever its cell starts with the same fraction.
    copiesWords_ = qFuzzyCompare(charWidth_ * 64, std::round(charWidth_ * 64));
    for (const bool bold : {false, true}) {
        Face& face = faces_[bold];
        face.raw = QRawFont::fromFont(bold ? boldFont_ : font_);
        const QList<quint32> glyphs = face.raw.glyphIndexesForString(codePage);
        if (!face.raw.isValid() || glyphs.size() != 256) {
            continue;  // every piece takes the shaping path
        }
        std::copy(glyphs.begin(), glyphs.end(), face.glyphs.begin());
        // Only the spaces can be blank; asking for every glyph's outline would slow the start.
        for (const std::uint8_t space : {0x20, 0xA0}) {
            // Glyph 0 means the font has none, which is not the same as a blank one.
            face.blank[space] =
                glyphs[space] != 0 && face.raw.boundingRect(glyphs[space]).isEmpty();
        }
    }
}

namespace {

constexpr std::size_t LongestWord = 5;  // bytes; the key holds them
constexpr qsizetype MostWords = 4096;   // some 4 MB of pictures at most
// An index below 256 fits the 8 bits the key gives it.
constexpr std::size_t MostLooks = 256;

}  // namespace

// One cell per character; a piece with a character its face has no glyph for is shaped, so
// that the font fallback can find one. Words go one at a time, copied where they can be.
void TerminalPainter::drawPiece(QPainter& painter, Canvas& canvas, QPointF at, bool bold,
                                bool selected, QColor pen, QColor background,
                                std::string_view bytes) const {
    const Face& face = faces_[bold];
    for (const char byte : bytes) {
        // Glyph 0 is a missing one. With inkEnd at its maximum copyWord refuses the row's later
        // words, so none is copied over the shaped text.
        if (face.glyphs[static_cast<std::uint8_t>(byte)] == 0) {
            painter.drawText(at, TerminalString(bytes));
            canvas.inkEnd = std::numeric_limits<int>::max();  // no telling where it drew
            return;
        }
    }
    const int look = canvas.row != nullptr ? lookOf(bold, pen, background) : -1;
    const auto isBlank = [&](std::size_t i) {
        return face.blank[static_cast<std::uint8_t>(bytes[i])];
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (isBlank(i)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < bytes.size() && !isBlank(end)) {
            ++end;
        }
        // Counted from the piece's start and not summed word by word, so rounding does not build
        // up.
        const QPointF wordAt(at.x() + static_cast<qreal>(i) * charWidth_, at.y());
        const std::string_view text = bytes.substr(i, end - i);
        if (look < 0 || !copyWord(canvas, wordAt, look, selected, text)) {
            drawGlyphs(painter, wordAt, bold, text);
            // A glyph reaches less than half a cell beyond its own.
            canvas.inkEnd =
                std::max(canvas.inkEnd,
                         qCeil(wordAt.x() + (static_cast<qreal>(text.size()) + 0.5) * charWidth_));
        }
        i = end;
    }
}

void TerminalPainter::drawGlyphs(QPainter& painter, QPointF at, bool bold,
                                 std::string_view bytes) const {
    const Face& face = faces_[bold];
    runGlyphs_.clear();
    runPositions_.clear();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        // A blank adds no glyph but still takes its cell, as the position comes from i.
        if (!face.blank[byte]) {
            runGlyphs_.append(face.glyphs[byte]);
            runPositions_.append(QPointF(static_cast<qreal>(i) * charWidth_, 0));
        }
    }
    if (runGlyphs_.isEmpty()) {
        return;
    }
    run_.setRawFont(face.raw);
    run_.setGlyphIndexes(runGlyphs_);
    run_.setPositions(runPositions_);
    painter.drawGlyphRun(at, run_);
}

// Copies the word's picture into the row, or returns false with nothing written, and the caller
// must draw it. The picture is opaque, so it may cover only bare background of its own colour.
bool TerminalPainter::copyWord(Canvas& canvas, QPointF at, int look, bool selected,
                               std::string_view bytes) const {
    if (bytes.size() > LongestWord) {
        return false;
    }
    // Qt places glyphs on 1/64 pixel: the word's pixels depend on that fraction only.
    const qint64 fixed = qRound64(at.x() * 64);
    // An x of 14.40625 gives fixed 922: cell 14 and phase 26.
    const int cell = static_cast<int>(fixed >> 6);
    const Word* found = word(look, static_cast<int>(fixed & 63), bytes);
    if (!found->copied) {
        return false;
    }
    const int left = cell + found->left;
    const int width = found->pixels.width();
    const int right = left + width;
    // With the selection at 20 to 60, a selected word with pixels from 18 would paint highlight
    // outside it. Without a selection both edges are the largest int, so every unselected word is
    // clear.
    const bool clear = selected ? left >= canvas.selectionLeft && right <= canvas.selectionRight
                                : right <= canvas.selectionLeft || left >= canvas.selectionRight;
    // Unselected words left of the selection may spill into it: the selection is drawn later.
    const bool beforeSelection = !selected && left < canvas.selectionLeft;
    // Starting before inkEnd would wipe out the end of the word before.
    if (left < canvas.inkEnd || left < 0 || right > canvas.width || !(clear || beforeSelection)) {
        return false;
    }
    const auto* in = reinterpret_cast<const QRgb*>(found->pixels.constBits());
    const qsizetype inStride = found->pixels.bytesPerLine() / 4;
    QRgb* out = canvas.row + left;
    // The lines from y up to y + rowHeight_ must lie inside the target image.
    for (int y = 0; y < rowHeight_; ++y, out += canvas.stride, in += inStride) {
        std::copy(in, in + width, out);
    }
    canvas.inkEnd = right;
    return true;
}

// Gives the index of a look, adding it if new. Both caches are emptied together, as the keys in
// words_ hold indexes into looks_.
int TerminalPainter::lookOf(bool bold, QColor pen, QColor background) const {
    const Look look{bold, pen.rgb(), background.rgb()};
    auto known = std::find(looks_.begin(), looks_.end(), look);
    if (known == looks_.end()) {
        if (looks_.size() == MostLooks) {
            looks_.clear();
            words_.clear();
        }
        looks_.push_back(look);
        known = looks_.end() - 1;
    }
    return static_cast<int>(known - looks_.begin());
}

// The returned pointer holds only until the next word is added or the cache is cleared, so
// copyWord uses it at once.
const TerminalPainter::Word* TerminalPainter::word(int look, int phase,
                                                   std::string_view bytes) const {
    // The look takes bits 0 to 7, the phase 8 to 13, the length 14 to 16, and the bytes start at
    // 17, five of them ending at bit 56. The length keeps a word apart from the same word followed
    // by zero bytes.
    quint64 key = static_cast<quint64>(look) | static_cast<quint64>(phase) << 8 |
                  static_cast<quint64>(bytes.size()) << 14;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        key |= static_cast<quint64>(static_cast<std::uint8_t>(bytes[i])) << (17 + 8 * i);
    }
    const auto it = words_.constFind(key);
    if (it != words_.constEnd()) {
        return &*it;
    }
    if (words_.size() >= MostWords) {
        words_.clear();
    }
    // Drawn by Qt once, with room around it, on the background it will be copied onto.
    const int room = qCeil(charWidth_) + 1;
    QImage canvas(qCeil(static_cast<qreal>(bytes.size()) * charWidth_) + 2 * room, rowHeight_,
                  QImage::Format_RGB32);
    const Look& style = looks_[static_cast<std::size_t>(look)];
    canvas.fill(style.background);
    {
        // The painter ends with this block, before the pixels are read.
        QPainter painter(&canvas);
        painter.setPen(QColor(style.pen));
        drawGlyphs(painter, QPointF(room + phase / 64.0, ascent_), style.bold, bytes);
    }
    const QRgb blank = style.background | 0xff000000;
    int first = canvas.width();
    int last = -1;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x) {
            if (line[x] != blank) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    Word made;
    if (last >= first) {
        // Ink on the picture's edge may have been cut off, so such a word is not copied; its entry
        // stays, so the picture is not tried again at each use.
        made.copied = first > 0 && last < canvas.width() - 1;
        made.pixels = canvas.copy(first, 0, last - first + 1, rowHeight_);
        // With room 9 and first 8 the ink starts one pixel before the cell, left being -1.
        made.left = first - room;
    }
    return &*words_.insert(key, made);
}

// Copied pixels bypass the painter, so words are copied only into an unscaled RGB32 image under a
// painter without a transform, and pixels must be the image it draws on. The row must already be
// filled with the base colour, as unselected pieces paint no background.
void TerminalPainter::drawRow(QPainter& painter, QImage* pixels, const TerminalText& text,
                              const Row& row, int y, int selectFrom, int selectTo,
                              const QPalette& colours) const {
    const std::string_view bytes = text.line(row.line);
    const auto runs = text.runs(row.line);
    const bool copies =
        copiesWords_ && pixels != nullptr && pixels->format() == QImage::Format_RGB32 &&
        pixels->devicePixelRatio() == 1 && painter.transform().type() == QTransform::TxNone;
    const int selectionFrom = std::clamp(selectFrom, row.from, row.to);
    const int selectionTo = std::clamp(selectTo, row.from, row.to);
    // The selection's edges are rounded inwards, 28.8 to 50.4 becoming 29 to 50, so that a copied
    // selected word stays on fully highlighted pixels.
    Canvas canvas{
        copies ? reinterpret_cast<QRgb*>(pixels->bits() + y * pixels->bytesPerLine()) : nullptr,
        copies ? pixels->bytesPerLine() / 4 : 0,
        copies ? pixels->width() : 0,
        std::numeric_limits<int>::min(),
        qCeil(columnX(selectionFrom - row.from)),
        qFloor(columnX(selectionTo - row.from))};
    if (selectionFrom == selectionTo) {
        canvas.selectionLeft = canvas.selectionRight = std::numeric_limits<int>::max();
    }
    // Runs of a long line are many: start at the one holding the row's first character.
    const auto first = std::upper_bound(
        runs.begin(), runs.end(), static_cast<std::uint32_t>(row.from),
        [](std::uint32_t column, const StyleRun& run) { return column < run.start; });
    // The run before the first one starting past row.from holds it: with runs at 0, 10 and 40,
    // column 20 finds the third and steps back to the second.
    for (std::size_t i = std::max<std::ptrdiff_t>(0, first - runs.begin() - 1);
         i < runs.size() && static_cast<int>(runs[i].start) < row.to; ++i) {
        const int runFrom = std::max(row.from, static_cast<int>(runs[i].start));
        const int runTo = std::min(row.to, i + 1 < runs.size() ? static_cast<int>(runs[i + 1].start)
                                                               : static_cast<int>(bytes.size()));
        if (runFrom >= runTo) {
            continue;
        }
        const TextStyle style = StyleRun::Unpack(runs[i].style);
        painter.setFont(style.bold ? boldFont_ : font_);
        // Up to three pieces: before, inside and after the selection.
        const int cuts[] = {runFrom, std::clamp(selectFrom, runFrom, runTo),
                            std::clamp(selectTo, runFrom, runTo), runTo};
        // A run 0 to 10 with selection 3 to 6 gives cuts 0, 3, 6, 10; a selection from 20 on gives
        // 0, 10, 10, 10, leaving one piece.
        for (int piece = 0; piece < 3; ++piece) {
            const int from = cuts[piece];
            const int to = cuts[piece + 1];
            if (from >= to) {
                continue;
            }
            const qreal x = columnX(from - row.from);
            const bool selected = piece == 1;
            QColor pen(style.colour.r, style.colour.g, style.colour.b);
            QColor background = colours.color(QPalette::Base);
            if (selected) {
                background = colours.color(QPalette::Highlight);
                pen = colours.color(QPalette::HighlightedText);
                // Filled before its text, and after the pieces to the left, whose overhang it
                // covers.
                painter.fillRect(QRectF(x, y, (to - from) * charWidth_, rowHeight_), background);
            }
            painter.setPen(pen);
            drawPiece(painter, canvas, QPointF(x, y + ascent_), style.bold, selected, pen,
                      background, bytes.substr(from, to - from));
        }
    }
    // A selected line break shows as a selected blank after the line.
    const int lineEnd = static_cast<int>(bytes.size());
    // The break sits at column lineEnd: in a line of 10, selecting 4 to 11 takes it in and 4 to 10
    // does not.
    if (row.last && selectFrom <= lineEnd && lineEnd < selectTo) {
        painter.fillRect(QRectF(columnX(row.to - row.from), y, charWidth_, rowHeight_),
                         colours.color(QPalette::Highlight));
    }
}
