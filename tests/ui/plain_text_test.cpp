// Texts from outside in their bounded, one-line forms, and the label that
// shows them.

#include <app/ui/plain_label.h>
#include <app/ui/plain_text_view.h>

#include <QRegularExpression>
#include <QString>

#include <string>

#include <gtest/gtest.h>

namespace {

// A cut never leaves half of a character behind: a surrogate pair stays
// whole or goes, before the ellipsis.
TEST(BoundedText, CutsAtMostMaxCharsAndNeverInsideASurrogatePair) {
  const QString rocket = QString::fromUtf8("🚀");
  ASSERT_EQ(rocket.size(), 2);
  const QString a199 = QString(199, QLatin1Char('a'));
  const QString ellipsis(QChar(0x2026));
  struct Case {
    const char *name;
    QString text;
    qsizetype maxChars;
    QString expected;
  };
  const QList<Case> cases{
      {"short enough", QStringLiteral("Tokyo"), 200, QStringLiteral("Tokyo")},
      {"exactly the bound", QString(200, QLatin1Char('a')), 200, QString(200, QLatin1Char('a'))},
      {"a pair across the cut", a199 + rocket, 200, a199 + ellipsis},
      {"a pair across the cut, more after it", a199 + rocket + QStringLiteral("bc"), 200, a199 + ellipsis},
      {"a pair just before the cut", QString(198, QLatin1Char('a')) + rocket + QStringLiteral("b"), 200,
       QString(198, QLatin1Char('a')) + rocket + ellipsis},
      {"a lone pair longer than the bound", rocket, 1, ellipsis},
      {"nothing kept", QStringLiteral("ab"), 0, ellipsis},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString cut = ui::boundedText(c.text, c.maxChars);
    EXPECT_EQ(cut, c.expected);
    for (qsizetype i = 0; i < cut.size(); ++i) {
      EXPECT_FALSE(cut.at(i).isHighSurrogate() && (i + 1 == cut.size() || !cut.at(i + 1).isLowSurrogate())) << i;
      EXPECT_FALSE(cut.at(i).isLowSurrogate() && (i == 0 || !cut.at(i - 1).isHighSurrogate())) << i;
    }
  }
}

// Every line or paragraph break is a blank; explicit directional controls
// are dropped; everything else (marks, direction marks, other scripts)
// stays as it was.
TEST(OneLine, BreaksBecomeBlanksAndDirectionalControlsGo) {
  struct Case {
    const char *name;
    QString text;
    QString expected;
  };
  const QList<Case> cases{
      {"plain", QStringLiteral("Frankfurt 2"), QStringLiteral("Frankfurt 2")},
      {"every kind of break", QStringLiteral("a\nb\u000Bc\u000Cd\re\u0085f\u2028g\u2029h"),
       QStringLiteral("a b c d e f g h")},
      {"a break pair is two blanks", QStringLiteral("a\r\nb"), QStringLiteral("a  b")},
      {"overrides and embeddings", QStringLiteral("\u202ETokyo\u202C \u202Dx\u202Ay\u202Bz"),
       QStringLiteral("Tokyo xyz")},
      {"isolates, balanced or not", QStringLiteral("\u2066a\u2069\u2067b\u2068c"), QStringLiteral("abc")},
      {"marks, direction marks and other scripts stay",
       QStringLiteral("e\u0301\u200E\u200F\u061C \u05E9\u05DC\u05D5\u05DD \u6771\u4EAC"),
       QStringLiteral("e\u0301\u200E\u200F\u061C \u05E9\u05DC\u05D5\u05DD \u6771\u4EAC")},
      {"empty", QString(), QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::oneLine(c.text), c.expected);
  }
  EXPECT_EQ(ui::isolated(QStringLiteral("Tokyo")), QStringLiteral("\u2068Tokyo\u2069"));
}

// What paragraphsOfAtMost made of `text`: each of its line feeds either
// takes a blank's place or was inserted; nothing else changed. Empty when
// it holds; else what differs.
std::string brokenOnlyAtBreaks(const QString &text, const QString &broken, bool *inserted) {
  qsizetype i = 0;
  qsizetype j = 0;
  *inserted = false;
  while (i < text.size() && j < broken.size()) {
    if (text.at(i) == broken.at(j)) {
      ++i;
      ++j;
    } else if (broken.at(j) == QLatin1Char('\n') && text.at(i).isSpace()) {
      ++i;
      ++j;
    } else if (broken.at(j) == QLatin1Char('\n')) {
      *inserted = true;
      ++j;
    } else {
      return "differs at " + std::to_string(i);
    }
  }
  if (i != text.size() || j != broken.size()) return "lengths differ";
  return {};
}

// A long paragraph is broken into ones of at most the bound: after a
// sentence end where there is one in the last half, else at a blank, else
// between two characters; never inside a surrogate pair. Short paragraphs
// and existing breaks stay.
TEST(ParagraphsOfAtMost, BreaksOnlyParagraphsLongerThanTheBound) {
  constexpr qsizetype kMax = 100;
  const QString marks = QString(QChar(0x0301)).repeated(500);
  struct Case {
    const char *name;
    QString text;
    bool inserts;             // a line feed is inserted (else each takes a blank's place)
    QString firstBreakAfter;  // the first paragraph ends so (empty: not checked)
  };
  const QList<Case> cases{
      {"short paragraphs", QStringLiteral("Dear users,\n\nMaintenance tonight.\r\nThanks."), false, {}},
      {"sentences", QStringLiteral("Maintenance tonight from 22:00 to 23:00 UTC. ").repeated(20), false, "UTC."},
      {"words without a sentence end", QStringLiteral("maintenance tonight ").repeated(30), false, "tonight"},
      {"a full-width stop", QString::fromUtf8("今晚二十二点到二十三点维护。").repeated(30), true,
       QString::fromUtf8("维护。")},
      {"one long word", QString(5000, QLatin1Char('a')), true, {}},
      {"surrogate pairs", QStringLiteral("a") + QString::fromUtf8("🚀").repeated(3000), true, {}},
      {"a letter with 500 marks", QStringLiteral("a") + marks + QStringLiteral(" b"), true, {}},
      {"a no-break space is no blank", QString(QStringLiteral("a\u00A0")).repeated(300), true, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString broken = ui::paragraphsOfAtMost(c.text, kMax);
    bool inserted = false;
    EXPECT_EQ(brokenOnlyAtBreaks(c.text, broken, &inserted), "");
    EXPECT_EQ(inserted, c.inserts);
    const QStringList paragraphs = broken.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (const QString &paragraph : paragraphs) {
      EXPECT_LE(paragraph.size(), kMax);
      EXPECT_FALSE(!paragraph.isEmpty() && paragraph.front().isLowSurrogate());
      EXPECT_FALSE(!paragraph.isEmpty() && paragraph.back().isHighSurrogate());
    }
    if (c.text.size() <= kMax) {
      EXPECT_EQ(broken, c.text);
    }
    if (!c.firstBreakAfter.isEmpty()) {
      ASSERT_GT(paragraphs.size(), 1);
      EXPECT_TRUE(paragraphs.first().endsWith(c.firstBreakAfter)) << paragraphs.first().toStdString();
      EXPECT_GE(paragraphs.first().size(), kMax / 2);
    }
  }
}

}  // namespace
