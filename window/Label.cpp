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
  whole_ = nul < 0 ? text : text.left(nul);
  hasText_ = true;
  CutToMaxWidth();
  Fit();
  update();
  // A screen reader is told, so it reads the new text and not the one it has cached.
  if (QAccessible::isActive()) {
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
  }
}

QSize TLabel::sizeHint() const { return hasText_ ? textSize_ : fontMetrics().size(kFlags, text_); }

void TLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), kFlags, text_);
}

void TLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange && hasText_) {
    CutToMaxWidth();
    Fit();
  }
  QWidget::changeEvent(event);
}

namespace {

constexpr qsizetype kPiece = 1024;  // characters measured at a time

// The end of the piece of `text` that starts at `start` and is at most `length` long, moved back
// so that it splits no character of two UTF-16 units.
qsizetype PieceEnd(const QString& text, qsizetype start, qsizetype length) {
  qsizetype end = std::min(text.size(), start + length);
  if (end < text.size() && end > start + 1 && text[end - 1].isHighSurrogate()) --end;
  return end;
}

}  // namespace

// Measured a piece at a time, so that a line of megabytes costs only what fits; a piece's width
// leaves out how it joins the next, which a tab or a kerned pair changes by a few pixels.
void TLabel::CutToMaxWidth() {
  const QFontMetrics metrics = fontMetrics();
  const auto width = [&](qsizetype start, qsizetype end) {
    return metrics.size(kFlags, whole_.mid(start, end - start)).width();
  };
  if (whole_.size() <= kPiece) {
    // One piece: measured whole, as it is drawn.
    textSize_ = metrics.size(kFlags, whole_);
    if (textSize_.width() <= kMaxWidth) {
      text_ = whole_;
      return;
    }
  }
  qsizetype start = 0;
  int reached = 0;
  while (start < whole_.size()) {
    const qsizetype end = PieceEnd(whole_, start, kPiece);
    const int piece = width(start, end);
    if (reached + piece > kMaxWidth) {
      // The longest start of the piece that still fits.
      qsizetype fits = 0;
      for (qsizetype step = kPiece / 2; step > 0; step /= 2) {
        const qsizetype more = PieceEnd(whole_, start, fits + step);
        if (more > start + fits && reached + width(start, more) <= kMaxWidth) fits = more - start;
      }
      text_ = whole_.left(start + fits);
      TrimToMaxWidth();
      return;
    }
    reached += piece;
    start = end;
  }
  text_ = whole_;
  TrimToMaxWidth();
}

// The whole measured once: where the pieces joined wider than they measured apart, the last
// characters go, as many as the excess is wide on average and one more. The last measure is the
// label's size, so that a long line is not laid out once more to size the label.
void TLabel::TrimToMaxWidth() {
  const QFontMetrics metrics = fontMetrics();
  for (textSize_ = metrics.size(kFlags, text_); textSize_.width() > kMaxWidth && !text_.isEmpty();
       textSize_ = metrics.size(kFlags, text_)) {
    const int width = textSize_.width();
    const qsizetype excess = (width - kMaxWidth) * text_.size() / width + 1;
    qsizetype end = text_.size() - std::min(excess, text_.size());
    if (end > 0 && text_[end - 1].isHighSurrogate()) --end;
    text_.truncate(end);
  }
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
