/*
 * Keeps pictures of text rows in slots of one image, rowOfSlot_ naming the row each slot shows, -1
 * for none. fit comes first, as it makes the slots. stored marks a row as drawn, and holds reports
 * it until a drop, a new fit or another row in its slot.
 */
#include "terminal/RowCache.h"

#include <QtMath>
#include <algorithm>

void RowCache::fit(int width, int rowHeight, int rows, qreal devicePixelRatio) {
    // One slot more than rows fit, so that a partly shown row at the bottom has its own.
    const auto slotCount = static_cast<std::size_t>(std::max(1, rows + 1));
    if (width == width_ && rowHeight == rowHeight_ && slotCount == rowOfSlot_.size() &&
        devicePixelRatio == ratio_) {
        return;
    }
    width_ = width;
    rowHeight_ = rowHeight;
    ratio_ = devicePixelRatio;
    // Opaque, so that drawing a row out is a plain copy.
    image_ = QImage(qCeil(width * ratio_), qCeil(static_cast<int>(slotCount) * rowHeight * ratio_),
                    QImage::Format_RGB32);
    image_.setDevicePixelRatio(ratio_);
    // The new image has undefined pixels, so no slot may claim a row yet.
    rowOfSlot_.assign(slotCount, -1);
}

void RowCache::useColours(QColor base, QColor highlight, QColor highlightedText) {
    const QColor colours[] = {base, highlight, highlightedText};
    if (!std::equal(std::begin(colours), std::end(colours), std::begin(colours_))) {
        std::copy(std::begin(colours), std::end(colours), std::begin(colours_));
        // The pictures have the old colours in their pixels.
        dropAll();
    }
}

bool RowCache::holds(int row) const {
    return !rowOfSlot_.empty() && rowOfSlot_[slotOf(row)] == row;
}

QRect RowCache::slot(int row) const {
    return {0, slotOf(row) * rowHeight_, width_, rowHeight_};
}

void RowCache::stored(int row) {
    rowOfSlot_[slotOf(row)] = row;
}

// The slot in the image's own pixels: slot 2 with rows 16 high at ratio 1.5 starts at y 48 and is
// 24 high.
QRectF RowCache::source(int row) const {
    const QRect rect = slot(row);
    return {rect.x() * ratio_, rect.y() * ratio_, rect.width() * ratio_, rect.height() * ratio_};
}

void RowCache::dropFrom(int row) {
    for (int& held : rowOfSlot_) {
        if (held >= row) {
            held = -1;
        }
    }
}

void RowCache::drop(int first, int last) {
    for (int& held : rowOfSlot_) {
        if (held >= first && held <= last) {
            held = -1;
        }
    }
}

void RowCache::dropAll() {
    std::fill(rowOfSlot_.begin(), rowOfSlot_.end(), -1);
}
