#include "Unit1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>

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

void TForm1::Button1Click() {
  const std::int32_t pressesBefore = run_.PressCount();
  const std::vector<QString> answered = spokenAnswers_;
  RunHandler([this] { run_.Advance(*this); });
  // Told once the block is whole; a press that only ends in an error box tells nothing new.
  const bool told = std::exchange(blockChanged_, false);
  if (!told && !std::exchange(ending_, false)) return;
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
