#pragma once
// The windows' positions and sizes are given in pixels for an 8-point font at 96 dots per inch.
// Each is multiplied by one factor measured from the font actually in use, so that no caption
// is clipped whatever font fontconfig supplies and whatever the screen's resolution.

#include <QFont>
#include <QRect>

namespace layout {

// Liberation Sans 8 pt: metric-compatible with the font the pixel positions were made for.
QFont WindowFont();

// The factor for the window font: the larger of its character height against 11 pixels and the
// widths of reference captions against the pixels they are given.
double Scale();

// A length or rectangle in 96-dpi pixels at the current scale.
int Scaled(int pixels);
QRect Scaled(int left, int top, int width, int height);

}  // namespace layout
