// Alignment arithmetic and the printed forms of ParamError.
#include "npu-utils/src/align.h"

#include <bit>
#include <type_traits>

#include "npu-utils/src/checked.h"
#include "npu-utils/src/invariant.h"

namespace npu_utils {

ParamError::ParamError(Variant v) : v_(std::move(v)) {}
// The defaulted moves below are declared noexcept, so a throwing move of the variant would end the
// process; this check rejects such an alternative at build time.
static_assert(std::is_nothrow_move_constructible_v<ParamError::Variant> &&
              std::is_nothrow_move_assignable_v<ParamError::Variant>);
ParamError::ParamError(const ParamError&) = default;
ParamError::ParamError(ParamError&&) noexcept = default;
ParamError& ParamError::operator=(const ParamError&) = default;
ParamError& ParamError::operator=(ParamError&&) noexcept = default;
ParamError::~ParamError() = default;
bool operator==(const ParamError&, const ParamError&) = default;
ParamError ParamError::out_of_range(std::string value) {
  return ParamError(OutOfRange{std::move(value)});
}
ParamError ParamError::apply_error() {
  return ParamError(ApplyError{});
}
ParamError ParamError::alignment_error(std::uint64_t required) {
  return ParamError(AlignmentError{required});
}
ParamError ParamError::try_from_error() {
  return ParamError(TryFromError{});
}

std::string ParamError::to_string() const {
  struct Visitor {
    std::string operator()(const OutOfRange& e) const {
      return fmt::format("{} is out of range.", e.value);
    }
    std::string operator()(const ApplyError&) const { return "interal application failed."; }
    std::string operator()(const AlignmentError& e) const {
      return fmt::format("{} alignment is required.", e.required);
    }
    std::string operator()(const TryFromError&) const { return "TryFromError"; }
  };
  return std::visit(Visitor{}, v_);
}

// The last branch takes whatever the three tests before it leave, so an alternative added to the
// variant needs its own test here or prints as TryFromError.
void debug_fmt(Formatter& f, const ParamError& e) {
  if (const auto* v = e.get_if<ParamError::OutOfRange>()) {
    DebugStruct(f, "OutOfRange").field("value", v->value).finish();
  } else if (e.is<ParamError::ApplyError>()) {
    f.write("ApplyError");
  } else if (const auto* v = e.get_if<ParamError::AlignmentError>()) {
    DebugStruct(f, "AlignmentError").field("required", v->required).finish();
  } else {
    f.write("TryFromError");
  }
}

namespace {
constexpr const char* kZeroAlignment =
    "assertion failed: `(left != right)`\n  left: `0`,\n right: `0`";
}  // namespace

std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  if (alignment == 0) invariant_failed(kZeroAlignment);
  // With value 10 and alignment 8, s is 17 and its remainder 1, giving 16; a multiple such as 16
  // reaches 23 and falls back to 16.
  const std::uint64_t s = value + (alignment - 1);  // modulo 2^64
  return s - s % alignment;
}

Result<std::uint64_t> checked_align_up(std::uint64_t value, std::uint64_t alignment) {
  if (alignment == 0) return fail(kZeroAlignment);
  const std::uint64_t rem = value % alignment;
  if (rem == 0) return value;
  std::uint64_t out = 0;
  // Adds just the missing part, so the sum overflows only when the rounded result itself does not
  // fit: 10 by 8 has remainder 2 and adds 6.
  if (__builtin_add_overflow(value, alignment - rem, &out)) return fail(kAddOverflow);
  return out;
}

std::uint64_t round_up_to_power_of_two(std::uint64_t size) {
  if (size <= 1) return 1;
  // std::bit_ceil is undefined when its result does not fit the type, so the bound comes first;
  // 2^63 itself passes and is returned unchanged.
  NPU_ENSURE(size <= (std::uint64_t{1} << 63), "attempt to add with overflow");
  return std::bit_ceil(size);
}

std::pair<bool, std::uint64_t> divide_exact(std::uint64_t value, std::uint64_t divisor) {
  // Braced initializers are evaluated left to right, so checked_rem stops on a zero divisor before
  // the plain division runs.
  return {checked_rem(value, divisor) == 0, value / divisor};
}

std::uint64_t sram_units_to_bytes(std::uint32_t units, std::uint32_t width) {
  // Both factors are widened first; the product of two 32-bit values always fits 64 bits.
  return std::uint64_t{units} * std::uint64_t{width};
}

std::expected<std::uint32_t, ParamError> bytes_to_sram_units(std::uint64_t bytes,
                                                             std::uint32_t width) {
  // For width 32, 96 bytes give 3 units, while 100 leave remainder 4 and report AlignmentError
  // with 32.
  const auto [divides, units] = divide_exact(bytes, width);
  if (!divides) return std::unexpected(ParamError::alignment_error(width));
  // The index holds just the low 32 bits, which are the full count once too_wide is false; the
  // largest accepted is 2^30 - 1.
  const auto [too_wide, index] = exceeds_30_bit_field(units);
  if (too_wide) return std::unexpected(ParamError::try_from_error());
  return index;
}

}  // namespace npu_utils
