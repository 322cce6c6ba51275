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
  // The values go now: a deferred text's subject (a model's graph) is not
  // kept alive by a spare node.
  if (fields_.capacity() > kKeptFieldCapacity) {
    std::vector<Field>().swap(fields_);
  } else {
    fields_.clear();
  }
  std::vector<std::uint64_t>().swap(follows_);
  end_.reset();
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
    pool.spare = std::exchange(node->next_free_, nullptr);
    --pool.spare_count;
    return node;
  }
  auto* node = new SpanNode();
  node->home_ = &pool;
  return node;
}

void let_go(SpanNode* node) {
  if (node->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  node->clear_for_reuse();
  auto* pool = static_cast<NodePool*>(node->home_);
  SpanNode* head = pool->returned.load(std::memory_order_relaxed);
  do {
    node->next_free_ = head;
  } while (!pool->returned.compare_exchange_weak(head, node, std::memory_order_release,
                                                 std::memory_order_relaxed));
}

}  // namespace oskavel_telemetry
