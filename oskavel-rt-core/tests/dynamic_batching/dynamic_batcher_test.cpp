// The dynamic batcher: when lists become batches or arm timers, the layout of
// batched inputs, stale timers, and requests that do not fit.
#include "oskavel-rt-core/src/dynamic_batching/dynamic_batcher.h"

#include <gtest/gtest.h>

#include <numeric>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/session/options.h"

namespace oskavel_rt_core::dynamic_batching {
namespace {

using driver::InferenceBatch;
using driver::InferenceRequest;
using npu::HostBuffer;

HostBuffer filled(std::size_t len, std::uint8_t value) {
  return HostBuffer::copy_of(std::vector<std::uint8_t>(len, value));
}
HostBuffer text(std::string_view s) {
  return HostBuffer::copy_of({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}
std::string text_of(const HostBuffer& b) {
  return {b.data(), b.data() + b.len()};
}

// Model 0 takes tensors 5 (16 bytes a batch) then 3 (8 bytes a batch);
// model 1 takes tensor 7 (4 bytes a batch).
InputTemplates two_models() {
  // A template puts the size first and the tensor index second, the reverse of a request's input
  // pairs. Tensor 5 stands before 3 here, while a formed batch lists its inputs by ascending
  // index.
  return {{{16, 5}, {8, 3}}, {{4, 7}}};
}

// A request of model 0 whose bytes are its `tag`, for batch size `n`.
InferenceRequest request0(std::uint8_t tag, std::size_t n,
                          std::optional<std::vector<std::uint32_t>> selection = {}) {
  InferenceRequest r;
  r.model_index = 0;
  r.context = text(fmt::format("ctx{}", tag));
  r.output_selection = std::move(selection);
  // Each input holds one sample's share of the batch size: for n = 4, 4 bytes of tensor 5 and 2
  // bytes of tensor 3. The second is filled with tag + 100, so tag 1 shows up as 1 and 101 and the
  // tensors can be told apart.
  r.inputs.emplace_back(5, filled(16 / n, tag));
  r.inputs.emplace_back(3, filled(8 / n, static_cast<std::uint8_t>(tag + 100)));
  return r;
}
InferenceRequest request1(std::uint8_t tag, std::size_t n) {
  InferenceRequest r;
  r.model_index = 1;
  r.context = text(fmt::format("m1-{}", tag));
  r.inputs.emplace_back(7, filled(4 / n, tag));
  return r;
}

// On the wrong alternative the expectation reports the index, then std::get throws and ends the
// test. The result refers into the outcome passed in, often a temporary, so a caller must read or
// copy it within the same statement.
template <typename T>
const T& as(const PushOutcome& o) {
  EXPECT_TRUE(std::holds_alternative<T>(o)) << "outcome index " << o.index();
  return std::get<T>(o);
}

TEST(DynamicBatcher, ListsBecomeBatchesAtNAndTheirFirstRequestArmsATimer) {
  {
    DynamicBatcher one(two_models(), 1, 2);
    for (std::uint8_t i = 0; i < 3; ++i) {
      auto out = one.push(request0(i, 1));
      ASSERT_TRUE(std::holds_alternative<BatchReady>(out)) << "N = 1 never arms a timer";
      EXPECT_EQ(std::get<BatchReady>(out).batch.contexts.size(), 1u);
    }
    // The generation goes up by one with each batch that leaves the list, so three batches of one
    // request give 3.
    EXPECT_EQ(one.pending(0).generation, 3u);
  }
  DynamicBatcher four(two_models(), 4, 2);
  // Only the request that finds the list empty arms a timer. The next ones return Pending, and the
  // fourth returns the whole batch.
  EXPECT_EQ(as<ArmTimer>(four.push(request0(0, 4))).generation, 0u);
  EXPECT_TRUE(std::holds_alternative<Pending>(four.push(request0(1, 4))));
  // Model 1 has its own list and generation.
  auto other = as<ArmTimer>(four.push(request1(9, 4)));
  EXPECT_EQ(other.model_index, 1u);
  EXPECT_EQ(other.generation, 0u);
  EXPECT_TRUE(std::holds_alternative<Pending>(four.push(request0(2, 4))));
  auto full = std::move(std::get<BatchReady>(four.push(request0(3, 4))).batch);
  ASSERT_EQ(full.contexts.size(), 4u);
  EXPECT_EQ(text_of(full.contexts[3]), "ctx3");
  EXPECT_TRUE(four.pending(0).requests.empty());
  EXPECT_EQ(four.pending(0).generation, 1u);
  EXPECT_EQ(four.pending(1).requests.size(), 1u);
  // The timer armed for generation 0 finds nothing; the next list arms anew.
  EXPECT_FALSE(four.flush_on_timer(0, 0));
  EXPECT_EQ(as<ArmTimer>(four.push(request0(4, 4))).generation, 1u);
  // The list now holds "ctx4", yet the old event must not take it: the match is on the generation,
  // not on whether something is waiting. Otherwise a late timer would cut the new batch short.
  EXPECT_FALSE(four.flush_on_timer(0, 0));
  auto partial = four.flush_on_timer(0, 1);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->contexts.size(), 1u);
  EXPECT_FALSE(four.flush_on_timer(0, 1)) << "a duplicated timer event is harmless";
  EXPECT_EQ(four.pending(0).generation, 2u);
  // Model 1's timer is untouched by model 0's lists.
  auto m1 = four.flush_on_timer(1, 0);
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->model_index, 1u);
}

TEST(DynamicBatcher, PartialBatchPlacesEachSampleAtItsOffsetAndZeroFillsTheRest) {
  DynamicBatcher batcher(two_models(), 4, 2);
  std::vector<InferenceRequest> requests;
  requests.push_back(request0(1, 4, std::vector<std::uint32_t>{5}));
  requests.push_back(request0(2, 4));
  auto formed = batcher.form_batch(0, std::move(requests));
  ASSERT_TRUE(formed);
  InferenceBatch& b = *formed;
  EXPECT_EQ(b.model_index, 0u);
  // Ascending tensor index, each the size of the whole batch, aligned.
  ASSERT_EQ(b.inputs.size(), 2u);
  EXPECT_EQ(b.inputs[0].first, 3u);
  EXPECT_EQ(b.inputs[1].first, 5u);
  // Tensor 3 has 8 bytes for 4 samples, so 2 bytes each: 101 goes to bytes 0 and 1, 102 to bytes 2
  // and 3, and the remaining 4 stay zero. Tensor 5 works the same way with 4 bytes a sample.
  const std::vector<std::uint8_t> t3 = {101, 101, 102, 102, 0, 0, 0, 0};
  const std::vector<std::uint8_t> t5 = {1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(b.inputs[0].second.bytes().begin(),
                                      b.inputs[0].second.bytes().end()),
            t3);
  EXPECT_EQ(std::vector<std::uint8_t>(b.inputs[1].second.bytes().begin(),
                                      b.inputs[1].second.bytes().end()),
            t5);
  for (const auto& [t, buf] : b.inputs)
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buf.data()) % HostBuffer::kAlignment, 0u);
  ASSERT_EQ(b.contexts.size(), 2u);
  EXPECT_EQ(text_of(b.contexts[0]), "ctx1");
  EXPECT_EQ(text_of(b.contexts[1]), "ctx2");
  // Contexts, output selections and reply channels run in parallel: entry i of each belongs to
  // sample i. A request without a selection still keeps its place, as an empty optional.
  EXPECT_EQ(b.output_selections[0], std::vector<std::uint32_t>{5});
  EXPECT_FALSE(b.output_selections[1]);
  EXPECT_EQ(b.reply_txs.size(), 2u);
  // No requests, no batch.
  EXPECT_FALSE(batcher.form_batch(0, {}));
}

