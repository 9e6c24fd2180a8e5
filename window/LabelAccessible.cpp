/*
 * Supplies the accessible object for a label: the factory creates it on a class name match, and a
 * request for its name is answered from the label's current text through SpokenLabelText.
 */
#include "LabelAccessible.h"

#include <QAccessible>

#include <algorithm>

#include "Label.h"

namespace mctest {
namespace {

constexpr qsizetype kMaxSpoken = 64 * 1024;

QAccessibleInterface* LabelFactory(const QString& className, QObject* object) {
  if (object == nullptr || !object->isWidgetType() ||
      className != QLatin1String(TLabel::staticMetaObject.className())) {
    return nullptr;
  }
  return new TLabelAccessible(static_cast<TLabel*>(object));
}

}  // namespace

TLabelAccessible::TLabelAccessible(TLabel* label)
    : QAccessibleWidget(label, QAccessible::StaticText) {}

QString TLabelAccessible::text(QAccessible::Text t) const {
  if (t != QAccessible::Name || !widget()->accessibleName().isEmpty()) {
    return QAccessibleWidget::text(t);
  }
  return SpokenLabelText(static_cast<const TLabel*>(widget())->text());
}

QString SpokenLabelText(const QString& text) {
  QString spoken;
  spoken.reserve(std::min(text.size(), kMaxSpoken));
  // The limit counts characters spoken, not read, so skipped markers do not use it up.
  for (qsizetype i = 0; i < text.size() && spoken.size() < kMaxSpoken; ++i) {
    // The second of a pair is never taken as a new marker: "&&&x" gives "&x".
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    spoken += text[i];
  }
  return spoken;
}

void InstallLabelAccessibility() {
  [[maybe_unused]] static const bool installed = [] {
    QAccessible::installFactory(LabelFactory);
    return true;
  }();
}

}  // namespace mctest
