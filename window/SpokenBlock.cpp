#include "SpokenBlock.h"

#include <QAccessible>
#include <QWidget>

#include <utility>

namespace mctest {

TSpokenBlock::TSpokenBlock(QWidget& window, std::vector<QWidget*> focusable,
                           const QString& question)
    : QObject(&window), focusable_(std::move(focusable)), question_(question) {
  // Qt's cache owns the interface from here on and deletes it with this object.
  QAccessible::registerAccessibleInterface(new TSpokenBlockAccessible(this));
  Describe();
}

void TSpokenBlock::Announce(const QString& question, const QString& answers) {
  question_ = question;
  answers_ = answers;
  Describe();
  QAccessibleEvent shown(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

void TSpokenBlock::Describe() {
  const QString block = answers_.isEmpty() ? question_ : question_ + u' ' + answers_;
  for (QWidget* control : focusable_) control->setAccessibleDescription(block);
}

TSpokenBlockAccessible::TSpokenBlockAccessible(TSpokenBlock* block) : QAccessibleObject(block) {}

QAccessibleInterface* TSpokenBlockAccessible::parent() const {
  return QAccessible::queryAccessibleInterface(object()->parent());
}

QString TSpokenBlockAccessible::text(QAccessible::Text t) const {
  switch (t) {
    case QAccessible::Name:
      return block().Question();
    case QAccessible::Description:
      return block().Answers();
    default:
      return {};
  }
}

const TSpokenBlock& TSpokenBlockAccessible::block() const {
  return *static_cast<const TSpokenBlock*>(object());
}

}  // namespace mctest
