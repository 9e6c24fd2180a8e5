// What a screen reader is told of the test's progress, beyond the labels that show it.
#pragma once

#include <QAccessibleObject>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class QWidget;

namespace mctest {

// The block on show as it is spoken: "Вопрос 3. Кто написал роман «Война и мир»? 1, Ф. М.
// Достоевский. 2, А. П. Чехов. 3, Л. Н. Толстой." Every part ends a sentence, so that speech
// pauses between the answers and not only inside them, and each answer follows the number the
// candidate types for it. The last block also says that the next press ends the test. What is
// added to the question and the answers is only "." and ",", which speech-dispatcher does not
// name at Orca's default punctuation level (a ":" it says as a word).
QString SpokenBlockText(std::int32_t number, bool last, const QString& question,
                        const std::vector<QString>& answers);

// What a press did with the block it answered: "Записан ответ 2, А. П. Чехов." for answer 2, or
// "Ответ не записан." for `number` 0.
QString SpokenRecordText(std::int32_t number, const QString& answer);

// What is said before the first press: the window's `instruction`, and how the test is taken with
// the keyboard alone, which the window does not show.
QString SpokenStartText(const QString& instruction);

// Said at the press that ends the test.
QString SpokenEndText();

// The block on show, told to screen readers by the controls that take the focus, so that it is
// read whenever the focus enters one of them, and at each press, after what the press recorded.
// Where Qt has announcements (6.8 on): in the controls' names, after their captions; the focused
// control's new name is the press's one reading, as Orca 48 speaks it at once and brailles it
// anew, and reads a name afresh at each focus (a description it read in the last 2 s it says
// again). With neither control focused, an announcement tells the press. Before 6.8: as the
// controls' descriptions, and at each press a notification, a non-widget accessible object of
// the window with what was recorded as its name and one line, the block, as its child, shown to
// screen readers: Orca 43 speaks neither a new name nor a new description when it changes; it
// does speak a shown notification, and brailles the notification's text children. Nothing of it
// is drawn.

class TSpokenBlock : public QObject {
  Q_OBJECT

 public:
  // Tells `focusable` `shown`, what `window`, the spoken block's parent, shows at first.
  TSpokenBlock(QWidget& window, std::vector<QWidget*> focusable, const QString& shown);

  const QString& Recorded() const noexcept { return recorded_; }
  const QString& Shown() const noexcept { return shown_; }
  // The notification's one child, which holds Shown().
  QObject& Line() const noexcept { return *line_; }

  // Something new is on show: tells the controls `shown` and screen readers `recorded` (empty
  // for nothing) and then `shown`.
  void Announce(const QString& recorded, const QString& shown);

 private:
  // Tells the controls `recorded` and `shown`: where Qt has announcements (6.8 on), as their
  // names after their captions, what was recorded only to the focused one; before that, `shown`
  // as their descriptions. Returns whether one of them has the focus.
  bool Describe(const QString& recorded, const QString& shown);

  std::vector<QWidget*> focusable_;
  std::vector<QString> captions_;  // each control's own name, as a sentence; Qt 6.8 on
  QObject* line_;                  // a child of this object
  QString recorded_;
  QString shown_;
};

// The notification of a TSpokenBlock.
class TSpokenBlockAccessible : public QAccessibleObject {
 public:
  explicit TSpokenBlockAccessible(TSpokenBlock* block);

  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int index) const override;
  int childCount() const override { return 1; }
  int indexOfChild(const QAccessibleInterface* child) const override;
  QString text(QAccessible::Text t) const override;
  QAccessible::Role role() const override { return QAccessible::Notification; }
  QAccessible::State state() const override { return {}; }

 private:
  const TSpokenBlock& block() const;
};

// The notification's line: static text that holds the block on show.
class TSpokenLineAccessible : public QAccessibleObject {
 public:
  TSpokenLineAccessible(QObject* line, const TSpokenBlock& block);

  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override;
  QAccessible::Role role() const override { return QAccessible::StaticText; }
  QAccessible::State state() const override { return {}; }

 private:
  const TSpokenBlock& block_;
};

}  // namespace mctest
