// libFuzzer entry for the compiled-program reader: the container with its
// kind dispatch and checksum, and the codec of records, enumerations,
// containers and recursive values (the sample wire types of the tests).
// Decoding must fail cleanly or succeed; what decodes must re-encode to bytes
// that decode to the same encoding again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/codec/program_container.h"
#include "npu-ir/tests/codec/sample_types.h"

namespace {

using namespace npu_ir::codec;
using namespace npu_ir::codec::sample;

using Bundle = std::tuple<std::string, IndexedOption<Color>, std::vector<Step>>;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "codec property broken: %s\n", what);
  std::abort();
}

// What a type's round trip must keep.
enum Props : unsigned {
  kCanonical = 1,   // re-encodes to exactly the bytes read (no maps, sets or duplicates)
  kFixedPoint = 2,  // re-encoding a decoded re-encoding gives the same bytes (no hash order)
  kComparable = 4,  // decoded re-encoding equals the value (no NaN)
};

// Decoding fails cleanly or succeeds; what decodes prints and re-encodes.
template <typename T>
void check(std::span<const std::uint8_t> bytes, unsigned props) {
  Reader r(bytes);
  auto value = read<T>(r);
  if (r.depth() != 0) broken("depth not restored");
  if (!value) {
    (void)value.error().message();
    return;
  }
  if (r.position() > bytes.size()) broken("read past the input");
  (void)debug_string(*value);
  (void)debug_string(*value, true);
  const auto once = encode(*value);
  if ((props & kCanonical) != 0 &&
      !std::equal(once.begin(), once.end(), bytes.begin(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(r.position()))) {
    broken("re-encoding differs from the bytes read");
  }
  auto again = decode<T>(once);
  if (!again) broken("re-encoded value does not decode");
  if ((props & kFixedPoint) != 0 && encode(*again) != once) broken("encoding is not a fixed point");
  if ((props & kComparable) != 0 && !equal(*again, *value)) broken("round trip changed the value");
}

struct FuzzProgram {
  ProgramLevel level;
  std::size_t consumed;
};

template <typename T>
DecodeResult<FuzzProgram> read_as(ProgramLevel level, Reader& r) {
  auto v = read<T>(r);
  if (!v) return std::unexpected(std::move(v).error());
  return FuzzProgram{level, r.position()};
}

DecodeResult<FuzzProgram> read_level(ProgramLevel level, Reader& r) {
  switch (level) {
    case ProgramLevel::Dfg:
    case ProgramLevel::Ldfg:
      return read_as<Mixed>(level, r);
    case ProgramLevel::Cdfg:
      return read_as<Expr>(level, r);
    case ProgramLevel::Gir:
      return read_as<Tables>(level, r);
    case ProgramLevel::Lir:
      return read_as<std::vector<Dyn>>(level, r);
    case ProgramLevel::Enf:
      return read_as<Bundle>(level, r);
  }
  broken("unknown level");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  switch (data[0] % 8) {
    case 0: {
      auto p = decode_program<FuzzProgram>(bytes, read_level);
      if (p && bytes.size() < kProgramHeaderSize + p->consumed) broken("read past the payload");
      break;
    }
    case 1:
      check<Mixed>(bytes, kFixedPoint);
      break;
    case 2:
      check<Expr>(bytes, kCanonical | kFixedPoint | kComparable);
      break;
    case 3:
      check<Tables>(bytes, kComparable);
      break;
    case 4:
      check<std::vector<Dyn>>(bytes, kCanonical | kFixedPoint | kComparable);
      break;
    case 5:
      check<Bundle>(bytes, kCanonical | kFixedPoint | kComparable);
      break;
    case 6:
      check<std::vector<std::string>>(bytes, kCanonical | kFixedPoint | kComparable);
      break;
    default:
      check<std::map<std::uint64_t, std::vector<std::optional<Point>>>>(bytes,
                                                                        kFixedPoint | kComparable);
      break;
  }
  return 0;
}
