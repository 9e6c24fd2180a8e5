/*
 * Registers, once per process, an accessibility factory that answers for the form's class name and
 * returns null for other objects, leaving them to Qt's own lookup.
 */
#include "FormAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "Unit1.h"

namespace mctest {
namespace {

QAccessibleInterface* FormFactory(const QString& className, QObject* object) {
  if (object == nullptr || !object->isWidgetType() ||
      className != QLatin1String(TForm1::staticMetaObject.className())) {
    return nullptr;
  }
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

}  // namespace

void InstallFormAccessibility() {
  // The static's initialiser runs once, so repeated calls add no second factory.
  [[maybe_unused]] static const bool installed = [] {
    QAccessible::installFactory(FormFactory);
    return true;
  }();
}

}  // namespace mctest
