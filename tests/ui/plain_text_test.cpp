// Texts from outside in their bounded, one-line forms, and the label that
// shows them.

#include <app/ui/plain_label.h>

#include <QString>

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

}  // namespace
