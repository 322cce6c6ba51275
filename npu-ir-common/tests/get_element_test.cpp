// Keyed lookup over tensor-indexed maps: found elements by reference,
// missing keys as an error naming the key.
#include <map>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-utils/src/get_element.h"

namespace {

using npu_ir_common::TensorIndex;
using npu_ir_common::TensorIndexHash;
using npu_utils::get_element;

TEST(GetElement, FoundKeyAnswersTheStoredElementAndMissingKeyNamesIt) {
  std::unordered_map<TensorIndex, std::string, TensorIndexHash> map{{TensorIndex{3}, "three"},
                                                                    {TensorIndex{9}, "nine"}};
  auto nine = get_element(map, TensorIndex{9});
  ASSERT_TRUE(nine.has_value());
  EXPECT_EQ(**nine, "nine");
  EXPECT_EQ(*get_element(map, TensorIndex{9}), *nine);  // the same element, not a copy

  auto four = get_element(map, TensorIndex{4});
  ASSERT_FALSE(four.has_value());
  EXPECT_EQ(four.error().to_string(), "no element exists for TensorIndex(4)");
}

TEST(GetElement, EmptyMapAnswersTheErrorForEveryKey) {
  std::unordered_map<TensorIndex, int, TensorIndexHash> empty;
  for (std::uint64_t k : {0ull, 7ull, ~0ull})
    EXPECT_EQ(get_element(empty, TensorIndex{k}).error().to_string(),
              fmt::format("no element exists for TensorIndex({})", k));
  std::unordered_map<int, int> plain;
  EXPECT_EQ(get_element(plain, 5).error().to_string(), "no element exists for 5");
  // An ordered map (the device address table) answers the same way.
  std::map<TensorIndex, std::uint32_t> addresses{{TensorIndex{2}, 0}};
  EXPECT_EQ(**get_element(addresses, TensorIndex{2}), 0u);  // a stored 0 is found, not missing
  EXPECT_EQ(get_element(addresses, TensorIndex{12}).error().to_string(),
            "no element exists for TensorIndex(12)");
}

}  // namespace
