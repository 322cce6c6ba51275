// The record and decoded runs of one operator.
#include "npu-executor-common/tests/support/operator_runner.h"

#include <gtest/gtest.h>

#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-utils/src/invariant.h"

namespace npu_executor::testing {

using npu_ir_common::Buffer;
using npu_utils::Result;

// Runs with a default context. No output at all is an error just as two would be, so indexing the
// first one is valid.
Result<Buffer> run_record(const npu_ir::OperatorOption& option,
                          const npu_ir_common::TensorMap& tensors) {
  std::vector<OperatorOutput> outputs = TRY(execute_operator(option, tensors, OperatorContext{}));
  if (outputs.size() != 1)
    return npu_utils::fail("{} outputs where one was expected", outputs.size());
  return std::move(outputs[0].buffer);
}

// Encodes and decodes the record, then runs it on the same tensors, so a result that differs from
// run_record's comes from the round trip.
Result<Buffer> run_decoded(const npu_ir::OperatorOption& option,
                           const npu_ir_common::TensorMap& tensors) {
  const std::vector<std::uint8_t> bytes = npu_ir::codec::encode(option);
  auto decoded = npu_ir::codec::decode<npu_ir::OperatorOption>(bytes);
  if (!decoded) return npu_utils::fail("the record does not decode: {}", decoded.error().message());
  return run_record(*decoded, tensors);
}

// Mismatches are reported as non-fatal test failures and the direct run's result is returned
// either way, so a caller can still compare it with its own expectation.
Result<Buffer> run_operator(const npu_ir::OperatorOption& option,
                            const npu_ir_common::TensorMap& tensors) {
  Result<Buffer> record = run_record(option, tensors);
  const Result<Buffer> decoded = run_decoded(option, tensors);
  // This check comes first because the branches after it rely on both runs having ended alike: two
  // successes must agree byte for byte, and two failures must carry the same error text.
  if (record.has_value() != decoded.has_value()) {
    ADD_FAILURE() << option.name() << ": the record gives " << error_text(record)
                  << ", the decoded record " << error_text(decoded);
  } else if (record && !std::ranges::equal(record->as_slice(), decoded->as_slice())) {
    ADD_FAILURE() << option.name() << ": the decoded record gives other bytes";
  } else if (!record && record.error().to_string() != decoded.error().to_string()) {
    ADD_FAILURE() << option.name() << ": the record fails with \"" << error_text(record)
                  << "\", the decoded record with \"" << error_text(decoded) << "\"";
  }
  return record;
}

// Accepts a success as well, because the mismatch message prints both sides and one of them has no
// error.
std::string error_text(const Result<Buffer>& result) {
  return result ? std::string("(no error)") : result.error().to_string();
}

}  // namespace npu_executor::testing
