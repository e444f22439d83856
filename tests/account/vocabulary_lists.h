// A store's vocabulary as the page handles it, for the sync tests.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "library/store.h"

namespace lumaread::account::testing {

// word -> entry of a store's list
inline std::map<std::string, Json> Words(library::Store& s) {
  std::map<std::string, Json> out;
  auto text = s.GetVocabularyJSON();
  EXPECT_TRUE(text) << text.error().message();
  for (const auto& e : ParseJson(text.value_or("[]")).value_or(Json::array())) {
    out[json::GetString(e, "normalizedWord")] = e;
  }
  return out;
}

// What the page does: read the list, change it, save it whole.
inline void Edit(library::Store& s, const std::function<void(std::map<std::string, Json>&)>& change) {
  auto words = Words(s);
  change(words);
  Json list = Json::array();
  for (auto& [w, e] : words) list.push_back(e);
  auto st = s.ReplaceVocabularyJSON(DumpJson(list));
  ASSERT_TRUE(st) << st.error().message();
}

}  // namespace lumaread::account::testing
