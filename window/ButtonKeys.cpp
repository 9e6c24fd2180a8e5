#include "ButtonKeys.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace mctest {

TButtonKeys::TButtonKeys(QAbstractButton& button) : QObject(&button), button_(button) {
  button.installEventFilter(this);
}

bool TButtonKeys::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &button_) return false;
  const bool press = event->type() == QEvent::KeyPress;
  if (!press && event->type() != QEvent::KeyRelease) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Space:
      // Held down, the button shows pressed; it clicks when the key comes up.
      if (key->isAutoRepeat()) return true;
      if (press) {
        button_.setDown(true);
      } else if (button_.isDown()) {
        button_.setDown(false);
        button_.click();
      }
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A held key clicks once, so it cannot race through the questions.
      if (press && !key->isAutoRepeat()) button_.click();
      return true;
    default:
      return false;
  }
}

}  // namespace mctest
