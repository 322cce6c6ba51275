// Keyed lookup in a map that turns a missing key into an error value
// naming the key, for callers that cannot go on without the element.
#pragma once

#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_utils {

// The element stored under `key`, or "no element exists for {}" with the
// key's debug form. Only the error path allocates.
template <typename Map>
[[nodiscard]] Result<const typename Map::mapped_type*> get_element(
    const Map& map, const typename Map::key_type& key) {
  if (!map.empty()) {
    if (auto it = map.find(key); it != map.end()) return &it->second;
  }
  return fail(fmt::format("no element exists for {}", debug(key)));
}

}  // namespace npu_utils
