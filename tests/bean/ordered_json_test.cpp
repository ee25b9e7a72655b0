// Our JSON objects against nlohmann's own ordered JSON, which keeps the same
// order by a linear search: every operation the records, the store and the
// preference file use must leave both alike, for small objects (no index)
// and for large ones (indexed).

#include "bean/json_fields.h"
#include "bean/server_item.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Reference = nlohmann::ordered_json;

// Keys in an order no sorting would give: a reversed numbering, with a
// repeated key in the middle of the text.
std::string objectText(int keys) {
  std::string text = "{";
  for (int i = keys; i > 0; --i) {
    text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    if (i == keys / 2) text += "\"k" + std::to_string(keys) + "\": \"again\", ";
  }
  text += "\"last\": [1.5, -2, true, null, {\"inner\": 1}]}";
  return text;
}

class OrderedJsonObjects : public ::testing::TestWithParam<int> {};

TEST_P(OrderedJsonObjects, BehavesAsNlohmannsOrderedJson) {
  const std::string text = objectText(GetParam());
  Json ours = Json::parse(text);
  Reference ref = Reference::parse(text);
  const auto same = [&](const char *step) { ASSERT_EQ(ours.dump(), ref.dump()) << step; };
  same("parse");
  // A repeated key keeps its first place and takes the last value.
  EXPECT_EQ(ours.at("k" + std::to_string(GetParam())), "again");

  for (int i = 1; i <= GetParam(); i += 7) {
    const std::string key = "k" + std::to_string(i);
    ASSERT_TRUE(ours.contains(key)) << key;
    EXPECT_EQ(ours.find(key).key(), key);
    EXPECT_EQ(ours.count(key), 1u);
  }
  EXPECT_FALSE(ours.contains("missing"));
  EXPECT_EQ(ours.find("missing"), ours.end());
  EXPECT_THROW((void)ours.at("missing"), Json::out_of_range);
  const Json &constOurs = ours;
  EXPECT_EQ(constOurs["k1"], 1);
  EXPECT_EQ(constOurs.value("k2", 0), 2);

  ours["new"] = "n";
  ref["new"] = "n";
  ours["k3"] = 33;
  ref["k3"] = 33;
  same("operator[]");
  ours.erase("k2");
  ref.erase("k2");
  same("erase by key");
  EXPECT_FALSE(ours.contains("k2"));
  EXPECT_EQ(ours.at("new"), "n");  // found at its moved place
  ours.erase(ours.find("k1"));
  ref.erase(ref.find("k1"));
  same("erase by iterator");
  ours.emplace("k2", "back");
  ref.emplace("k2", "back");
  same("emplace after erase");
  ours.update(Json{{"k1", "updated"}, {"added", 1}});
  ref.update(Reference{{"k1", "updated"}, {"added", 1}});
  same("update");

  Json copy = ours;
  copy["only in copy"] = true;
  EXPECT_FALSE(ours.contains("only in copy"));
  EXPECT_TRUE(copy.contains("only in copy"));
  Json moved = std::move(copy);
  EXPECT_TRUE(moved.contains("k9") || GetParam() < 9);
  EXPECT_TRUE(moved.contains("only in copy"));

  for (const auto &[key, value] : ours.items()) {
    EXPECT_TRUE(ref.contains(key)) << key;
    if (value.is_number_integer()) {
      EXPECT_TRUE(ref.at(key).is_number_integer()) << key;  // integers stay integers
    }
  }
  EXPECT_TRUE(ours.at("last").at(0).is_number_float());

  ours.clear();
  EXPECT_TRUE(ours.empty());
  ours["a"] = 1;
  EXPECT_EQ(ours.dump(), R"({"a":1})");
  EXPECT_FALSE(ours.contains("k1"));
}

// Below, at and above the size from which an object is indexed.
INSTANTIATE_TEST_SUITE_P(Sizes, OrderedJsonObjects, ::testing::Values(3, 15, 16, 17, 40, 2000));

TEST(OrderedJsonRecords, AWideServerMapKeepsItsGroupOrder) {
  // A server map with thousands of groups (keys), read as the store and the
  // server picker read it.
  std::string text = "{";
  for (int i = 3000; i > 0; --i) text += "\"g" + std::to_string(i) + "\": [], ";
  text += "\"end\": []}";
  const ServerMap map = serverMapFromJson(json::parse(QString::fromStdString(text)));
  ASSERT_EQ(map.size(), 3001);
  EXPECT_EQ(map.first().name, "g3000");
  EXPECT_EQ(map.last().name, "end");
}

}  // namespace
