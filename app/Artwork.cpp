#include "Artwork.h"

#include <QGuiApplication>
#include <QString>

static void LoadArtwork() {
    // The resource lives in a static library, so it has to be registered by hand.
    static const bool loaded = [] {
        Q_INIT_RESOURCE(Artwork);
        return true;
    }();
    (void)loaded;
}

static QPixmap Load(const char* name, const char* suffix) {
    LoadArtwork();
    return QPixmap(
        QStringLiteral(":/artwork/%1%2.xpm").arg(QLatin1String(name), QLatin1String(suffix)));
}

namespace artwork {

QPixmap Picture(const char* name) {
    const QSize size = Load(name, "").size();
    const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
    return Icon(name).pixmap(size, ratio);
}

QIcon Icon(const char* name) {
    QIcon icon(Load(name, ""));
    icon.addPixmap(Load(name, "@2x"));
    return icon;
}

}  // namespace artwork
