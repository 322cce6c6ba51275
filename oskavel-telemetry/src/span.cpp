// Span handles, the per-thread stack of entered spans and span creation.
#include "oskavel-telemetry/src/span.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"
#include "oskavel-telemetry/src/thread_info.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {
namespace detail {

namespace {

// Out of the way of the usual entry and exit, which then keep what they
// need in the registers a call may change: room for a deeper stack, and
// telling the owner.
[[gnu::noinline]] void push_entered(std::vector<SpanNode*>& entered, SpanNode* node) {
  // A thread that helps run tasks sets its stack aside, buffer and all, each
  // time: a stack that starts over takes room for a usual depth at once.
  entered.reserve(std::max<std::size_t>(8, 2 * entered.capacity()));
  entered.push_back(node);
}

[[noreturn, gnu::noinline]] void exit_elsewhere(const SpanNode& node, std::uint64_t entered_on,
                                                std::uint64_t thread) {
  npu_utils::invariant_failed(fmt::format("span \"{}\" entered on thread {} exits on thread {}",
                                          node.metadata->name, entered_on, thread));
}

// A guard that outlives a later one: its span is taken out of the middle.
[[gnu::noinline]] void remove_entered(std::vector<SpanNode*>& entered, SpanNode* node) {
  if (auto it = std::find(entered.rbegin(), entered.rend(), node); it != entered.rend())
    entered.erase(std::next(it).base());
}

[[gnu::noinline]] void tell_enter(SpanNode& node, ThreadState& state) {
  DispatchingOn scope(state);
  node.owner->enter(node);
}

[[gnu::noinline]] void tell_exit(SpanNode& node, ThreadState& state) {
  DispatchingOn scope(state);
  node.owner->exit(node);
}

}  // namespace

SpanNode* current_span_node() {
  return current_span_node(thread_state());
}

}  // namespace detail

Span::Span(const Span& other) : node_(other.node_) {
  if (node_ != nullptr) node_->refs.fetch_add(1, std::memory_order_relaxed);
}

Entered Span::enter_enabled(bool counted) const {
  // A locked operation waits for every store before it, those of the span
  // just made among them: a guard that takes its handle's share over skips
  // it, and so does one of a span this handle alone holds (no other thread
  // has a reference that could change the count meanwhile).
  if (counted) {
    if (node_->refs.load(std::memory_order_acquire) == 1) {
      node_->refs.store(2, std::memory_order_relaxed);
    } else {
      node_->refs.fetch_add(1, std::memory_order_relaxed);
    }
  }
  detail::ThreadState& state = detail::thread_state();
  std::vector<SpanNode*>& entered = state.entered;
  if (entered.size() == entered.capacity()) [[unlikely]] {
    detail::push_entered(entered, node_);
  } else {
    // Room known: the push has no growing path to keep registers for.
    entered.push_back(node_);
  }
  if (node_->tells_enter_exit) [[unlikely]]
    detail::tell_enter(*node_, state);
  return Entered(node_, detail::thread_number(state));
}

void Span::follows_from(const Span& other) const {
  if (node_ == nullptr || other.node_ == nullptr || node_->owner != other.node_->owner) return;
  node_->add_follows(other.node_->id);
  detail::DispatchingOn scope(detail::thread_state());
  node_->owner->follows_from(*node_, *other.node_);
}

void Span::set_end_time(SystemTime end) const {
  if (node_ != nullptr) node_->set_end(end);
}

void Span::record_value(std::string_view name, FieldValue value) const {
  node_->record(name, value);
  detail::DispatchingOn scope(detail::thread_state());
  node_->owner->record(*node_, name, value);
}

Span Span::current() {
  SpanNode* node = detail::current_span_node();
  if (node == nullptr) return Span();
  node->refs.fetch_add(1, std::memory_order_relaxed);
  return Span(node);
}

void Entered::exit_enabled() {
  detail::ThreadState& state = detail::thread_state();
  // The guard stays armed: the entering thread can still leave the span.
  if (detail::thread_number(state) != thread_) [[unlikely]]
    detail::exit_elsewhere(*node_, thread_, detail::thread_number(state));
  SpanNode* node = std::exchange(node_, nullptr);
  // Normally the top; a guard that outlives a later one is taken out of the middle.
  std::vector<SpanNode*>& entered = state.entered;
  if (!entered.empty() && entered.back() == node) [[likely]] {
    entered.pop_back();
  } else {
    detail::remove_entered(entered, node);
  }
  if (node->tells_enter_exit) [[unlikely]]
    detail::tell_exit(*node, state);
  detail::release(node, state);
}

void Entered::drop_enabled() noexcept {
  try {
    exit_enabled();
  } catch (const npu_utils::InvariantViolation&) {
    // Dropped on the wrong thread: a destructor can only leave the stacks
    // alone. The node's reference is kept, so the span never closes.
  }
}

Span new_span(const Callsite& callsite, std::span<FieldValue> values, const SpanOptions& options) {
  const std::span<const std::string_view> names = callsite.metadata().fields;
  std::vector<CompactField> fields(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (fields[i].set(names[i], values[i])) continue;
    fields[i].name_data = names[i].data();
    fields[i].name_size = static_cast<std::uint32_t>(names[i].size());
    fields[i].kind = CompactField::Kind::Other;
    fields[i].value.other = i;
  }
  return new_span(detail::thread_state(), callsite, SpanValues{fields, values}, options);
}

}  // namespace oskavel_telemetry
