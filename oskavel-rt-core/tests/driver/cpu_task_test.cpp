// The CPU task job over the calculator double: outputs taken over or left
// to the run, the scratch map handed back also on a calculator error, the trace
// line, an operator index outside the list stopping before any calculation,
// and when a task's next job counts as short.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/driver/event_driven/cpu_task.h"
#include "oskavel-rt-core/tests/driver/cpu_double.h"
#include "oskavel-telemetry/src/capture.h"

namespace oskavel_rt_core::driver {
namespace {

using npu_ir_common::TensorIndex;
using oskavel_rt_core::testing::CpuDouble;

CpuTaskJob add_job() {
  CpuTaskJob job;
  job.operator_index = 1;
  for (std::uint64_t t : {1, 2, 3})
    job.tensors.insert(TensorIndex{t}, npu_ir_common::Tensor::without_buffer(
                                           npu_ir_common::UnlabeledShape{{4}},
                                           npu_ir_common::ElementType::boolean()));
  job.tensors[TensorIndex{1}].buffer_mut() =
      npu_ir_common::Buffer::from_vec(std::vector<std::uint8_t>{1, 2, 3, 250});
  job.tensors[TensorIndex{2}].buffer_mut() =
      npu_ir_common::Buffer::from_vec(std::vector<std::uint8_t>{10, 20, 30, 10});
  auto ops = std::make_shared<std::vector<npu_ir::Operator>>();
  ops->push_back({"s", npu_ir::op::Sigmoid{TensorIndex{1}, TensorIndex{3}}});
  ops->push_back({"a", npu_ir::op::Add{TensorIndex{1}, TensorIndex{2}, TensorIndex{3}}});
  job.external_operators = ops;
  job.run_id = 4;
  job.task_id = 9;
  return job;
}

TEST(CpuTaskJob, OutputsAreExactCopiesAndTheTraceLineNamesThem) {
  CpuDouble cpu;
  oskavel_telemetry::ScopedCapture capture;
  CpuTaskOutputs answer = run_cpu_task(add_job());
  ASSERT_TRUE(answer.result.has_value()) << answer.result.error().to_string();
  ASSERT_EQ(answer.result->size(), 1u);
  const CpuTaskOutput& out = (*answer.result)[0];
  EXPECT_EQ(out.index, 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(out.buffer.bytes().begin(), out.buffer.bytes().end()),
            (std::vector<std::uint8_t>{11, 22, 33, 4}));
  EXPECT_EQ(answer.tensors.size(), 3u);  // the scratch map comes back
  auto spans = capture.closed_spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].name, "calculate_multi_outputs");
  EXPECT_EQ(spans[0].target, "telemetry");
  ASSERT_GE(spans[0].fields.size(), 4u);
  EXPECT_EQ(spans[0].fields[0], std::make_pair(std::string("name"), std::string("Add")));
  EXPECT_EQ(spans[0].fields[2], std::make_pair(std::string("operator_index"), std::string("1")));
  // The operator's printed form without its closing line feed.
  const std::string printed = npu_ir::to_string(add_job().external_operators->at(1));
  EXPECT_EQ(spans[0].fields[3].second + "\n", printed);
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].message.starts_with("[Run 4][Task 9] CpuTask(1), Elapsed "));
  EXPECT_TRUE(events[0].message.ends_with(" us, Outputs: [3]"));
}

