/*
 * Draws a one-line caption and gives screen readers its text. A new text and a font change both go
 * through Fit, which takes its size from sizeHint and then emits Resized. Measuring and painting
 * share kFlags, so the size matches what is drawn. The constructor installs the accessibility
 * factory, so it is in place before a label can be queried.
 */
#include "Label.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace mctest {

namespace {

constexpr int kFlags =
    Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic | Qt::TextExpandTabs;

}  // namespace

TLabel::TLabel(QWidget* parent) : QWidget(parent) {
  InstallLabelAccessibility();
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TLabel::setText(const QString& text) {
  const qsizetype nul = text.indexOf(QChar(u'\0'));
  text_ = nul < 0 ? text : text.left(nul);
  // Measures text_, so it must come after the assignment.
  Fit();
  update();
  // A screen reader is told, so it reads the new text and not the one it has cached.
  if (QAccessible::isActive()) {
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
  }
}

QSize TLabel::sizeHint() const { return fontMetrics().size(kFlags, text_); }

void TLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), kFlags, text_);
}

void TLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) Fit();
  QWidget::changeEvent(event);
}

void TLabel::Fit() {
  resize(sizeHint());
  emit Resized();
}

namespace {

constexpr qsizetype kMaxSpoken = 64 * 1024;

QAccessibleInterface* LabelFactory(const QString& className, QObject* object) {
  // Qt asks again with each base class's name, so a class derived from TLabel is matched too.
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
  // An accessible name set on the widget wins over the label's text.
  if (t != QAccessible::Name || !widget()->accessibleName().isEmpty()) {
    return QAccessibleWidget::text(t);
  }
  return SpokenLabelText(static_cast<const TLabel*>(widget())->text());
}

QString SpokenLabelText(const QString& text) {
  QString spoken;
  spoken.reserve(std::min(text.size(), kMaxSpoken));
  for (qsizetype i = 0; i < text.size() && spoken.size() < kMaxSpoken; ++i) {
    // Drops the marker and keeps what follows: "a&&b" gives "a&b", "&x" gives "x", and a lone "&"
    // at the end stays.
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
