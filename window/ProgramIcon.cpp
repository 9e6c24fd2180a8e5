#include "ProgramIcon.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QResource>
#include <QString>

namespace mctest {

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128}) {
    // Raw pixels: no image reader to look for its plugins, nothing to decode. Stored
    // uncompressed, they are read where the program file holds them, rows of 4 * size bytes.
    const QByteArray pixels =
        QResource(QStringLiteral(":/icons/mctest-%1.rgba").arg(size)).uncompressedData();
    if (pixels.size() != size * size * 4) continue;
    const QImage image(reinterpret_cast<const uchar*>(pixels.constData()), size, size, size * 4,
                       QImage::Format_RGBA8888);
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace mctest
