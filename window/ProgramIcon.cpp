#include "ProgramIcon.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QResource>
#include <QString>

#include <cstddef>
#include <cstring>

namespace mctest {

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128}) {
    // Raw pixels: no image reader to look for its plugins, nothing to decode.
    const QByteArray pixels =
        QResource(QStringLiteral(":/icons/mctest-%1.rgba").arg(size)).uncompressedData();
    if (pixels.size() != size * size * 4) continue;
    QImage image(size, size, QImage::Format_RGBA8888);  // rows of 4 * size bytes, unpadded
    std::memcpy(image.bits(), pixels.constData(), static_cast<std::size_t>(pixels.size()));
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace mctest