TEST(DynamicBatcher, RequestsThatDoNotFitAreRefusedNeverCopied) {
  auto wrong_length = [] {
    // The right share of tensor 3 is 8 / 4 = 2 bytes, so 3 bytes are one too many and would reach
    // into the next sample's place.
    auto r = request0(1, 4);
    r.inputs[1].second = filled(3, 1);
    return r;
  };
  auto missing = [] {
    auto r = request0(1, 4);
    r.inputs.pop_back();
    return r;
  };
  auto twice = [] {
    auto r = request0(1, 4);
    // The request still has two inputs and each has the right length for tensor 5, so neither the
    // count nor the sizes show that tensor 3 is absent.
    r.inputs[1] = {5, filled(4, 1)};
    return r;
  };
  auto extra = [] {
    auto r = request0(1, 4);
    r.inputs.emplace_back(3, filled(2, 1));
    return r;
  };
  struct Case {
    const char* name;
    std::function<InferenceRequest()> make;
  };
  for (const Case& c : {Case{"wrong length", wrong_length}, Case{"missing input", missing},
                        Case{"input twice", twice}, Case{"extra input", extra}}) {
    SCOPED_TRACE(c.name);
    DynamicBatcher batcher(two_models(), 4, 2);
    auto out = batcher.push(c.make());
    ASSERT_TRUE(std::holds_alternative<Refused>(out));
    const RefusedRequest& refused = std::get<Refused>(out).refused;
    EXPECT_EQ(refused.error.kind, RuntimeErrorKind::Kind::BadInputTensorSize);
    EXPECT_EQ(text_of(refused.request.context), "ctx1") << "handed back whole for its answer";
    // A refusal leaves the batcher as it was: nothing is added to the list, the generation stays
    // the same and no timer is armed.
    EXPECT_TRUE(batcher.pending(0).requests.empty());
    EXPECT_EQ(batcher.pending(0).generation, 0u);
  }
  // A template that is not a whole number of samples takes no request.
  DynamicBatcher uneven({{{10, 5}, {8, 3}}}, 4, 1);
  auto r = request0(1, 4);
  r.inputs[0].second = filled(2, 1);
  EXPECT_TRUE(std::holds_alternative<Refused>(uneven.push(std::move(r))));

  // form_batch takes only what push took: a request that does not fit
  // stops instead of writing past its share.
  auto unknown_tensor = [] {
    auto r = request0(1, 4);
    r.inputs[0].first = 9;
    return r;
  };
  for (const Case& c :
       {Case{"wrong length", wrong_length}, Case{"unknown tensor", unknown_tensor}}) {
    SCOPED_TRACE(c.name);
    DynamicBatcher batcher(two_models(), 4, 2);
    std::vector<InferenceRequest> unfit;
    // The first request fits, so the exception is caused by the second one, after a valid sample
    // has come before it.
    unfit.push_back(request0(2, 4));
    unfit.push_back(c.make());
    EXPECT_THROW(batcher.form_batch(0, std::move(unfit)), npu_utils::InvariantViolation);
  }
}

