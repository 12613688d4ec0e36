#pragma once
// Draws the terminal's rows: the monospace font in its two faces and its cell metrics, and each
// row as glyph runs looked up in per-face tables of the 256 code page characters, so that a frame
// shapes no text. Into an image it copies the words of a row (the glyphs between two blanks)
// from images of them that Qt drew once for each look and sub-pixel offset: blending every glyph
// on every row costs far more than copying a few pixels, and the pixels are the same.

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPalette>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <array>
#include <string_view>
#include <vector>

#include "TerminalText.h"

class QPainter;

// Code page bytes as the characters they stand for.
QString TerminalString(std::string_view bytes);

class TerminalPainter {
  public:
    static constexpr int Margin = 2;  // pixels left of the text, like the rich edit's

    TerminalPainter();

    const QFont& font() const { return font_; }
    qreal charWidth() const { return charWidth_; }
    int rowHeight() const { return rowHeight_; }
    qreal columnX(int column) const { return Margin + column * charWidth_; }

    // One wrapped row of a line: its characters [from, to) counted within the line; `last` for
    // the line's last row. The selection [selectFrom, selectTo) is counted within the line too.
    struct Row {
        int line;
        int from;
        int to;
        bool last;
    };
    // `pixels`, when given, is the image the painter paints on, without a transform, clipped to
    // the row: words are copied into it instead of drawn.
    void drawRow(QPainter& painter, QImage* pixels, const TerminalText& text, const Row& row, int y,
                 int selectFrom, int selectTo, const QPalette& colours) const;

  private:
    // Each face's glyph for every code page character (0 where it has none), so that rows are
    // drawn without shaping their text again on every frame; blank glyphs are not drawn.
    struct Face {
        QRawFont raw;
        std::array<quint32, 256> glyphs{};
        std::array<bool, 256> blank{};
    };
    // A row being drawn into an image: where a copied word may go. A copy must stay off the
    // pixels an earlier glyph drew on and off a selection drawn before it.
    struct Canvas {
        QRgb* row;         // the row's first line of pixels; null: every glyph is drawn
        qsizetype stride;  // pixels from one line to the next
        int width;
        int inkEnd;         // columns left of it may hold ink
        int selectionLeft;  // the selection's pixels, [left, right)
        int selectionRight;
    };
    struct Word {
        QImage pixels;       // the word on its background, only the columns it draws on
        int left = 0;        // its first column from the pixel its first cell starts in
        bool copied = true;  // false: it reaches the edge of its image and is drawn instead
    };
    void drawPiece(QPainter& painter, Canvas& canvas, QPointF at, bool bold, bool selected,
                   QColor pen, QColor background, std::string_view bytes) const;
    void drawGlyphs(QPainter& painter, QPointF at, bool bold, std::string_view bytes) const;
    bool copyWord(Canvas& canvas, QPointF at, int look, bool selected,
                  std::string_view bytes) const;
    int lookOf(bool bold, QColor pen, QColor background) const;
    const Word* word(int look, int phase, std::string_view bytes) const;

    QFont font_;
    QFont boldFont_;
    std::array<Face, 2> faces_;  // regular, bold
    bool copiesWords_ = false;   // cells start on whole 1/64 pixels, so a word's pixels repeat
    struct Look {
        bool bold;
        QRgb pen;
        QRgb background;
        bool operator==(const Look&) const = default;
    };
    mutable std::vector<Look> looks_;
    mutable QHash<quint64, Word> words_;  // by look, sub-pixel offset and bytes
    mutable QList<quint32> runGlyphs_;
    mutable QList<QPointF> runPositions_;
    mutable QGlyphRun run_;
    qreal charWidth_ = 7;
    int rowHeight_ = 14;
    int ascent_ = 11;
};
