#include "SpokenBlock.h"

#include <QAccessible>
#include <QWidget>
#include <QtGlobal>

#include <utility>

namespace mctest {

namespace {

// `text` ended as a sentence, so that speech pauses after it.
QString Sentence(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text[end - 1].isSpace()) --end;
  QString sentence = text.left(end);
  if (end == 0 || !QStringView(u".?!…").contains(sentence.back())) sentence += u'.';
  return sentence;
}

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
void Tell(QObject* object, QAccessible::Event type) {
  QAccessibleEvent event(object, type);
  QAccessible::updateAccessibility(&event);
}
#endif

}  // namespace

QString SpokenBlockText(std::int32_t number, bool last, const QString& question,
                        const std::vector<QString>& answers) {
  QString text = QStringLiteral("Вопрос %1%2 ").arg(number).arg(last ? u", последний." : u".");
  text += Sentence(question);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    text += QStringLiteral(" %1, ").arg(i + 1) + Sentence(answers[i]);
  }
  if (last) text += QStringLiteral(" Следующее нажатие ДАЛЕЕ окончит тест.");
  return text;
}

QString SpokenRecordText(std::int32_t number, const QString& answer) {
  if (number == 0) return QStringLiteral("Ответ не записан.");
  return QStringLiteral("Записан ответ %1, ").arg(number) + Sentence(answer);
}

QString SpokenStartText(const QString& instruction) {
  return Sentence(instruction) +
         QStringLiteral(
             " Чтобы перейти к кнопке ДАЛЕЕ, нажмите Tab, чтобы нажать её, пробел. На "
             "каждый вопрос введите номер ответа, нажмите Tab и пробел. Shift Tab "
             "возвращает в поле ответа.");
}

QString SpokenEndText() { return QStringLiteral("Тест окончен."); }

TSpokenBlock::TSpokenBlock(QWidget& window, std::vector<QWidget*> focusable, const QString& shown)
    : QObject(&window), focusable_(std::move(focusable)), line_(new QObject(this)) {
  // Qt's cache owns the interfaces from here on and deletes each with its object.
  QAccessible::registerAccessibleInterface(new TSpokenBlockAccessible(this));
  QAccessible::registerAccessibleInterface(new TSpokenLineAccessible(line_, *this));
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  for (QWidget* control : focusable_) {
    captions_.push_back(
        Sentence(QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name)));
  }
#endif
  Describe(QString(), shown);
}

void TSpokenBlock::Announce(const QString& recorded, const QString& shown) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  // The focused control's new name is the one reading: Orca 48 speaks it at once and builds its
  // braille line anew, and reads a name fresh at every focus, where a description it read in the
  // last 2 s it says again, the block before.
  if (Describe(recorded, shown)) return;
  QAccessibleAnnouncementEvent announced(this,
                                         recorded.isEmpty() ? shown : recorded + u' ' + shown);
  QAccessible::updateAccessibility(&announced);
#else
  Describe(recorded, shown);
  // Told before the show: a screen reader that keeps an object's texts would otherwise say the
  // first ones again.
  Tell(this, QAccessible::NameChanged);
  Tell(line_, QAccessible::NameChanged);
  Tell(this, QAccessible::ObjectShow);
#endif
}

bool TSpokenBlock::Describe(const QString& recorded, const QString& shown) {
  recorded_ = recorded;
  shown_ = shown;
  bool focused = false;
  for (std::size_t i = 0; i < focusable_.size(); ++i) {
    QWidget* control = focusable_[i];
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    const bool reads = control->hasFocus() && !recorded_.isEmpty();
    focused = focused || control->hasFocus();
    control->setAccessibleName(captions_[i] + u' ' + (reads ? recorded_ + u' ' : QString()) +
                               shown_);
#else
    // Orca 43 reads neither a new name nor a new description as it comes, only at the focus;
    // it brailles a name it read at the focus again after a flash, so names stay the captions.
    control->setAccessibleDescription(shown_);
#endif
  }
  return focused;
}

TSpokenBlockAccessible::TSpokenBlockAccessible(TSpokenBlock* block) : QAccessibleObject(block) {}

QAccessibleInterface* TSpokenBlockAccessible::parent() const {
  return QAccessible::queryAccessibleInterface(object()->parent());
}

QAccessibleInterface* TSpokenBlockAccessible::child(int index) const {
  return index == 0 ? QAccessible::queryAccessibleInterface(&block().Line()) : nullptr;
}

int TSpokenBlockAccessible::indexOfChild(const QAccessibleInterface* child) const {
  return child != nullptr && child->object() == &block().Line() ? 0 : -1;
}

// No description: Orca would say it after the child, so the block twice.
QString TSpokenBlockAccessible::text(QAccessible::Text t) const {
  return t == QAccessible::Name ? block().Recorded() : QString();
}

const TSpokenBlock& TSpokenBlockAccessible::block() const {
  return *static_cast<const TSpokenBlock*>(object());
}

TSpokenLineAccessible::TSpokenLineAccessible(QObject* line, const TSpokenBlock& block)
    : QAccessibleObject(line), block_(block) {}

QAccessibleInterface* TSpokenLineAccessible::parent() const {
  return QAccessible::queryAccessibleInterface(object()->parent());
}

QString TSpokenLineAccessible::text(QAccessible::Text t) const {
  return t == QAccessible::Name ? block_.Shown() : QString();
}

}  // namespace mctest
