#include "LayoutScale.h"

#include <QFontMetricsF>
#include <QString>
#include <algorithm>
#include <cmath>

namespace layout {
namespace {

constexpr double kCharHeight = 11.0;  // of the 8-point font at 96 dpi

// Captions of auto-sized labels with the widths they are laid out for: the best measure of
// how much wider the font in use runs.
struct ReferenceCaption {
    const char* text;
    double width;
};
constexpr ReferenceCaption kReferences[] = {
    {"String to send", 65}, {"Delay (mS)", 55}, {"Comm Port", 51}, {"Baud Rate", 51},
    {"Parity", 26},         {"Stop Bits", 42},  {"Data Bits", 43},
};

double MeasureScale() {
    const QFontMetricsF metrics(WindowFont());
    double scale = metrics.height() / kCharHeight;
    for (const auto& reference : kReferences) {
        const double needed =
            std::ceil(metrics.horizontalAdvance(QString::fromLatin1(reference.text)));
        scale = std::max(scale, needed / reference.width);
    }
    return std::max(scale, 1.0);
}

}  // namespace

QFont WindowFont() {
    QFont font(QStringLiteral("Liberation Sans"), 8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

double Scale() {
    static const double scale = MeasureScale();
    return scale;
}

int Scaled(int pixels) {
    return static_cast<int>(std::lround(pixels * Scale()));
}

QRect Scaled(int left, int top, int width, int height) {
    // Edges are scaled, not sizes, so controls that touch at 96 dpi still touch.
    const int x = Scaled(left);
    const int y = Scaled(top);
    return QRect(x, y, Scaled(left + width) - x, Scaled(top + height) - y);
}

}  // namespace layout
