// Span node pools: each thread takes nodes from its own pool, and a node
// let go anywhere (mostly on an export thread) goes back to the pool of the
// thread that made it, so making a span takes no trip through the allocator.
#include "oskavel-telemetry/src/span_node.h"

#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {
namespace {

// More spare nodes than a thread keeps are freed: after a burst of spans
// (a full export queue) a pool shrinks back. Enough for the spans a busy
// thread closes between two export batches.
constexpr std::size_t kKeptPerThread = 4096;
// A field list grown past this is not kept with a spare node.
constexpr std::size_t kKeptFieldCapacity = 16;

struct NodePool {
  // Nodes let go on any thread: a stack every thread pushes onto and only
  // the owner empties, all of it at once (so no node is taken twice).
  std::atomic<SpanNode*> returned{nullptr};
  // The owner's spare nodes.
  SpanNode* spare = nullptr;
  std::size_t spare_count = 0;
  NodePool* next_idle = nullptr;
};

// A node may come back after its thread ended: pools are never freed, a
// finished thread's pool (with its nodes) goes to the next new thread.
struct IdlePools {
  std::mutex mutex;
  NodePool* head = nullptr;
};
IdlePools& idle_pools() {
  static auto* pools = new IdlePools();
  return *pools;
}

NodePool& own_pool(detail::ThreadState& state) {
  if (state.node_pool == nullptr) {
    IdlePools& idle = idle_pools();
    std::lock_guard lock(idle.mutex);
    NodePool* pool;
    if (idle.head != nullptr) {
      pool = std::exchange(idle.head, idle.head->next_idle);
      pool->next_idle = nullptr;
    } else {
      pool = new NodePool();
    }
    state.node_pool = pool;
  }
  return *static_cast<NodePool*>(state.node_pool);
}

}  // namespace

namespace detail {
void retire_node_pool(void* retired) {
  if (retired == nullptr) return;
  auto* done = static_cast<NodePool*>(retired);
  IdlePools& idle = idle_pools();
  std::lock_guard lock(idle.mutex);
  done->next_idle = idle.head;
  idle.head = done;
}
}  // namespace detail

void SpanNode::clear_for_reuse() {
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
  refs.store(1, std::memory_order_relaxed);
  holds.store(1, std::memory_order_relaxed);
  closed_at = SystemTime{};
  export_queue = nullptr;
  export_next = nullptr;
  if (fields_.capacity() > kKeptFieldCapacity) {
    std::vector<Field>().swap(fields_);
  } else {
    fields_.clear();
  }
  std::vector<std::uint64_t>().swap(follows_);
  end_.reset();
}

void SpanNode::drop_subjects() {
  // Written only where a subject is kept: the other field lines stay as the
  // making thread left them.
  for (Field& field : fields_) {
    if (const DeferredText* text = field.value.get_if<DeferredText>(); text && text->keep)
      field.value = FieldValue();
  }
}

SpanNode* make_span_node() {
  return make_span_node(detail::thread_state());
}

SpanNode* make_span_node(detail::ThreadState& state) {
  NodePool& pool = own_pool(state);
  if (pool.spare == nullptr) {
    SpanNode* chain = pool.returned.exchange(nullptr, std::memory_order_acquire);
    while (chain != nullptr) {
      SpanNode* node = std::exchange(chain, chain->next_free_);
      if (pool.spare_count < kKeptPerThread) {
        node->next_free_ = pool.spare;
        pool.spare = node;
        ++pool.spare_count;
      } else {
        delete node;
      }
    }
  }
  if (SpanNode* node = pool.spare) {
    pool.spare = node->next_free_;
    --pool.spare_count;
    node->clear_for_reuse();
    node->next_free_ = nullptr;
    return node;
  }
  auto* node = new SpanNode();
  node->home_ = &pool;
  return node;
}

namespace {

// Puts the chain `first`..`last` (linked through `next_free_`) back on
// `pool` in one step.
void push_returned(NodePool& pool, SpanNode* first, SpanNode*& last_link) {
  SpanNode* head = pool.returned.load(std::memory_order_relaxed);
  do {
    last_link = head;
  } while (!pool.returned.compare_exchange_weak(head, first, std::memory_order_release,
                                                std::memory_order_relaxed));
}

}  // namespace

void let_go(SpanNode* node) {
  if (node->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  node->drop_subjects();
  push_returned(*static_cast<NodePool*>(node->home_), node, node->next_free_);
}

void let_go_all(std::span<SpanNode* const> nodes) {
  // Spans of one thread mostly come in runs: each run goes back as one chain.
  NodePool* pool = nullptr;
  SpanNode* first = nullptr;
  SpanNode* last = nullptr;
  for (SpanNode* node : nodes) {
    if (node->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
    node->drop_subjects();
    auto* home = static_cast<NodePool*>(node->home_);
    if (home != pool) {
      if (first != nullptr) push_returned(*pool, first, last->next_free_);
      pool = home;
      first = nullptr;
    }
    node->next_free_ = first;
    if (first == nullptr) last = node;
    first = node;
  }
  if (first != nullptr) push_returned(*pool, first, last->next_free_);
}

}  // namespace oskavel_telemetry
