// Static description of a callsite: what an event or span is (name, target,
// level, ordered field names) and where it was written. Lives as long as the
// program; layers may keep pointers to it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "oskavel-telemetry/src/level.h"

namespace oskavel_telemetry {

enum class Kind : std::uint8_t { Event, Span };

// Whether a callsite's field names hold "target_layers" (the dynamic
// registry's addressing of layers). The span macros know it at compile time,
// so making a span compares no field name; other metadata is looked through.
enum class TargetLayersField : std::uint8_t { Unknown, Absent, Present };

struct Metadata {
  std::string_view name;
  std::string_view target;
  Level level;
  Kind kind;
  // Ordered field names; an event's first field is "message".
  std::span<const std::string_view> fields;
  std::string_view file;
  std::uint32_t line = 0;
  TargetLayersField target_layers_field = TargetLayersField::Unknown;
};

constexpr TargetLayersField target_layers_field_of(std::span<const std::string_view> fields) {
  for (std::string_view name : fields)
    if (name == "target_layers") return TargetLayersField::Present;
  return TargetLayersField::Absent;
}

// Whether `metadata`'s field names hold "target_layers".
constexpr bool names_target_layers(const Metadata& metadata) {
  if (metadata.target_layers_field != TargetLayersField::Unknown)
    return metadata.target_layers_field == TargetLayersField::Present;
  return target_layers_field_of(metadata.fields) == TargetLayersField::Present;
}

// How often a subscriber wants to hear of a callsite, cached per callsite.
enum class Interest : std::uint8_t { Never = 0, Sometimes = 1, Always = 2 };

// An identity for type queries ("does the dispatcher hold a layer of type T?").
using TypeKey = const void*;
namespace detail {
template <typename T>
inline constexpr char type_tag = 0;
}
template <typename T>
constexpr TypeKey type_key() {
  return &detail::type_tag<T>;
}

}  // namespace oskavel_telemetry
