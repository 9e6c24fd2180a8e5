#include "Label.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "LabelAccessible.h"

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

}  // namespace mctest
