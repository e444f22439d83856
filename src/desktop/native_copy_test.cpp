/*
 * Checks locale detection, copy lookup and the filled-in texts through the public functions.
 * Detection is tested mostly with values passed as arguments, and once through the real process
 * environment. One test walks through kNativeLocales and applies the same structural checks to
 * each copy, while others compare exact strings in selected languages. Updater error translation
 * is not exercised here.
 */
#include "desktop/native_copy.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace lumaread::desktop {
namespace {

// Each row is one environment. The early rows set only LANG and test how a value is read; the
// later ones fill several variables and test which of them decides.
TEST(DetectNativeLocale, ReadsVariablesInOrderSkippingUndecidedValues) {
  struct Case {
    std::string lcAll, lcMessages, lang, want;
  };
  // "zh-Hans" and "zh_CN" must give "zh" although they share their start with the Traditional
  // forms. The "de_DE.UTF-8" rows show an unsupported language being passed over, with English as
  // the result only when nothing else follows.
  const Case cases[] = {
      {"", "", "zh_TW.UTF-8", "zh-Hant"},
      {"", "", "ZH_HANT", "zh-Hant"},
      {"", "", "zh_HK", "zh-Hant"},
      {"", "", "zh_MO.UTF-8", "zh-Hant"},
      {"", "", "zh_CN.UTF-8", "zh"},
      {"", "", "zh_CN.GB2312", "zh"},
      {"", "", "zh-Hans", "zh"},
      {"", "", "ja_JP.UTF-8", "ja"},
      {"", "", "  ko_KR.UTF-8  ", "ko"},
      {"", "", "es_MX", "es"},
      {"", "", "pt_BR.UTF-8", "pt"},
      {"", "", "vi_VN", "vi"},
      {"", "", "en_GB.UTF-8", "en"},
      {"C", "", "fr_FR.UTF-8", "fr"},
      {"POSIX", "c", "fr_FR.UTF-8", "fr"},
      {"de_DE.UTF-8", "", "ko_KR.UTF-8", "ko"},
      {"de_DE.UTF-8", "", "", "en"},
      {"ja_JP.UTF-8", "fr_FR", "ko_KR", "ja"},
      {"", "pt_PT", "ko_KR", "pt"},
      {"", "", "", "en"},
  };
  for (const Case& c : cases) {
    // The three inputs are printed on failure, since the expected value alone would not tell which
    // row failed.
    EXPECT_EQ(detectNativeLocale(c.lcAll, c.lcMessages, c.lang), c.want)
        << c.lcAll << " | " << c.lcMessages << " | " << c.lang;
  }
}

// Changes the environment of the whole test process and leaves the three variables unset at the
// end.
TEST(DetectNativeLocale, ReadsTheProcessEnvironment) {
  ::setenv("LC_ALL", "C", 1);
  ::unsetenv("LC_MESSAGES");
  ::setenv("LANG", "vi_VN.UTF-8", 1);
  // LC_ALL holds "C" and LC_MESSAGES is unset, so both are skipped and LANG decides.
  EXPECT_EQ(detectNativeLocale(), "vi");
  ::unsetenv("LC_ALL");
  ::unsetenv("LANG");
  // With all three unset, Env returns empty views and the default is reached. It also shows that
  // the earlier result was not remembered.
  EXPECT_EQ(detectNativeLocale(), "en");
}

TEST(GetNativeCopy, MatchesCodesExactlyAndFallsBackToEnglish) {
  EXPECT_EQ(getNativeCopy("zh-Hant").quit, "結束");
  EXPECT_EQ(getNativeCopy("zh").quit, "退出");
  // Near misses: wrong case, a region that only detection would strip, an empty code and a
  // language without a copy.
  for (const char* other : {"zh-hant", "pt-br", "EN", "", "de"}) {
    EXPECT_EQ(getNativeCopy(other).locale, "en") << other;
  }
}

TEST(NativeCopy, EnglishFormatting) {
  const nativeCopy& en = getNativeCopy("en");
  // One and zero downloads share the template without a count; three switches to the other.
  EXPECT_EQ(en.downloadingStatus(1, 37), "↓ Downloading · 37%");
  EXPECT_EQ(en.downloadingStatus(0, 5), "↓ Downloading · 5%");
  EXPECT_EQ(en.downloadingStatus(3, 37), "↓ Downloading (3) · 37%");
  EXPECT_EQ(en.tooltipDownloading(43, "Talk"), "Lumaread — Downloading (43%): Talk");
  EXPECT_EQ(en.tooltipDownloading(43, ""), "Lumaread — Downloading (43%)");
  EXPECT_EQ(en.upToDate("0.1.1"), "You are up to date (Lumaread v0.1.1).");
  EXPECT_EQ(en.updateFailed("timeout"), "Unable to check for updates.\n\ntimeout");
  EXPECT_EQ(en.downloadFailed("Clip"), "✕ Download failed: Clip");
  EXPECT_EQ(en.recentCompleted("Clip"), "✓ Completed: Clip");
  // Braces in names are inserted as they are.
  EXPECT_EQ(en.recentCompleted("{}{0}"), "✓ Completed: {}{0}");
}

// Catches a template whose placeholders are missing or, for the count and percentage, swapped in a
// single language, without listing every translation.
TEST(NativeCopy, EveryLocaleIsCompleteAndFormats) {
  for (std::string_view code : kNativeLocales) {
    const nativeCopy& c = getNativeCopy(code);
    // A locale missing from the list would come back as English, and the remaining checks would
    // then test the wrong copy; ASSERT_EQ therefore ends the test at this point.
    ASSERT_EQ(c.locale, code);
    for (const std::string* s : {&c.showApp, &c.openFolder, &c.preferences, &c.checkUpdates, &c.about, &c.quit,
                                 &c.updateTitle, &c.aboutTitle, &c.allFiles, &c.updateNotConfigured}) {
      EXPECT_FALSE(s->empty()) << code;
    }
    // Finds a label left in English by mistake. English itself is excepted because it would be
    // compared with itself.
    if (code != "en") EXPECT_NE(c.allFiles, getNativeCopy("en").allFiles) << code;
    EXPECT_NE(c.upToDate("9.8.7").find("Lumaread v9.8.7"), std::string::npos) << code;
    EXPECT_NE(c.updateFailed("ERR-X").find("\n\nERR-X"), std::string::npos) << code;
    EXPECT_NE(c.downloadingStatus(1, 42).find("42%"), std::string::npos) << code;
    const std::string many = c.downloadingStatus(4, 42);
    // The parentheses matter: a bare 4 would also be found in "42%".
    EXPECT_NE(many.find("(4)"), std::string::npos) << code;
    EXPECT_LT(many.find("(4)"), many.find("42%")) << code;
    EXPECT_NE(c.downloadFailed("NAME").find("NAME"), std::string::npos) << code;
    EXPECT_NE(c.translationFailed("NAME").find("NAME"), std::string::npos) << code;
    EXPECT_NE(c.recentCompleted("NAME").find("NAME"), std::string::npos) << code;
    const std::string tip = c.tooltipDownloading(42, "NAME");
    EXPECT_TRUE(tip.starts_with("Lumaread — ")) << code;
    EXPECT_NE(tip.find("42%"), std::string::npos) << code;
    EXPECT_NE(tip.find("NAME"), std::string::npos) << code;
    EXPECT_EQ(c.tooltipDownloading(42, "").find("NAME"), std::string::npos) << code;

    // Three lines: description, web site, rights notice.
    const std::string& about = c.aboutDesc;
    // Two line breaks make three lines, the shape AboutDesc gives each copy.
    EXPECT_EQ(std::count(about.begin(), about.end(), '\n'), 2) << code;
    EXPECT_NE(about.find("https://"), std::string::npos) << code;
  }
  // The two Chinese copies are the ones that put a label before the address; in English the
  // address follows the line break directly.
  EXPECT_NE(getNativeCopy("zh").aboutDesc.find("\n官网：https://"), std::string::npos);
  EXPECT_NE(getNativeCopy("zh-Hant").aboutDesc.find("\n官網：https://"), std::string::npos);
  EXPECT_TRUE(getNativeCopy("en").aboutDesc.starts_with(
      "Local video listening, offline speech recognition, and vocabulary review.\nhttps://"));
}

// Compares whole strings, so an edit to one of these translations has to be made here as well.
TEST(NativeCopy, MenuTextsAreTheFixedOnes) {
  const nativeCopy& fr = getNativeCopy("fr");
  EXPECT_EQ(fr.showApp, "Afficher la fenêtre");
  EXPECT_EQ(fr.checkUpdates, "Vérifier les mises à jour…");
  EXPECT_EQ(getNativeCopy("ja").about, "バージョン情報");
  EXPECT_EQ(getNativeCopy("ko").showApp, "창 열기");
  // Two is the smallest count that uses the template with a number.
  EXPECT_EQ(getNativeCopy("zh-Hant").downloadingStatus(2, 10), "↓ 下載中 (2) · 10%");
  EXPECT_EQ(getNativeCopy("fr").tooltipDownloading(10, "X"), "Lumaread — Téléchargement (10%) : X");
}

}  // namespace
}  // namespace lumaread::desktop
