// Build-time helper: writes a picture of the artwork as a PNG of the given size for the icon
// theme. Enlarged by whole pixels, so the drawn pixels stay sharp.
//   icon-png INPUT.xpm OUTPUT.png SIZE
#include <QImage>
#include <QString>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        (void)std::fprintf(stderr, "usage: icon-png INPUT OUTPUT SIZE\n");
        return 2;
    }
    const QImage picture(QString::fromLocal8Bit(argv[1]));
    const int size = QString::fromLatin1(argv[3]).toInt();
    if (picture.isNull() || size <= 0) {
        (void)std::fprintf(stderr, "icon-png: cannot read %s\n", argv[1]);
        return 1;
    }
    const QImage icon = picture.convertToFormat(QImage::Format_ARGB32)
                            .scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!icon.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        (void)std::fprintf(stderr, "icon-png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
