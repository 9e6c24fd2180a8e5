// The label's rules, checked against what it paints and the size it takes: one line, "&x" as an
// underlined x, "&&" as "&", tabs expanded, text cut at a NUL, size following the text.
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>

#include "AccessibleEvents.h"
#include "Label.h"

using mctest::TLabel;

namespace {

// The picture is brought to Format_RGB32 because RenderPlain paints in that format, and two
// QImages compare equal only when their formats match as well as their pixels.
QImage Render(TLabel& label) {
  return label.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// `text` drawn plainly, with no markup, on the label's background.
QImage RenderPlain(const TLabel& label, const QString& text) {
  QImage image(label.size(), QImage::Format_RGB32);
  // A new QImage holds undefined pixels, so the whole area is filled before the text goes on;
  // otherwise the comparison would meet garbage around the glyphs.
  image.fill(label.palette().color(QPalette::Window));
  QPainter painter(&image);
  painter.setFont(label.font());
  painter.setPen(label.palette().color(QPalette::WindowText));
  // Without Qt::TextShowMnemonic the painter draws "&" as it stands, so callers pass the text as
  // it should look, with the markup already resolved.
  painter.drawText(image.rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  return image;
}

// Measures with the flag RenderPlain draws with, and again takes "&" literally. An empty text
// still has the height of a line, with a width of zero.
QSize PlainSize(const TLabel& label, const QString& text) {
  return label.fontMetrics().size(Qt::TextSingleLine, text);
}

}  // namespace

class LabelTest : public QObject {
  Q_OBJECT

 private slots:
  void showsTextWithoutMarkup_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain text") << "ДЛЯ НАЧАЛА НАЖМИТЕ ДАЛЕЕ"
                                << "ДЛЯ НАЧАЛА НАЖМИТЕ ДАЛЕЕ";
    QTest::newRow("&& shows one &") << "Q&&A"
                                    << "Q&A";
    QTest::newRow("&&&& shows two") << "a&&&&b"
                                    << "a&&b";
    // The length is given because fromUtf8 would otherwise stop at the NUL and the label would
    // never see it: "ab", the NUL and "cd" make 5.
    QTest::newRow("NUL cuts the text") << QString::fromUtf8("ab\0cd", 5) << "ab";
    QTest::newRow("markup after a NUL is gone too") << QString::fromUtf8("ab\0&&&x", 7) << "ab";
    QTest::newRow("NUL first leaves nothing") << QString::fromUtf8("\0ab", 3) << "";
    QTest::newRow("blanks are kept") << "  a  b  "
                                     << "  a  b  ";
  }
  void showsTextWithoutMarkup() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    TLabel label;
    label.setText(text);
    QCOMPARE(label.size(), PlainSize(label, shown));
    // An empty text gives a label of zero width, and so a null image with nothing to paint on or
    // compare; the size check above is the whole test for that row.
    if (!shown.isEmpty()) QCOMPARE(Render(label), RenderPlain(label, shown));
  }

