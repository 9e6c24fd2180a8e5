#include "Unit1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>

#include <chrono>
#include <exception>
#include <utility>

#include "Application.h"
#include "ButtonKeys.h"
#include "KioskFocus.h"
#include "OuterGeometry.h"
#include "ShownText.h"
#include "SpokenBlock.h"
#include "TestRun.h"
#include "ui_Unit1.h"

namespace mctest {

namespace {

constexpr int kFontPixels = 11;  // the .ui format holds only point sizes
// How long the window stays after the last press while a screen reader is on: long enough for it
// to fetch the end from the window and start saying it.
constexpr int kEndToldMs = 1500;
// A press that takes longer waits on its files (a network share whose server is away): the window
// says so, so a press that is only slow looks as it always did.
constexpr std::chrono::milliseconds kWaitShownAfter{500};
// "Wait: the answer is being saved to the file", in Label1's place while the press waits.
const char16_t kWaitingText[] = u"ПОДОЖДИТЕ: ОТВЕТ СОХРАНЯЕТСЯ В ФАЙЛ";

}  // namespace

TForm1::TForm1(TTestRun& run, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm1>()), run_(run), codePage_(UserCodePage()) {
  InstallFormAccessibility();
  ui->setupUi(this);
  QFont designed = font();
  designed.setPixelSize(kFontPixels);
  setFont(designed);
  new TButtonKeys(*ui->Button1);
  // uic sets only the form's size; where it goes on the screen is a property of the design.
  new TOuterGeometry(*this, QRect(property("designedPosition").toPoint(), size()));
  new TKioskFocus(*this);
  connect(ui->Label1, &TLabel::Resized, this, &TForm1::FitContent);
  connect(ui->Label2, &TLabel::Resized, this, &TForm1::FitContent);
  connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  // Connected once loaded, so loading fires no handler; textChanged, unlike textEdited, also
  // sees a screen reader's or another assistive tool's change through the accessibility bus.
  connect(ui->otvet, &QLineEdit::textChanged, this, &TForm1::otvetChange);
  spokenBlock_ = new TSpokenBlock(*this, {ui->otvet, ui->Button1},
                                  SpokenStartText(SpokenLabelText(ui->Label1->text())));
  ui->otvet->setFocus();
  FitContent();
}

TForm1::~TForm1() = default;

void TForm1::ShowQuestion(const TTextLine& text) {
  ui->Label1->setText(ShownText(text, codePage_));
  blockChanged_ = true;
}

void TForm1::ShowAnswers(const TTextLine& first) {
  ui->Label2->setText(ShownText(first, codePage_));
  spokenAnswers_.assign(1, SpokenLabelText(ui->Label2->text()));
  blockChanged_ = true;
}

// Added to what the label holds, so an answer cut at a NUL stays cut and the next ones still show.
void TForm1::AppendAnswer(const TTextLine& next) {
  const QString shown = ShownText(next, codePage_);
  ui->Label2->setText(ui->Label2->text() + u' ' + shown);
  spokenAnswers_.push_back(SpokenLabelText(shown));
  blockChanged_ = true;
}

void TForm1::EndProgram() {
  if (!QAccessible::isActive()) {
    close();
    return;
  }
  ending_ = true;
  QTimer::singleShot(kEndToldMs, this, &QWidget::close);
}

// The press's work runs on a thread of its own and its block is shown here afterwards, so that a
// write that waits on a network share leaves the window drawn; until it is done no press counts.
void TForm1::Button1Click() {
  if (pressThread_.Running()) return;
  const std::int32_t pressesBefore = run_.PressCount();
  auto work = [this] {
    try {
      run_.Advance(press_);
    } catch (...) {
      press_.KeepError(std::current_exception());
    }
  };
  if (pressThread_.Run(work, kWaitShownAfter,
                       [this, pressesBefore] { PressDone(pressesBefore); })) {
    PressDone(pressesBefore);
  } else {
    ShowWaiting();
  }
}

void TForm1::ShowWaiting() {
  waiting_ = true;
  waitedQuestion_ = ui->Label1->text();
  waitedSpoken_ = spokenBlock_->Shown();
  const QString waiting = QString::fromUtf16(kWaitingText);
  ui->Label1->setText(waiting);
  spokenBlock_->Announce(QString(), waiting);
}

void TForm1::EndWaiting() {
  if (!std::exchange(waiting_, false)) return;
  ui->Label1->setText(waitedQuestion_);
  if (std::exchange(answerEdited_, false)) otvetChange(ui->otvet->text());
}

void TForm1::PressDone(std::int32_t pressesBefore) {
  const bool waited = waiting_;
  EndWaiting();
  const std::vector<QString> answered = spokenAnswers_;
  RunHandler([this] { press_.ShowIn(*this); });
  // Told once the block is whole; a press that only ends in an error box tells nothing new.
  const bool told = std::exchange(blockChanged_, false);
  if (!told && !std::exchange(ending_, false)) {
    // The waiting text is gone again: the block on show is told once more.
    if (waited) spokenBlock_->Announce(QString(), waitedSpoken_);
    return;
  }
  QString recorded;
  if (pressesBefore > 0 && run_.PressCount() > pressesBefore) {  // the press answered a block
    const std::int32_t number = run_.RecordedNumber();
    const auto index = static_cast<std::size_t>(number) - 1;
    recorded = SpokenRecordText(
        number, number > 0 && index < answered.size() ? answered[index] : QString());
  }
  const std::int32_t block = run_.PressCount();
  spokenBlock_->Announce(recorded,
                         told ? SpokenBlockText(block, block == TTestRun::kBlockCount,
                                                SpokenLabelText(ui->Label1->text()), spokenAnswers_)
                              : SpokenEndText());
}

void TForm1::otvetChange(const QString& text) {
  if (pressThread_.Running()) {
    answerEdited_ = true;  // the press reads the answer text it started with
    return;
  }
  RunHandler([this, &text] { run_.SetAnswerText(text.toStdString()); });
}

// The content keeps the size of its controls' extent, so the scroll area shows a scroll bar
// exactly when a control reaches past the client area.
void TForm1::FitContent() {
  const QRect extent = ui->content->childrenRect();
  ui->content->resize(extent.right() + 1, extent.bottom() + 1);
}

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
  [[maybe_unused]] static const bool installed = [] {
    QAccessible::installFactory(FormFactory);
    return true;
  }();
}

}  // namespace mctest
