#include "ProgramIcon.h"

#include <QSize>
#include <QString>

namespace mctest {

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128}) {
    icon.addFile(QStringLiteral(":/icons/mctest-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace mctest