  // "&x" paints x with a line under it and nothing else: the picture differs from the plain text
  // only below the baseline, and only under x.
  void ampersandUnderlinesNextCharacter_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("underlined");
    QTest::addColumn<QString>("after");
    QTest::newRow("Q&A underlines A") << "Q&A"
                                      << "Q"
                                      << "A"
                                      << "";
    QTest::newRow("& first underlines the first letter") << "&Далее"
                                                         << ""
                                                         << "Д"
                                                         << "алее";
    QTest::newRow("&& then & underlines after the &") << "a&&b&c"
                                                      << "a&b"
                                                      << "c"
                                                      << "";
    QTest::newRow("a wide letter in the middle") << "mm&Wmm"
                                                 << "mm"
                                                 << "W"
                                                 << "mm";
  }
  // Compares the marked label with the same letters drawn plainly. For "a&&b&c" the plain text is
  // "a&b" + "c", and the pixels may differ only in the strip under "c".
  void ampersandUnderlinesNextCharacter() {
    QFETCH(QString, text);
    QFETCH(QString, before);
    QFETCH(QString, underlined);
    QFETCH(QString, after);
    TLabel label;
    label.setText(text);
    const QString plain = before + underlined + after;
    QCOMPARE(label.size(), PlainSize(label, plain));
    const QImage marked = Render(label);
    const QImage unmarked = RenderPlain(label, plain);
    const QFontMetrics metrics = label.fontMetrics();
    // Both edges are advances of whole prefixes from the left margin, so they say where the
    // underlined letter starts and ends inside the complete line.
    const int left = metrics.horizontalAdvance(before);
    const int right = metrics.horizontalAdvance(before + underlined);
    // Counted because a label that drew no underline at all would match the plain picture
    // everywhere and pass the loop without a single check.
    int differing = 0;
    for (int y = 0; y < marked.height(); ++y) {
      for (int x = 0; x < marked.width(); ++x) {
        if (marked.pixel(x, y) == unmarked.pixel(x, y)) continue;
        ++differing;
        // The text starts at the top edge, so row ascent() is the first one below the baseline.
        // The columns get a pixel of slack, from left - 1 up to and including right, since
        // advances are rounded to whole pixels.
        QVERIFY2(y >= metrics.ascent() && x >= left - 1 && x <= right,
                 qPrintable(QString("stray pixel at %1,%2").arg(x).arg(y)));
      }
    }
    QVERIFY2(differing > 0, "no underline drawn");
  }

  // A tab moves on to the next multiple of eight "x" widths, in whole pixels.
  void tabsExpand_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("tab first") << ""
                               << "b";
    QTest::newRow("tab after a short word") << "a"
                                            << "b";
    QTest::newRow("tab after a word past the first stop") << "abcdefghijklmnopq"
                                                          << "b";
  }
  void tabsExpand() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    TLabel label;
    label.setText(before + '\t' + after);
    const QFontMetricsF metrics(label.font());
    const qreal stop = qRound(8 * metrics.horizontalAdvance(u'x'));
    // The floor plus one makes the stop lie strictly beyond the text. With a stop of 58, a text 0
    // wide goes on to 58, one 60 wide to 116, and one exactly 58 wide also to 116.
    const qreal tabbedTo = (std::floor(metrics.horizontalAdvance(before) / stop) + 1) * stop;
    // Within a pixel: Qt rounds glyph advances to fixed point before it adds them up.
    QVERIFY(qAbs(label.width() - (tabbedTo + metrics.horizontalAdvance(after))) <= 1);
    // Nothing is painted between the text before the tab and the tab stop.
    const QImage image = Render(label);
    // The top right corner stands for the background, which holds as long as the closing "b"
    // leaves that pixel unpainted.
    const QRgb background = image.pixel(image.width() - 1, 0);
    // The scan begins a pixel beyond the first text and ends before the stop, so the edges of the
    // neighbouring glyphs are not taken for stray paint.
    for (int x = qCeil(metrics.horizontalAdvance(before)) + 1; x < qFloor(tabbedTo); ++x) {
      for (int y = 0; y < image.height(); ++y) QCOMPARE(image.pixel(x, y), background);
    }
  }

  void sizeFollowsTextWithTopLeftFixed_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("grows") << QStringList{"a", "a much longer caption than before"};
    QTest::newRow("shrinks") << QStringList{"a much longer caption than after", "a"};
    QTest::newRow("empties") << QStringList{"something", ""};
  }
  // One label takes all the texts of a row in turn, so the second one has to undo the size left by
  // the first. The texts hold no markup and can go to PlainSize unchanged.
  void sizeFollowsTextWithTopLeftFixed() {
    QFETCH(QStringList, texts);
    QWidget parent;
    parent.resize(40, 40);  // narrower than the texts: a label never wraps
    TLabel label(&parent);
    label.move(120, 136);
    for (const QString& text : texts) {
      label.setText(text);
      QCOMPARE(label.pos(), QPoint(120, 136));
      QCOMPARE(label.size(), PlainSize(label, text));
      QCOMPARE(label.height(), label.fontMetrics().height());
    }
  }

  void longTextStaysOnOneLine() {
    TLabel label;
    label.setText(QString("word ").repeated(2000));
    QCOMPARE(label.height(), label.fontMetrics().height());
  }

  // A text wider than the label grows is kept as far as it fits, whole characters of it, and
  // cut anew for a new font; a piece boundary or a two-unit character changes nothing.
  void cutWhereTheWidestLabelEnds_data() {
    QTest::addColumn<QString>("unit");
    QTest::newRow("narrow letters") << "i";
    QTest::newRow("letters of two bytes, a blank between") << "ж ";
    QTest::newRow("a character of two UTF-16 units") << "a\U0001F600";
  }
  void cutWhereTheWidestLabelEnds() {
    QFETCH(QString, unit);
    TLabel label;
    const QString text =
        unit.repeated(2 * TLabel::kMaxWidth / label.fontMetrics().horizontalAdvance(unit));
    for (const int pixels : {0, 24, 8}) {
      if (pixels > 0) {
        QFont font = label.font();
        font.setPixelSize(pixels);
        label.setFont(font);
      }
      label.setText(text);
      const qsizetype kept = label.text().size();
      QVERIFY(kept > 0 && kept < text.size());
      QCOMPARE(label.text(), text.left(kept));
      QVERIFY(!label.text().back().isHighSurrogate());
      QVERIFY(label.width() <= TLabel::kMaxWidth);
      const qsizetype next = text[kept].isHighSurrogate() ? kept + 2 : kept + 1;
      QVERIFY(label.fontMetrics().horizontalAdvance(text.left(next)) > TLabel::kMaxWidth - 8);
    }
  }

  void refitsWhenTheFontChanges_data() {
    QTest::addColumn<int>("pixels");
    QTest::newRow("larger") << 30;
    QTest::newRow("smaller") << 6;
  }
  void refitsWhenTheFontChanges() {
    QFETCH(int, pixels);
    TLabel label;
    label.setText("ДЛЯ НАЧАЛА НАЖМИТЕ ДАЛЕЕ");
    QFont font = label.font();
    font.setPixelSize(pixels);
    // The font changes after the text is set and setText is not called again, so the new size must
    // come from the font change alone.
    label.setFont(font);
    QCOMPARE(label.size(), PlainSize(label, label.text()));
  }

  // A screen reader caches the name; each new text must tell it to read the name afresh.
  void eachNewTextTellsScreenReadersTheNewName() {
    MCTEST_REQUIRE_ACCESSIBILITY();
    TLabel label;
    mctest::testing::TAccessibleEvents events;
    // The third text repeats the second and still has to raise an event of its own, so four calls
    // must give four events. The names carry a single "&" where the text has "&&".
    const QString texts[] = {"Столица России?", "Том && Джерри", "Том && Джерри", ""};
    const QString names[] = {"Столица России?", "Том & Джерри", "Том & Джерри", ""};
    for (const QString& text : texts) label.setText(text);
    const auto changed = events.Of(QAccessible::NameChanged, &label);
    // Checked before the loop, which uses the same index for names and would run past its end if
    // there were more events than texts.
    QCOMPARE(changed.size(), std::size(texts));
    for (std::size_t i = 0; i < changed.size(); ++i) QCOMPARE(changed[i].name, names[i]);
  }
};

// QTEST_MAIN rather than the guiless variant: widgets need a QApplication.
QTEST_MAIN(LabelTest)
#include "LabelTest.moc"