TEST(DynamicBatcher, BrokenInvariantsStop) {
  DynamicBatcher batcher(two_models(), 4, 2);
  auto unknown = request0(1, 4);
  // Unlike a wrong length, a tensor index that the model does not have is no refusal: push throws,
  // and there is no outcome that hands the request back.
  unknown.inputs[0].first = 9;
  EXPECT_THROW(batcher.push(std::move(unknown)), npu_utils::InvariantViolation);
  auto no_model = request0(1, 4);
  // The batcher was built for two models, so 2 is the first index out of range.
  no_model.model_index = 2;
  EXPECT_THROW(batcher.push(std::move(no_model)), npu_utils::InvariantViolation);
  std::vector<InferenceRequest> five;
  for (std::uint8_t i = 0; i < 5; ++i) five.push_back(request0(i, 4));
  EXPECT_THROW(batcher.form_batch(0, std::move(five)), npu_utils::InvariantViolation);
  EXPECT_THROW(DynamicBatcher(two_models(), 0, 2), npu_utils::InvariantViolation);
  // A model of the program without templates.
  DynamicBatcher short_templates({{{4, 7}}}, 4, 2);
  EXPECT_THROW(short_templates.push(request1(1, 4)), npu_utils::InvariantViolation);
}

TEST(DynamicBatcher, FlushAllAndTakeAllEmptyEveryListAndStaleTheirTimers) {
  DynamicBatcher batcher(two_models(), 4, 2);
  (void)batcher.push(request0(1, 4));
  (void)batcher.push(request0(2, 4));
  (void)batcher.push(request1(3, 4));
  auto batches = batcher.flush_all();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].model_index, 0u);
  EXPECT_EQ(batches[0].contexts.size(), 2u);
  EXPECT_EQ(batches[1].model_index, 1u);
  // Both flushed lists moved on to generation 1, so the timers armed for generation 0 find
  // nothing.
  EXPECT_FALSE(batcher.flush_on_timer(0, 0));
  EXPECT_FALSE(batcher.flush_on_timer(1, 0));
  EXPECT_TRUE(batcher.flush_all().empty());

  (void)batcher.push(request1(4, 4));
  (void)batcher.push(request0(5, 4));
  // take_all hands back the requests themselves, not batches. They come in model order, so "ctx5"
  // precedes "m1-4" although it was pushed later.
  auto all = batcher.take_all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(text_of(all[0].context), "ctx5");
  EXPECT_EQ(text_of(all[1].context), "m1-4");
  // Generation 1 was current when "ctx5" was pushed, so this is the timer that belonged to it. It
  // finds nothing because the list has been emptied.
  EXPECT_FALSE(batcher.flush_on_timer(0, 1));
  EXPECT_TRUE(batcher.pending(1).requests.empty());
}

