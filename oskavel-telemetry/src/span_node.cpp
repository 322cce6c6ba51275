// Span node pools: each thread takes nodes from its own pool, and a node
// let go anywhere (mostly where its span closes) goes back to the pool of
// the thread that made it, so making a span takes no trip through the allocator.
#include "oskavel-telemetry/src/span_node.h"

#include "oskavel-telemetry/src/thread_pools.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {
namespace {

using detail::NodePool;

// More spare nodes than a thread keeps are freed: after a burst of spans
// (a full export queue) a pool shrinks back. Enough for the spans a busy
// thread closes between two export batches.
constexpr std::ptrdiff_t kKeptPerThread = 4096;
// A field list grown past this is not kept with a spare node.
constexpr std::size_t kKeptFieldCapacity = 16;

NodePool& own_pool(detail::ThreadState& state) {
  return detail::RetiredPools<NodePool>::own(state.node_pool);
}

}  // namespace

namespace detail {
void retire_node_pool(void* retired) {
  RetiredPools<NodePool>::retire(retired);
}
}  // namespace detail

void SpanNode::clear_header() {
  metadata = nullptr;
  owner = nullptr;
  id = 0;
  trace_id = 0;
  parent = nullptr;
  parent_span_id = 0;
  start = SystemTime{};
  thread_number = 0;
  thread_name.reset();
  slot_rejections = 0;
  dynamic_filter_map = 0;
  target_layers = kAllTargetLayers;
  tells_enter_exit = true;
}

void SpanNode::clear_lists() {
  if (more_.capacity() > kKeptFieldCapacity) {
    std::vector<CompactField>().swap(more_);
  } else {
    more_.clear();
  }
  if (others_.capacity() > kKeptFieldCapacity) {
    std::vector<FieldValue>().swap(others_);
  } else {
    others_.clear();
  }
  if (follows_.capacity() != 0) std::vector<std::uint64_t>().swap(follows_);
}

void SpanNode::take_others(std::span<FieldValue> others) {
  // A node just taken has no other values yet: each keeps its place, which
  // its field names already.
  others_.reserve(others.size());
  for (FieldValue& value : others) {
    if (auto* text = const_cast<DeferredText*>(value.get_if<DeferredText>())) {
      keeps_subjects_ = keeps_subjects_ || text->keep != nullptr;
      others_.emplace_back(std::in_place_type<DeferredText>, std::move(*text));
    } else {
      others_.push_back(std::move(value));
    }
  }
}

void SpanNode::drop_subjects() {
  if (!keeps_subjects_) return;
  keeps_subjects_ = false;
  // Written only where a subject is kept: the other lines stay as the
  // making thread left them. What takes its place has nothing to destroy.
  for (FieldValue& value : others_) {
    if (const DeferredText* text = value.get_if<DeferredText>(); text && text->keep)
      value = to_field_value(StaticText(""));
  }
}

void SpanNode::spend_for_return() {
  keeps_subjects_ = false;
  if (!more_.empty() || !others_.empty() || follows_.capacity() != 0) clear_lists();
}

const std::shared_ptr<const void>* SpanNode::closed_subject(std::size_t i) const {
  const CompactField& field = closed_field(i);
  if (field.kind != CompactField::Kind::Other) return nullptr;
  const DeferredText* text = closed_other(field).get_if<DeferredText>();
  return text != nullptr && text->keep != nullptr ? &text->keep : nullptr;
}

SpanNode* make_span_node() {
  return make_span_node(detail::thread_state());
}

namespace detail {
void warm_returned_spares(NodePool& pool) {
  if (pool.returned_spare == nullptr) {
    const auto link = [](SpanNode* node) -> SpanNode*& { return node->next_free_; };
    pool.returned.take_into(pool.returned_spare, pool.spare_count, kKeptPerThread, link);
  }
  SpanNode::warm_next_spare(pool.returned_spare);
}
}  // namespace detail

// The node taken is no span's yet.
SpanNode* take_new_span_node(detail::ThreadState& state) NO_THREAD_SAFETY_ANALYSIS {
  NodePool& pool = own_pool(state);
  if (pool.returned_spare == nullptr) {
    const auto link = [](SpanNode* node) -> SpanNode*& { return node->next_free_; };
    pool.returned.take_into(pool.returned_spare, pool.spare_count, kKeptPerThread, link);
  }
  if (SpanNode* node = pool.returned_spare) {
    pool.returned_spare = node->next_free_;
    --pool.spare_count;
    SpanNode::warm_next_spare(pool.returned_spare);
    // Its list of other values, cleared where it was let go, is written
    // next: asked for now, it comes while the span takes its ids and start.
    if (node->others_.capacity() != 0) warm_lines<true>(node->others_.data(), sizeof(FieldValue));
    node->clear_contents();
    node->next_free_ = nullptr;
    return node;
  }
  auto* node = new SpanNode();
  node->home_ = &pool;
  return node;
}

SpanNode* make_span_node(detail::ThreadState& state) {
  SpanNode* node = take_span_node(state);
  node->clear_header();
  return node;
}

std::size_t spare_node_count() {
  NodePool& pool = own_pool(detail::thread_state());
  return static_cast<std::size_t>(pool.spare_count +
                                  static_cast<std::ptrdiff_t>(pool.returned.count()));
}

void let_go(SpanNode* node) {
  if (node->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  node->spend_for_return();
  static_cast<NodePool*>(node->home_)->returned.push(node, node->next_free_, 1);
}

void let_go(SpanNode* node, detail::ThreadState& state) {
  // A single hold is the caller's own: no other thread can take one more,
  // so it needs no atomic step. That is the usual case at a span's close.
  if (node->holds.load(std::memory_order_acquire) != 1 &&
      node->holds.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  auto* home = static_cast<NodePool*>(node->home_);
  if (home == state.node_pool) {
    node->drop_subjects();
    // Taken again next, its lines still in this core's cache.
    node->next_free_ = home->spare;
    home->spare = node;
    ++home->spare_count;
    return;
  }
  node->spend_for_return();
  home->returned.push(node, node->next_free_, 1);
}

void let_go_all(std::span<SpanNode* const> nodes) {
  const auto link = [](SpanNode* node) -> SpanNode*& { return node->next_free_; };
  detail::give_back_in_runs(
      nodes,
      [](SpanNode* node) {
        if (node->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
        node->spend_for_return();
        return true;
      },
      [](SpanNode* node) -> auto& { return static_cast<NodePool*>(node->home_)->returned; }, link);
}

}  // namespace oskavel_telemetry
