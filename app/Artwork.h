#pragma once
// The pictures drawn for Morvik, 16 colours each, from the Artwork resource: the 32 x 32
// application icon "morvik" and the 16 x 16 button pictures "stopwatch", "prohibition",
// "gears", "eraser", "append_crc", "check" and "cross". Each is drawn a second time at twice the
// size (name@2x), for screens scaled by two or more. Buttons grey a picture themselves while
// disabled (the icon's disabled mode).

#include <QIcon>
#include <QPixmap>

namespace artwork {

// At the screen's device pixel ratio; its size in device-independent pixels is the drawn size.
QPixmap Picture(const char* name);
// Both sizes: Qt picks the one that suits the size and the device pixel ratio it paints at.
QIcon Icon(const char* name);

}  // namespace artwork
