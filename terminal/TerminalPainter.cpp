#include "terminal/TerminalPainter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <cstdint>

#include "codepage/Cp1252.h"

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
            face.blank[space] =
                glyphs[space] != 0 && face.raw.boundingRect(glyphs[space]).isEmpty();
        }
    }
}

// One cell per character; a piece with a character its face has no glyph for is shaped, so
// that the font fallback can find one.
void TerminalPainter::drawPiece(QPainter& painter, QPointF at, bool bold,
                                std::string_view bytes) const {
    const Face& face = faces_[bold];
    runGlyphs_.clear();
    runPositions_.clear();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (face.glyphs[byte] == 0) {
            painter.drawText(at, TerminalString(bytes));
            return;
        }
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

void TerminalPainter::drawRow(QPainter& painter, const TerminalText& text, const Row& row, int y,
                              int selectFrom, int selectTo, const QPalette& colours) const {
    const std::string_view bytes = text.line(row.line);
    const auto runs = text.runs(row.line);

    // Runs of a long line are many: start at the one holding the row's first character.
    const auto first = std::upper_bound(
        runs.begin(), runs.end(), static_cast<std::uint32_t>(row.from),
        [](std::uint32_t column, const StyleRun& run) { return column < run.start; });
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
        for (int piece = 0; piece < 3; ++piece) {
            const int from = cuts[piece];
            const int to = cuts[piece + 1];
            if (from >= to) {
                continue;
            }
            const qreal x = columnX(from - row.from);
            const bool selected = piece == 1;
            if (selected) {
                painter.fillRect(QRectF(x, y, (to - from) * charWidth_, rowHeight_),
                                 colours.color(QPalette::Highlight));
                painter.setPen(colours.color(QPalette::HighlightedText));
            } else {
                painter.setPen(QColor(style.colour.r, style.colour.g, style.colour.b));
            }
            drawPiece(painter, QPointF(x, y + ascent_), style.bold, bytes.substr(from, to - from));
        }
    }
    // A selected line break shows as a selected blank after the line.
    const int lineEnd = static_cast<int>(bytes.size());
    if (row.last && selectFrom <= lineEnd && lineEnd < selectTo) {
        painter.fillRect(QRectF(columnX(row.to - row.from), y, charWidth_, rowHeight_),
                         colours.color(QPalette::Highlight));
    }
}
