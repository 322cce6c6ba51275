// Text forms of field values.
#include "oskavel-telemetry/src/field.h"

#include <algorithm>

#include "npu-utils/src/printed.h"

namespace oskavel_telemetry {
namespace {

std::string u128_text(u128 v) {
  if (v == 0) return "0";
  std::string digits;
  while (v != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

template <bool kLog>
std::string text_of(const FieldValue::Storage& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, u128>) {
          return u128_text(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return kLog ? npu_utils::debug_f64(x) : npu_utils::display_f64(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return kLog ? npu_utils::debug_str(x) : x;
        } else if constexpr (std::is_same_v<T, DisplayText>) {
          return x.text;
        } else {
          return fmt::format("{}", x);
        }
      },
      v);
}

}  // namespace

std::string FieldValue::text() const {
  return text_of<false>(v_);
}
std::string FieldValue::log_text() const {
  return text_of<true>(v_);
}

}  // namespace oskavel_telemetry
