#include "Artwork.h"

#include <QString>

static void LoadArtwork() {
    // The resource lives in a static library, so it has to be registered by hand.
    static const bool loaded = [] {
        Q_INIT_RESOURCE(Artwork);
        return true;
    }();
    (void)loaded;
}

namespace artwork {

QPixmap Picture(const char* name) {
    LoadArtwork();
    return QPixmap(QStringLiteral(":/artwork/%1.xpm").arg(QLatin1String(name)));
}

QIcon Icon(const char* name) {
    return QIcon(Picture(name));
}

}  // namespace artwork
