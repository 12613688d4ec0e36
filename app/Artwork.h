#pragma once
// The pictures drawn for Morvik, 16 colours each, from the Artwork resource: the 32 x 32
// application icon "morvik" and the 16 x 16 button pictures "stopwatch", "prohibition",
// "gears", "eraser", "append_crc", "check" and "cross". Buttons grey a picture themselves
// while disabled (the icon's disabled mode).

#include <QIcon>
#include <QPixmap>

namespace artwork {

QPixmap Picture(const char* name);
QIcon Icon(const char* name);

}  // namespace artwork