// An output in storage of its own is taken over as it is; one whose storage
// is still shared (an input handed back) goes back uncopied beside an empty
// buffer, for the run to take over or copy, so the job itself never gives
// out the input's bytes as its own.
TEST(CpuTaskJob, OwnOutputsAreTakenOverAndSharedOnesLeftToTheRun) {
  CpuDouble cpu;
  struct Case {
    const char* name;
    std::uint64_t operator_index;
    npu::HostBuffer::Kind kind;
    std::vector<std::uint8_t> bytes;
    bool shared;
  };
  const Case cases[] = {
      {"a new output", 1, npu::HostBuffer::Kind::Held, {11, 22, 33, 4}, false},
      {"an input handed back", 2, npu::HostBuffer::Kind::Static, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CpuTaskJob job = add_job();
    auto ops = std::make_shared<std::vector<npu_ir::Operator>>(*job.external_operators);
    ops->push_back({"n", npu_ir::op::Not{TensorIndex{1}, TensorIndex{3}}});
    job.external_operators = ops;
    job.operator_index = c.operator_index;
    const npu_ir_common::Buffer input = job.tensors[TensorIndex{1}].buffer();
    CpuTaskOutputs answer = run_cpu_task(std::move(job));
    ASSERT_TRUE(answer.result.has_value()) << answer.result.error().to_string();
    ASSERT_EQ(answer.result->size(), 1u);
    CpuTaskOutput& result = (*answer.result)[0];
    npu::HostBuffer& out = result.buffer;
    EXPECT_EQ(out.kind(), c.kind);
    EXPECT_EQ(std::vector<std::uint8_t>(out.bytes().begin(), out.bytes().end()), c.bytes);
    EXPECT_EQ(result.shared.shares_storage_with(input), c.shared);
    EXPECT_EQ(result.shared.is_empty(), !c.shared);
    // Written by whoever gets the answer: the input stays as it was.
    std::fill(out.bytes().begin(), out.bytes().end(), 0);
    const auto* in = reinterpret_cast<const std::uint8_t*>(input.as_slice().data());
    EXPECT_EQ(std::vector<std::uint8_t>(in, in + input.len()),
              (std::vector<std::uint8_t>{1, 2, 3, 250}));
  }
}

TEST(CpuTaskJob, CalculatorErrorTravelsWithTheScratchMap) {
  CpuDouble cpu;
  cpu.set_mode(CpuDouble::Mode::Fail);
  CpuTaskOutputs answer = run_cpu_task(add_job());
  ASSERT_FALSE(answer.result.has_value());
  EXPECT_EQ(answer.result.error().to_string(), "double refuses Add");
  EXPECT_EQ(answer.tensors.size(), 3u);
}

TEST(CpuTaskJob, AnOutputOfAnotherLengthThanItsReceiverIsAnError) {
  CpuDouble cpu;
  // The double answers 4 bytes; receivers of 6 and of 0 bytes take none of them.
  for (std::uint64_t size : {6, 0}) {
    CpuTaskJob job = add_job();
    npu_ir_common::Tensor receiver = npu_ir_common::Tensor::without_buffer(
        npu_ir_common::UnlabeledShape{{size}}, npu_ir_common::ElementType::boolean());
    receiver.set_name("y");
    job.tensors[TensorIndex{3}] = std::move(receiver);
    CpuTaskOutputs answer = run_cpu_task(std::move(job));
    ASSERT_FALSE(answer.result.has_value()) << size;
    EXPECT_EQ(answer.result.error().to_string(),
              fmt::format("output \"y\" has 4 bytes, but its description has {} bytes", size));
    EXPECT_EQ(answer.tensors.size(), 3u);
  }
}

TEST(CpuTaskJob, DefaultSeamAndAnOperatorIndexOutsideTheList) {
  CpuTaskOutputs answer = run_cpu_task(add_job());
  ASSERT_FALSE(answer.result.has_value());
  EXPECT_EQ(answer.result.error().to_string(), "not implemented: Add");

  CpuDouble cpu;
  CpuTaskJob job = add_job();
  job.operator_index = 2;
  try {
    (void)run_cpu_task(std::move(job));
    FAIL() << "no stop";
  } catch (const npu_utils::InvariantViolation& e) {
    EXPECT_STREQ(e.what(), "index out of bounds: the len is 2 but the index is 2");
  }
  EXPECT_EQ(cpu.calls(), 0);
}

// Whether a task's next job counts as short, after the jobs before it: not
// before any job; after a short one, until two long ones in a row.
TEST(CpuJobTimes, ShortAfterAShortJobUntilTwoLongOnesInARow) {
  using std::chrono::microseconds;
  constexpr microseconds kBound{50};
  const microseconds kShort{5};
  const microseconds kLong{400};
  struct Case {
    std::vector<microseconds> jobs;
    bool is_short;
  };
  const Case cases[] = {
      {{}, false},
      {{kShort}, true},
      {{kLong}, false},
      {{kBound}, true},
      {{kShort, kLong}, true},
      {{kShort, kLong, kLong}, false},
      {{kLong, kLong, kShort}, true},
      {{kShort, kLong, kShort, kLong}, true},
  };
  for (const Case& c : cases) {
    CpuJobTimes times;
    for (microseconds took : c.jobs) times.add(took);
    EXPECT_EQ(times.at_most(kBound), c.is_short) << c.jobs.size() << " jobs";
  }
}

}  // namespace
}  // namespace oskavel_rt_core::driver
