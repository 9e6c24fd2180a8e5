// A one-line caption in the manner of a classic form label, and what a screen reader learns of it.
#pragma once

#include <QAccessibleWidget>
#include <QString>
#include <QWidget>

namespace mctest {

// Paints its text on one line, never wrapping; "&x" is drawn as an underlined x and "&&" as "&";
// tabs are expanded. The text is kept only up to its first NUL, and only as far as kMaxWidth
// pixels of it reach at the label's font. From its first text on, the label sizes itself to its
// text whenever the text or the font changes, with its left and top edges fixed; until then it
// keeps the size it was given, its designed one.
class TLabel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText)

 public:
  // The widest the label grows. Qt draws a widget of any width it may have, but the whole line
  // is laid out at each paint: at this width that takes tens of milliseconds.
  static constexpr int kMaxWidth = 1 << 20;

  explicit TLabel(QWidget* parent = nullptr);

  const QString& text() const noexcept { return text_; }
  void setText(const QString& text);

  QSize sizeHint() const override;

 signals:
  // The label took the size of a new text or font.
  void Resized();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Fit();
  void CutToMaxWidth();
  void TrimToMaxWidth();

  QString whole_;  // the text up to its first NUL, before the cut to kMaxWidth
  QString text_;
  QSize textSize_;  // text_ measured at the label's font, once it has a text
  bool hasText_ = false;
};

// What a screen reader learns of a TLabel.

// Static text whose name is the text the label shows, read as drawn ("&&" as "&", "&x" as "x").
class TLabelAccessible : public QAccessibleWidget {
 public:
  explicit TLabelAccessible(TLabel* label);

  QString text(QAccessible::Text t) const override;
};

// The text a screen reader gets for a label's text: what is drawn, at most the first 64 Ki
// characters, so a huge line cannot flood the accessibility bus.
QString SpokenLabelText(const QString& text);

// Makes every TLabel answer with a TLabelAccessible; safe to call any number of times.
void InstallLabelAccessibility();

}  // namespace mctest
