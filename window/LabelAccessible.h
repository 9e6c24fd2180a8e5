// What a screen reader learns of a TLabel.
#pragma once

#include <QAccessibleWidget>
#include <QString>

namespace mctest {

class TLabel;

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
