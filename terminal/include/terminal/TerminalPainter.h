#pragma once
// Draws the terminal's rows: the monospace font in its two faces and its cell metrics, and each
// row as glyph runs looked up in per-face tables of the 256 code page characters, so that a frame
// shapes no text.

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPalette>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <array>
#include <string_view>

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
    void drawRow(QPainter& painter, const TerminalText& text, const Row& row, int y, int selectFrom,
                 int selectTo, const QPalette& colours) const;

  private:
    void drawPiece(QPainter& painter, QPointF at, bool bold, std::string_view bytes) const;

    QFont font_;
    QFont boldFont_;
    // Each face's glyph for every code page character (0 where it has none), so that rows are
    // drawn without shaping their text again on every frame; blank glyphs are not drawn.
    struct Face {
        QRawFont raw;
        std::array<quint32, 256> glyphs{};
        std::array<bool, 256> blank{};
    };
    std::array<Face, 2> faces_;  // regular, bold
    mutable QList<quint32> runGlyphs_;
    mutable QList<QPointF> runPositions_;
    mutable QGlyphRun run_;
    qreal charWidth_ = 7;
    int rowHeight_ = 14;
    int ascent_ = 11;
};
