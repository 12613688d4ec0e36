// What the terminal paints, pixel for pixel: every visible character as Qt draws it on its own in
// its cell, in its look, with the selection and the caret, after the view followed a stream and
// was scrolled.

#include <QFontMetricsF>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QtTest>
#include <string>

#include "terminal/TerminalPainter.h"
#include "terminal/TerminalView.h"

using exchange::Rgb;

namespace {

// The viewport as it should look: the background, the selection, and each character drawn by
// itself where the view shows it, in the order the characters come.
QImage Expected(TerminalView& view) {
    const TerminalPainter metrics;
    QFont bold = metrics.font();
    bold.setBold(true);
    const int ascent = qCeil(QFontMetricsF(metrics.font()).ascent());
    const int rowHeight = metrics.rowHeight();
    const QPalette& colours = view.palette();
    QWidget* viewport = view.viewport();
    QImage image(viewport->size(), QImage::Format_RGB32);
    image.fill(colours.color(QPalette::Base));
    QPainter painter(&image);
    const QString text = view.plainText();
    const int top = view.firstVisibleRow();
    // The selection first, then the glyphs over it: a glyph may reach into the next cell.
    for (const bool glyphs : {false, true}) {
        for (int position = 0; position <= text.size(); ++position) {
            const QPoint centre = view.pointOf(position);
            const int row = centre.y() / rowHeight;
            if (view.rowOf(position) < top || row * rowHeight >= viewport->height()) {
                continue;
            }
            const int column = qFloor((centre.x() - TerminalPainter::Margin) / metrics.charWidth());
            const QRectF cell(metrics.columnX(column), row * rowHeight, metrics.charWidth(),
                              rowHeight);
            const bool selected =
                position >= view.selectionStart() && position < view.selectionEnd();
            painter.setClipRect(QRect(0, row * rowHeight, viewport->width(), rowHeight));
            if (!glyphs) {
                if (selected) {
                    painter.fillRect(cell, colours.color(QPalette::Highlight));
                }
                continue;
            }
            if (position == text.size() || text[position] == QLatin1Char('\n')) {
                continue;
            }
            const TextStyle style = view.styleAt(position);
            painter.setFont(style.bold ? bold : metrics.font());
            painter.setPen(selected ? colours.color(QPalette::HighlightedText)
                                    : QColor(style.colour.r, style.colour.g, style.colour.b));
            painter.drawText(QPointF(cell.x(), cell.y() + ascent), QString(text[position]));
        }
    }
    if (view.hasFocus()) {  // the caret, over everything at the left edge of its cell
        const QPoint centre = view.pointOf(view.caretPosition());
        const int width = view.style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, &view);
        painter.setClipping(false);
        const int column = qFloor((centre.x() - TerminalPainter::Margin) / metrics.charWidth());
        painter.fillRect(qRound(metrics.columnX(column)), centre.y() / rowHeight * rowHeight,
                         std::max(1, width), rowHeight, Qt::black);
    }
    return image;
}

QString Hex(int seed, int bytes) {
    QString line;
    for (int i = 0; i < bytes; ++i) {
        line += QStringLiteral("%1 ").arg((seed * 37 + i * 11) % 256, 2, 16, QLatin1Char('0'));
    }
    return line.toUpper();
}

}  // namespace

class TerminalPixelsTest : public QObject {
    Q_OBJECT
  private slots:
    void paintsEachCharacterAsQtDrawsIt();
};

void TerminalPixelsTest::paintsEachCharacterAsQtDrawsIt() {
    TerminalView view;
    view.resize(520, 260);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Both what a fresh painting gives and what the screen holds after the frames so far.
    const auto matches = [&](const char* what) {
        view.Repaint();
        QCoreApplication::processEvents();
        const QImage expected = Expected(view);
        const QRect area(view.viewport()->mapTo(&view, QPoint()), view.viewport()->size());
        const QImage pictures[] = {
            view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32),
            view.screen()
                ->grabWindow(view.winId(), area.x(), area.y(), area.width(), area.height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32)};
        for (const QImage& painted : pictures) {
            if (painted != expected) {
                painted.save(QDir::temp().filePath(QStringLiteral("terminal-painted.png")));
                expected.save(QDir::temp().filePath(QStringLiteral("terminal-expected.png")));
                qWarning("%s: the pictures are in %s", what, qPrintable(QDir::tempPath()));
                return false;
            }
        }
        return true;
    };
    // A stream as the exchange writes it: requests bold red, replies regular green, hex lines
    // long enough to wrap, so words start at every fraction of a pixel.
    for (int line = 0; line < 40; ++line) {
        view.SetSelBold(line % 3 == 0);
        view.SetSelColour(line % 3 == 0 ? Rgb{255, 0, 0} : Rgb{0, 128, 0});
        view.AddLine(Hex(line, 8 + line % 29).toStdString());
    }
    QVERIFY(matches("a stream of hex lines, following the end"));

    // Text: words longer than the ones kept as pictures, the code page's upper half, glyphs that
    // reach beyond their cells, words run together in two looks.
    view.SetSelBold(false);
    view.SetSelColour({0, 0, 0});
    view.SetSelStart(view.TextLength());
    view.SetSelText(
        "L0000001 ABCDEFGHIJKLMNOPQRSTU\r\n\xC4rger \xFC"
        "ber W_W %&% fa\xE7"
        "ade W");
    view.SetSelBold(true);
    view.SetSelColour({255, 0, 0});
    view.SetSelText("_W_ AT+CSQ\r\n");
    QVERIFY(matches("text in several looks"));

    // A selection from the middle of one word into the middle of a wrapped hex line.
    const int end = view.TextLength();
    view.setSelection(end - 60, end - 213);
    QVERIFY(matches("a selection over several rows"));
    view.setSelection(end, end);

    view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() - 7);
    QVERIFY(matches("scrolled up by seven rows"));
    view.verticalScrollBar()->setValue(3);
    QVERIFY(matches("scrolled further than the view is high"));
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    for (int line = 0; line < 5; ++line) {
        view.AddLine(Hex(line + 100, 16).toStdString());
    }
    QVERIFY(matches("back at the end, five lines more"));
}

QTEST_MAIN(TerminalPixelsTest)
#include "TerminalPixelsTest.moc"
