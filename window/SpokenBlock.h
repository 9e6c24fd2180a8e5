// What a screen reader is told of the question block on show, beyond the labels that show it.
#pragma once

#include <QAccessibleObject>
#include <QObject>
#include <QString>

#include <vector>

class QWidget;

namespace mctest {

// The block on show, told two ways. As the description of the controls that take the focus, so a
// screen reader speaks it whenever the focus enters one of them. And as a notification, a
// non-widget accessible object of the window with the question as its name and the answers as its
// description, shown to screen readers at each new block so that they speak it at once, wherever
// the focus is. Orca 43 speaks neither a label's new name nor a new description when it changes;
// it does speak a notification that is shown. Nothing of it is drawn.

class TSpokenBlock : public QObject {
  Q_OBJECT

 public:
  // Describes `focusable` with what `window`, the spoken block's parent, shows at first.
  TSpokenBlock(QWidget& window, std::vector<QWidget*> focusable, const QString& question);

  const QString& Question() const noexcept { return question_; }
  const QString& Answers() const noexcept { return answers_; }

  // A new block is on show: describes the controls with it and shows the notification.
  void Announce(const QString& question, const QString& answers);

 private:
  void Describe();

  std::vector<QWidget*> focusable_;
  QString question_;
  QString answers_;
};

// The notification of a TSpokenBlock.
class TSpokenBlockAccessible : public QAccessibleObject {
 public:
  explicit TSpokenBlockAccessible(TSpokenBlock* block);

  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override;
  QAccessible::Role role() const override { return QAccessible::Notification; }
  QAccessible::State state() const override { return {}; }

 private:
  const TSpokenBlock& block() const;
};

}  // namespace mctest