TEST(DynamicBatchConfig, TemplatesComeFromEachModelsInputsAndTheirSizes) {
  dag::ModelEntry graph;
  graph.model_count = 2;
  graph.inputs = {4, 2, 9};
  // Model i owns the inputs from offset i up to, but not including, offset i + 1: model 0 has
  // tensors 4 and 2, model 1 has tensor 9. Two models therefore need three offsets.
  graph.input_offsets = {0, 2, 3};
  auto info = [](std::vector<std::uint64_t> dims, npu_ir_common::ElementType type) {
    return dag::TensorInfo{npu_ir_common::UnlabeledShape{std::move(dims)}, type, 0};
  };
  graph.tensor_infos.emplace(4, info({4, 3}, npu_ir_common::ElementType::float32()));
  graph.tensor_infos.emplace(2, info({4, 5}, npu_ir_common::ElementType::boolean()));
  graph.tensor_infos.emplace(9, info({2, 2, 2}, npu_ir_common::ElementType::float16()));
  auto config = DynamicBatchConfig::for_graph(graph, 4, std::chrono::milliseconds(10));
  EXPECT_EQ(config.batch_size, 4u);
  EXPECT_EQ(config.timeout, std::chrono::milliseconds(10));
  ASSERT_EQ(config.input_templates.size(), 2u);
  // The size is the product of the dimensions and the element size: 4 * 3 * 4 = 48 for tensor 4, 4
  // * 5 * 1 = 20 for tensor 2 and 2 * 2 * 2 * 2 = 16 for tensor 9. The batch size is not
  // multiplied in, so a batch size of 2 gives the same templates below.
  EXPECT_EQ(config.input_templates[0], (std::vector<InputTemplate>{{48, 4}, {20, 2}}));
  EXPECT_EQ(config.input_templates[1], (std::vector<InputTemplate>{{16, 9}}));
  // A session's configuration: only the dynamic kind batches.
  auto dynamic = DynamicBatchConfig::from_session(BatchConfig::dynamic(2, std::nullopt), graph);
  ASSERT_TRUE(dynamic);
  EXPECT_EQ(dynamic->batch_size, 2u);
  EXPECT_EQ(dynamic->input_templates, config.input_templates);
  EXPECT_FALSE(dynamic->timeout);
  EXPECT_FALSE(DynamicBatchConfig::from_session(BatchConfig::static_size(4), graph));
  EXPECT_EQ(BatchConfig::dynamic(2, std::nullopt).dynamic_batch_size(), 2u);
  EXPECT_FALSE(BatchConfig::static_size(4).dynamic_batch_size());

  // Tensor 9 is still listed as an input of model 1, but its shape and type are gone. No size can
  // be worked out, so for_graph throws instead of leaving the template out.
  graph.tensor_infos.erase(9);
  EXPECT_THROW(DynamicBatchConfig::for_graph(graph, 4, {}), npu_utils::InvariantViolation);
}

}  // namespace
}  // namespace oskavel_rt_core::dynamic_batching
