/*
 * Tests the generated message catalogue and its locale handling: the English and Chinese tables,
 * the S getters that read whichever table the current default locale selects, loading through
 * S::load and initializeMessages, locale parsing and resolution, and finding an S through a
 * LocalizationScope in a QObject tree. Each fixture test resets the intl state before and after,
 * so a table loaded in one test cannot leak into the next.
 */
#include "generated/intl/messages_en.h"
#include "generated/intl/messages_zh.h"
#include "generated/intl/messages_all.h"
#include "generated/l10n.h"
#include "utils/intl.h"

#include <testutils/testutils.h>

#include <gtest/gtest.h>

using testutils::wait;

namespace {

class CatalogueTest : public ::testing::Test {
 protected:
  CatalogueTest() { intl::resetForTesting(); }
  ~CatalogueTest() override { intl::resetForTesting(); }
  // Waits on the asynchronous S::load and returns the S for the locale parsed from the tag.
  S load(const char *tag) { return wait(S::load(Locale::fromTag(tag))); }
};

// Keys that must exist in the English table; their presence is checked directly by key.
const QStringList kHidden{"appWillUseIdfa", "idfaDesc",        "quelloryAllProduct",
                          "share",          "supportPlatform", "watchAdAccelerated"};

TEST_F(CatalogueTest, BothTablesHoldAll68KeysAndTheGettersMatchEnglish) {
  const auto &en = messages_en::messages().messages();
  const auto &zh = messages_zh::messages().messages();
  EXPECT_EQ(en.size(), 68);
  EXPECT_EQ(QSet<QString>(en.keyBegin(), en.keyEnd()), QSet<QString>(zh.keyBegin(), zh.keyEnd()));
  for (const QString &k : kHidden) EXPECT_TRUE(en.contains(k)) << k.toStdString();

  // Before any table is registered every getter gives its built-in English
  // text, which equals the English table's text.
  const S s;
  int getters = 0;
// Expands once per entry of the list macro: it counts the entries, compares each getter with the
// English table's function called with no arguments, and requires the Chinese table to give
// non-empty text for the same key.
#define CHECK_GETTER(key, text)                                   \
  ++getters;                                                      \
  EXPECT_EQ(s.key(), en.value(QStringLiteral(#key))({})) << #key; \
  EXPECT_NE(zh.value(QStringLiteral(#key))({}), QString()) << #key;
  TAMSIK_SHOWN_MESSAGES_EN(CHECK_GETTER)
#undef CHECK_GETTER
  EXPECT_EQ(getters, 62 - 2);  // plus httpsHandshakeTs and reviewMsg
  // A getter with an argument substitutes it into the text, here 0 into the handshake message.
  EXPECT_EQ(s.httpsHandshakeTs(0), "HTTPS handshake took 0 ms");
}

// The exact lengths and newline counts guard the line breaks of long texts: English ends with a
// newline and has 13, Chinese has 12 and no trailing one.
TEST_F(CatalogueTest, TextsWhoseLayoutMatters) {
  const S s;
  EXPECT_EQ(s.privacyContent().size(), 708);
  EXPECT_TRUE(s.privacyContent().endsWith("network conditions\n"));
  EXPECT_TRUE(s.privacyContent().contains("error logs \n4. Device uuid\n"));
  EXPECT_EQ(s.privacyContent().count('\n'), 13);
  EXPECT_EQ(s.emailBody().size(), 85);
  EXPECT_EQ(messages_en::messages().messages().value("idfaDesc")({}).size(), 158);

  // The same s, built before this load, now returns Chinese, so getters read the current table at
  // call time, not at construction.
  load("zh");
  EXPECT_EQ(s.privacyContent().size(), 197);
  EXPECT_EQ(s.privacyContent().count('\n'), 12);
  EXPECT_FALSE(s.privacyContent().endsWith('\n'));
  EXPECT_EQ(s.emailBody().size(), 30);
  EXPECT_EQ(messages_zh::messages().messages().value("idfaDesc")({}).size(), 44);
}

TEST_F(CatalogueTest, ChineseLocalesShowChinese) {
  // Hyphens, lowercase countries and script subtags all still select Chinese, while the title
  // stays the same in every language.
  for (const char *tag : {"zh", "zh_CN", "zh_TW", "zh_Hans_CN", "zh-cn"}) {
    const S s = load(tag);
    EXPECT_EQ(s.connect(), QStringLiteral("连接")) << tag;
    EXPECT_EQ(s.disconnect(), QStringLiteral("未连接")) << tag;
    EXPECT_EQ(s.reviewMsg(61), QStringLiteral("VPN 已稳定运行 61 分钟.\n要立刻去评论吗?")) << tag;
    EXPECT_EQ(s.httpsHandshakeTs(250), QStringLiteral("HTTPS 握手延时 250 ms")) << tag;
    EXPECT_EQ(s.mainTitle(), "Tamsik");
  }
}

TEST_F(CatalogueTest, EnglishAndUnsupportedLocalesShowEnglish) {
  for (const char *tag : {"en", "en_US", "en_GB", "fr_FR", "de"}) {
    const S s = load(tag);
    EXPECT_EQ(s.connect(), "Connect") << tag;
    EXPECT_EQ(s.reviewMsg(5), "VPN is running 5 minutes.\nWant to give us a 5 star rating right away?") << tag;
    EXPECT_EQ(s.mainTitle(), "Tamsik");
  }
  // The default locale keeps the last requested tag, "de", even though English text is shown for
  // it.
  EXPECT_EQ(intl::defaultLocale(), "de");
  EXPECT_FALSE(wait(initializeMessages("fr_FR")));
  EXPECT_TRUE(wait(initializeMessages("en_AU")));
}

TEST_F(CatalogueTest, SwitchingLanguagesRepointsTheDefaultLocale) {
  const S s = load("en_US");
  EXPECT_EQ(s.exit(), "Exit");
  load("zh_CN");
  EXPECT_EQ(intl::defaultLocale(), "zh_CN");
  EXPECT_EQ(s.exit(), QStringLiteral("退出"));
  load("en");
  EXPECT_EQ(s.exit(), "Exit");
  // messages() hands back the same table object on every call.
  EXPECT_EQ(&messages_zh::messages(), &messages_zh::messages());  // one table per language
}

// Support depends on the language code alone, so an empty tag is unsupported.
TEST(LocaleSupport, ByLanguageAlone) {
  for (const char *tag : {"en", "en_GB", "zh_TW", "zh_Hans_CN"})
    EXPECT_TRUE(AppLocalizationDelegate::isSupported(Locale::fromTag(tag))) << tag;
  for (const char *tag : {"fr", "ja_JP", ""})
    EXPECT_FALSE(AppLocalizationDelegate::isSupported(Locale::fromTag(tag))) << tag;
  EXPECT_FALSE(AppLocalizationDelegate::shouldReload(AppLocalizationDelegate{}));

  // resolve takes the first supported locale in the list, cut to its language: for fr_FR, zh_CN,
  // en_US the answer is "zh"; with no supported locale, or an empty list, it falls back to "en".
  const auto resolve = [](std::initializer_list<const char *> tags) {
    QList<Locale> list;
    for (const char *t : tags) list << Locale::fromTag(t);
    return AppLocalizationDelegate::resolve(list).toString();
  };
  EXPECT_EQ(resolve({"zh_TW"}), "zh");
  EXPECT_EQ(resolve({"fr_FR", "zh_CN", "en_US"}), "zh");
  EXPECT_EQ(resolve({"en_GB"}), "en");
  EXPECT_EQ(resolve({"fr_FR", "de"}), "en");
  EXPECT_EQ(resolve({}), "en");
}

// Tags accept hyphens or underscores in any case; the canonical form is lowercase language,
// title-case script and uppercase country, and an encoding after '.' is dropped.
TEST(LocaleNames, ParsingAndCanonicalForms) {
  const Locale l = Locale::fromTag("zh-hans-cn");
  EXPECT_EQ(l.languageCode, "zh");
  EXPECT_EQ(l.scriptCode, "Hans");
  EXPECT_EQ(l.countryCode, "CN");
  EXPECT_EQ(Locale::fromTag("en_US.UTF-8").toString(), "en_US");
  EXPECT_EQ(intl::canonicalizedLocale("zh-cn"), "zh_CN");
  EXPECT_EQ(intl::canonicalizedLocale("zh_hans_cn"), "zh_Hans_CN");
  EXPECT_EQ(intl::canonicalizedLocale("EN"), "en");
  EXPECT_EQ(intl::shortLocale("zh_CN"), "zh");
}

// The scope serves its own descendants; root is the scope's parent, so it finds nothing, and of
// throws where maybeOf is empty.
TEST(LocalizationScopeLookup, OfAndMaybeOf) {
  QObject root;
  LocalizationScope scope(S{}, &root);
  QObject child(&scope);
  EXPECT_TRUE(S::maybeOf(&child).has_value());
  EXPECT_FALSE(S::maybeOf(&root).has_value());
  EXPECT_THROW(S::of(&root), std::logic_error);
  EXPECT_NO_THROW(S::of(&child));
}

// Being a child of holder does not make the scope cover holder's other children; only
// attachTo(&holder) does, after which holder and everything below it are served but its ancestors
// are not.
TEST(LocalizationScopeLookup, AScopeAttachedToAHolderServesEverythingBelowIt) {
  QObject top;
  QObject holder(&top);
  QObject inner(&holder);
  LocalizationScope scope(S{}, &holder);
  EXPECT_FALSE(S::maybeOf(&inner).has_value());  // a child scope alone does not count
  scope.attachTo(&holder);
  EXPECT_TRUE(S::maybeOf(&inner).has_value());
  EXPECT_TRUE(S::maybeOf(&holder).has_value());
  EXPECT_FALSE(S::maybeOf(&top).has_value());
}

}  // namespace
