/*
 * Checks WordKeys against a shared JSON table of texts and expected keys, and CleanCueText against
 * short literals.
 */
#include "learning/tokens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/fs.h"
#include "core/json.h"

namespace lumaread::learning {
namespace {

// The same cases the page's tokeniser is checked against (libraryAgreement.test.ts).
TEST(WordKeys, AgreeWithThePageTokeniser) {
  // Without the variable the path is relative to the working directory, which must then be the
  // source root.
  const char* src = std::getenv("LUMAREAD_SOURCE_DIR");
  auto text = fs::ReadFile(std::filesystem::path(src ? src : ".") / "src/learning/testdata/word_keys.json");
  ASSERT_TRUE(text.has_value());
  auto cases = ParseJson(*text, kMaxJsonDepth);
  ASSERT_TRUE(cases.has_value());
  // Keeps a nearly empty table from passing unnoticed.
  ASSERT_GT(cases->size(), 5u);
  for (const auto& c : *cases) {
    EXPECT_EQ(WordKeys(c["text"].get<std::string>()), c["keys"].get<std::vector<std::string>>())
        << c["text"].get<std::string>();
  }
}

TEST(CleanCueText, RemovesMarkupAndCollapsesSpace) {
  EXPECT_EQ(CleanCueText("{\\an8}<i>Tom</i> &amp;\u00a0 <b>Jerry</b>  "), "Tom & Jerry");
  // An unclosed '<' and a brace without a backslash are ordinary text.
  EXPECT_EQ(CleanCueText("a < b {not markup}"), "a < b {not markup}");
}

}  // namespace
}  // namespace lumaread::learning
