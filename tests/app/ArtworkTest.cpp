// The pictures come in two sizes, and Qt takes the one drawn for the device pixel ratio it paints
// at rather than enlarging the small one.

#include <QImage>
#include <QTest>

#include "app/Artwork.h"

class ArtworkTest : public QObject {
    Q_OBJECT
  private slots:
    void eachPictureIsDrawnAtTwiceTheSize_data();
    void eachPictureIsDrawnAtTwiceTheSize();
};

void ArtworkTest::eachPictureIsDrawnAtTwiceTheSize_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::newRow("morvik") << "morvik" << 32;
    for (const char* button :
         {"stopwatch", "prohibition", "gears", "eraser", "append_crc", "check", "cross"}) {
        QTest::newRow(button) << button << 16;
    }
}

void ArtworkTest::eachPictureIsDrawnAtTwiceTheSize() {
    QFETCH(QString, name);
    QFETCH(int, size);
    const QByteArray latin = name.toLatin1();
    const QImage small(QStringLiteral(":/artwork/%1.xpm").arg(name));
    const QImage large(QStringLiteral(":/artwork/%1@2x.xpm").arg(name));
    QCOMPARE(small.size(), QSize(size, size));
    QCOMPARE(large.size(), QSize(2 * size, 2 * size));

    const QIcon icon = artwork::Icon(latin.constData());
    const QPixmap atOne = icon.pixmap(QSize(size, size), 1.0);
    QCOMPARE(atOne.toImage().convertToFormat(QImage::Format_ARGB32),
             small.convertToFormat(QImage::Format_ARGB32));
    const QPixmap atTwo = icon.pixmap(QSize(size, size), 2.0);
    QCOMPARE(atTwo.deviceIndependentSize().toSize(), QSize(size, size));
    QCOMPARE(atTwo.toImage().convertToFormat(QImage::Format_ARGB32),
             large.convertToFormat(QImage::Format_ARGB32));

    // Under an unscaled screen the picture is the one drawn at its size.
    const QPixmap picture = artwork::Picture(latin.constData());
    QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(size, size));
}

QTEST_MAIN(ArtworkTest)
#include "ArtworkTest.moc"
