// Damaged compiled programs end in an error value, never in a stop: every
// single-byte change of a valid executable either decodes or reports why not.
#include <gtest/gtest.h>

#include "npu-ir/src/oskavel_ir/oskavel_ir.h"
#include "npu-ir/tests/program/sample_program.h"

namespace npu_ir {
namespace {

TEST(DamagedProgram, EveryByteChangeIsHandled) {
  const auto payload = testing::sample_executable_bytes();
  for (std::size_t i = 0; i < payload.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
      auto damaged = payload;
      damaged[i] ^= flip;
      // A fresh checksum, so that the payload itself is what gets judged.
      const auto container = codec::encode_program(codec::ProgramLevel::Enf, damaged);
      npu_utils::Result<OskavelIr> r = npu_utils::fail("not run");
      EXPECT_NO_THROW(r = OskavelIr::from_bytes(container)) << i;
      if (r) {
        EXPECT_NO_THROW((void)r->to_executable());
      } else {
        EXPECT_FALSE(r.error().to_string().empty());
      }
    }
  }
}

TEST(DamagedProgram, HugeCountsFailAtTheEndOfInput) {
  testing::ByteBuilder b;
  b.u64(std::uint64_t{1} << 40);  // program_binary length
  b.u8(1).u8(2);
  EXPECT_EQ(Executable::deserialize(b.bytes()).error().message(),
            "io error: unexpected end of file");

  testing::ByteBuilder steps;
  steps.u64(std::uint64_t{1} << 40);  // steps of an execution
  steps.u32(3).u32(3);
  auto e = codec::decode<Execution>(steps.bytes());
  EXPECT_EQ(e.error().message(), "io error: unexpected end of file");
}

}  // namespace
}  // namespace npu_ir
