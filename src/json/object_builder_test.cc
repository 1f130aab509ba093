#include "json/object_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvra::json {
namespace {

// The builder must give exactly the map that inserting the same entries one
// by one gives: sorted keys, and the last of repeated keys wins.
TEST(ObjectBuilderTest, BuildsWhatInsertingEntryByEntryBuilds) {
  const std::vector<std::vector<std::string>> key_sequences = {
      {},
      {"only"},
      {"b", "a", "c"},
      {"k", "k", "k"},
      {"z", "a", "z", "m", "a", ""},
      {"http.route", "http.request.method", "url.full", "http.response.status_code", "cache.hit"},
  };
  ObjectBuilder builder;  // one builder for every case: it must come back empty
  for (const auto& keys : key_sequences) {
    Object expected;
    for (size_t i = 0; i < keys.size(); ++i) {
      expected.Set(keys[i], static_cast<int64_t>(i));
      builder.Add(keys[i], static_cast<int64_t>(i));
    }
    Object built = builder.Build();
    EXPECT_EQ(built, expected) << "keys starting with " << (keys.empty() ? "(none)" : keys[0]);
  }
}

// The builder keeps the key order of the last map for the next one. Each
// case follows the one before it through the same builder, so that the kept
// order meets the same keys, the same keys in another order or repeated, as
// many keys but others, and positions past the end of a shorter map.
TEST(ObjectBuilderTest, KeptKeyOrderGivesTheSameMapsAsSorting) {
  const std::vector<std::vector<std::string>> key_sequences = {
      {"c", "a", "b"},
      {"c", "a", "b"},       // same keys, same order
      {"a", "b", "c"},       // same keys, sorted
      {"b", "c", "a"},       // same keys, another order
      {"c", "a", "c"},       // as many keys, one repeated
      {"a", "b"},            // the repeat's unique count, after a repeat
      {"a", "b", "b"},       // the last order, then a repeat
      {"a", "b", "a", "c"},  // a repeat apart
      {"x", "y", "z"},       // as many keys, all new
      {"x", "y", "z", "w"},  // one more key
      {"y", "x"},            // fewer keys
      {},                    // none
      {"", ""},              // the empty key, repeated
      {"k", "ka", "k"},      // a key that is a prefix of another
      {"k", "ka", "kb"},
      {"kb", "ka", "k"},
  };
  ObjectBuilder builder;
  Object target;
  for (const auto& keys : key_sequences) {
    Object expected;
    for (size_t i = 0; i < keys.size(); ++i) {
      expected.Set(keys[i], static_cast<int64_t>(i));
      builder.Add(keys[i], static_cast<int64_t>(i));
    }
    builder.BuildInto(target);
    std::string label;
    for (const std::string& key : keys) label += "[" + key + "]";
    EXPECT_EQ(target, expected) << label;
  }
}

// Refilling a map that holds another map's entries (more, fewer or other
// keys) must leave nothing of them behind.
TEST(ObjectBuilderTest, BuildIntoReplacesWhatTheTargetHeld) {
  const std::vector<std::vector<std::string>> key_sequences = {
      {"b", "a", "c"}, {"x"}, {}, {"a long key that lives on the heap", "d", "c", "b", "a"}, {"b", "b"},
  };
  ObjectBuilder builder;
  Object target;
  for (const auto& keys : key_sequences) {
    Object expected;
    for (size_t i = 0; i < keys.size(); ++i) {
      expected.Set(keys[i], "value " + std::to_string(i));
      builder.Add(keys[i], "value " + std::to_string(i));
    }
    builder.BuildInto(target);
    EXPECT_EQ(target, expected) << "keys starting with " << (keys.empty() ? "(none)" : keys[0]);
  }
}

TEST(ObjectBuilderTest, MovesValuesOfEveryType) {
  ObjectBuilder builder;
  builder.Add("list", Array{"x", 1});
  builder.Add("text", "a long value that does not fit in a small string");
  builder.Add("map", Object());
  Object built = builder.Build();
  ASSERT_EQ(built.size(), 3u);
  EXPECT_EQ(built.Find("text")->AsString(), "a long value that does not fit in a small string");
  EXPECT_EQ(built.Find("list")->AsArray().size(), 2u);
  EXPECT_TRUE(built.Find("map")->IsObject());
}

}  // namespace
}  // namespace kelvra::json
