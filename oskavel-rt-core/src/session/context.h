// Request contexts as they travel through a session: opaque bytes to the
// core. A 64-bit value is its 8 little-endian bytes; a list of them is its
// length (64-bit little-endian) followed by the elements the same way.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "oskavel-rt-core/src/npu/host_buffer.h"

namespace oskavel_rt_core::session {

// The encoding of one context type; decode yields nothing when the bytes are
// too few for a value of the type.
template <typename T>
struct ContextCodec;

template <>
struct ContextCodec<std::uint64_t> {
  static npu::HostBuffer encode(std::uint64_t value) {
    std::vector<std::uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return npu::HostBuffer::from_vec(std::move(bytes));
  }
  static std::optional<std::uint64_t> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
    return v;
  }
};

template <>
struct ContextCodec<std::vector<std::uint64_t>> {
  static npu::HostBuffer encode(const std::vector<std::uint64_t>& values) {
    std::vector<std::uint8_t> bytes(8 * (values.size() + 1));
    auto put = [&](std::size_t at, std::uint64_t v) {
      for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, values.size());
    for (std::size_t i = 0; i < values.size(); ++i) put(8 * (i + 1), values[i]);
    return npu::HostBuffer::from_vec(std::move(bytes));
  }
  static std::optional<std::vector<std::uint64_t>> decode(std::span<const std::uint8_t> bytes) {
    auto count = ContextCodec<std::uint64_t>::decode(bytes);
    if (!count || *count > (bytes.size() - 8) / 8) return std::nullopt;
    std::vector<std::uint64_t> values(*count);
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = *ContextCodec<std::uint64_t>::decode(bytes.subspan(8 * (i + 1)));
    return values;
  }
};

}  // namespace oskavel_rt_core::session
