// A one-line caption in the manner of a classic form label.
#pragma once

#include <QString>
#include <QWidget>

namespace mctest {

// Paints its text on one line, never wrapping; "&x" is drawn as an underlined x and "&&" as "&";
// tabs are expanded. The text is kept only up to its first NUL. The label sizes itself to its text
// whenever the text or the font changes, with its left and top edges fixed.
class TLabel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText)

 public:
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

  QString text_;
};

}  // namespace mctest
