#pragma once
// The windows are designed in pixels for an 8-point font at 96 dots per inch. Every designed
// position and size is multiplied by one factor measured from the font actually in use, so that
// no caption is clipped whatever font fontconfig supplies and whatever the screen's resolution.

#include <QFont>
#include <QRect>

namespace design {

// Liberation Sans 8 pt: metric-compatible with the font the pixel positions were made for.
QFont WindowFont();

// The factor for the window font: the larger of its character height against the designed 11
// pixels and the widths of reference captions against their designed widths.
double Scale();

// A designed length or rectangle at the current scale.
int Scaled(int designed);
QRect Scaled(int left, int top, int width, int height);

}  // namespace design
