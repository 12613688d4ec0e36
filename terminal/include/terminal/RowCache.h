#pragma once
// The rows on the screen, each rendered once. A view that follows a stream shows most of its
// rows again one frame later, only higher up: it copies them out of here instead of asking the
// window system to move the pixels on the screen (which Qt's X11 backing store does twice, in
// its own pixmap and again into the window), and renders only the rows that came into view or
// changed.

#include <QColor>
#include <QImage>
#include <QRect>
#include <vector>

class RowCache {
  public:
    // Slots for `rows` rows of `width` by `rowHeight` pixels; keeps what it holds when nothing
    // changed.
    void fit(int width, int rowHeight, int rows, qreal devicePixelRatio);
    // Colours the rows were rendered with: another background or selection drops them all.
    void useColours(QColor base, QColor highlight, QColor highlightedText);

    bool holds(int row) const;
    // The slot a row is rendered into, in the image's own coordinates (device-independent
    // pixels); the caller renders it there and then calls stored().
    QRect slot(int row) const;
    void stored(int row);
    // Source rectangle of a held row in image pixels, for drawing it out.
    QRectF source(int row) const;
    QImage& image() { return image_; }

    void dropFrom(int row);  // rows from this one on changed
    void drop(int first, int last);
    void dropAll();

  private:
    int slotOf(int row) const { return row % static_cast<int>(rowOfSlot_.size()); }

    QImage image_;
    std::vector<int> rowOfSlot_;  // -1: empty
    int width_ = 0;
    int rowHeight_ = 0;
    qreal ratio_ = 1;
    QColor colours_[3];
};
