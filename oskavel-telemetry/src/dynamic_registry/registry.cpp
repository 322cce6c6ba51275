// The dynamic layer registry: ids, snapshots and forwarding.
#include "oskavel-telemetry/src/dynamic_registry/registry.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "oskavel-telemetry/src/collector.h"
#include "oskavel-telemetry/src/dispatch.h"
#include "oskavel-telemetry/src/dynamic_registry/filter_state.h"
#include "oskavel-telemetry/src/span_close.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {

using dynamic_registry::MAX_NUM_DYNAMIC_LAYERS;
using dynamic_registry::TargetLayerSet;

namespace {

// Shared by all registries, so no two lists published in the process carry the same version. A
// thread's cached copy therefore cannot match a new registry that happens to occupy an old one's
// address.
std::atomic<std::uint64_t> versions{0};

}  // namespace

// The constructor is private, which rules out make_shared. Publishing an empty list at once means
// snapshot() is not null afterwards, so callers dereference it without a check.
std::shared_ptr<DynamicRegistry> DynamicRegistry::create() {
  auto registry = std::shared_ptr<DynamicRegistry>(new DynamicRegistry());
  registry->publish(std::make_shared<const Entries>());
  return registry;
}

// Replaces the whole list; a published list is not edited in place, so walks on other threads can
// go on reading the one they hold.
void DynamicRegistry::publish(std::shared_ptr<const Entries> entries) {
  unsigned wanted = 0;
  // Collected before the lock is taken, so no layer code runs under entries_mutex_.
  for (const Entry& entry : *entries) wanted |= entry.layer->wanted_calls();
  npu_utils::MutexLock lock(entries_mutex_);
  wanted_.store(wanted, std::memory_order_relaxed);
  entries_ = std::move(entries);
  // Stored after the list: a thread that sees the new version and then takes a snapshot gets this
  // list or a later one.
  version_.store(versions.fetch_add(1) + 1, std::memory_order_release);
}

std::shared_ptr<const DynamicRegistry::Entries> DynamicRegistry::snapshot() const {
  npu_utils::MutexLock lock(entries_mutex_);
  return entries_;
}

template <typename F>
void DynamicRegistry::walk(u128 targets, F&& f) const {
  walk(detail::thread_state(), targets, std::forward<F>(f));
}

// The callback returns false to end the walk early. The state must belong to the calling thread,
// since its cache is read and changed here without a lock.
template <typename F>
void DynamicRegistry::walk(detail::ThreadState& state, u128 targets, F&& f) const {
  detail::ThreadState::RegistryCache& cache = state.registry;
  // The usual walk: the thread's copy is the current list.
  if (cache.owner == this && cache.version == version_.load(std::memory_order_acquire)) [[likely]] {
    walk_entries(*static_cast<const Entries*>(cache.entries.get()), cache.walking, targets, f);
    return;
  }
  walk_refreshed(state, targets, f);
}

template <typename F>
inline void DynamicRegistry::walk_entries(const Entries& entries, int& walking, u128 targets,
                                          F& f) {
  // While it runs no walk inside it replaces the thread's copy.
  ++walking;
  // Lowers the count on every way out, including an early return or an exception. A count left
  // above zero would stop this thread from ever refreshing its copy.
  struct Done {
    int& walking;
    ~Done() { --walking; }
  } done{walking};
  if (TargetLayerSet::is_all(targets)) {
    for (const Entry& entry : entries)
      if (!f(*entry.layer)) return;
    return;
  }
  // Bit n of the set stands for layer id n: targets 5 (binary 101) reaches ids 0 and 2 and passes
  // over id 1.
  for (const Entry& entry : entries) {
    if (TargetLayerSet::contains(targets, entry.id)) {
      if (!f(*entry.layer)) return;
    }
  }
}

template <typename F>
void DynamicRegistry::walk_refreshed(detail::ThreadState& state, u128 targets, F& f) const {
  detail::ThreadState::RegistryCache& cache = state.registry;
  // Read before the snapshot. If a list is published in between, the newer list is cached under
  // the older version and the next walk merely refreshes again; the other order could mark an old
  // list as current.
  const std::uint64_t version = version_.load(std::memory_order_acquire);
  if (cache.walking == 0) {
    cache.owner = this;
    cache.version = version;
    std::shared_ptr<const Entries> current = snapshot();
    // The reference stays good after the pointer is moved, because the cache now owns the list and
    // the walking count keeps nested walks from replacing it.
    const Entries& entries = *current;
    cache.entries = std::move(current);
    walk_entries(entries, cache.walking, targets, f);
    return;
  }
  // A walk inside a walk: leave the outer walk's list alone.
  const std::shared_ptr<const Entries> pinned = snapshot();
  walk_entries(*pinned, cache.walking, targets, f);
}

// The id lock is held from choosing the id to publishing the list, so concurrent adds and removes
// cannot work from the same old list and lose each other's change.
npu_utils::Result<LayerId> DynamicRegistry::add_layer(std::shared_ptr<DynamicLayer> layer) {
  LayerId id;
  {
    npu_utils::MutexLock lock(layer_ids_mutex_);
    // A copy of the allocator to put back on failure, so a failed add uses up no layer id.
    const IdAllocator before = layer_ids_;
    if (!layer_ids_.released.empty()) {
      id = layer_ids_.released.back();
      layer_ids_.released.pop_back();
    } else {
      if (layer_ids_.next >= MAX_NUM_DYNAMIC_LAYERS)
        return npu_utils::fail("assertion failed: layer_id.0 < MAX_NUM_DYNAMIC_LAYERS");
      id = layer_ids_.next++;
    }
    // Comes before the layer is published, so a filtered layer has its filter bit by the time a
    // walk can reach it. It may call register_filter, which takes filter_ids_mutex_ inside this
    // lock.
    if (auto registered = layer->on_register_dynamic(*this, id); !registered) {
      layer_ids_ = before;
      return std::unexpected(registered.error());
    }
    auto next = std::make_shared<Entries>(*snapshot());
    if (std::any_of(next->begin(), next->end(), [&](const Entry& e) { return e.id == id; })) {
      layer_ids_ = before;
      return npu_utils::fail("assertion failed: self.layers.insert(layer_id, layer).is_none()");
    }
    // Looked up while layer still holds the pointer; the next line moves it into the entry.
    auto* exporter = dynamic_cast<SwitchableExporterLayer*>(layer.get());
    next->push_back(Entry{id, std::move(layer), exporter});
    // A reused id can be lower than those present, so the new entry may belong in the middle. With
    // ids 0 and 2 attached and 1 released, the new layer goes between them.
    std::sort(next->begin(), next->end(),
              [](const Entry& a, const Entry& b) { return a.id < b.id; });
    publish(std::move(next));
  }
  // Follows publishing, so that callsites are asked again with the new layer in the list.
  rebuild_interest_cache();
  return id;
}

// The expected pointer covers reused ids: if a guard's layer 3 is already gone and another layer
// now has id 3, the guard's request fails and the newer layer stays.
npu_utils::Result<void> DynamicRegistry::remove_layer(LayerId id, const Layer* expected) {
  std::shared_ptr<DynamicLayer> removed;
  {
    npu_utils::MutexLock lock(layer_ids_mutex_);
    auto next = std::make_shared<Entries>(*snapshot());
    auto it = std::find_if(next->begin(), next->end(), [&](const Entry& e) { return e.id == id; });
    if (it == next->end() || (expected != nullptr && it->layer.get() != expected))
      return npu_utils::fail("assertion failed: self.layers.remove(&layer_id).is_some()");
    // Taken out of the private copy only. The published list keeps its own reference, and this one
    // keeps the layer alive for on_remove below.
    removed = std::move(it->layer);
    next->erase(it);
    publish(std::move(next));
    layer_ids_.released.push_back(id);
    npu_utils::MutexLock filter_lock(filter_ids_mutex_);
    if (auto f = filters_.find(id); f != filters_.end()) {
      // Turns the mask back into filter numbers. A mask of 5 releases 0 and then 2, and since the
      // released list is used from its end, the next filter gets 2.
      for (std::size_t bit = 0; bit < 64; ++bit)
        if ((f->second >> bit) & 1) filter_ids_.released.push_back(bit);
      filters_.erase(f);
    }
  }
  rebuild_interest_cache();
  // Outside the locks: the layer may drain a queue and join its thread.
  removed->on_remove();
  return {};
}

void DynamicRegistry::remove_all() {
  for (const Entry& entry : *snapshot()) (void)remove_layer(entry.id, entry.layer.get());
}

// Filter ids are numbered apart from layer ids: a layer with id 100 may hold filter 0. Released
// ids are reused first, so the limit applies to filters held at once, not to all those ever made.
npu_utils::Result<std::uint64_t> DynamicRegistry::register_filter(LayerId id) {
  npu_utils::MutexLock lock(filter_ids_mutex_);
  std::size_t filter;
  if (!filter_ids_.released.empty()) {
    filter = filter_ids_.released.back();
    filter_ids_.released.pop_back();
  } else {
    if (filter_ids_.next >= dynamic_registry::MAX_NUM_FILTERS)
      return npu_utils::fail("filter IDs should not be greater than 64");
    filter = filter_ids_.next++;
  }
  const std::uint64_t bit = TRY(dynamic_registry::filter_bit(filter));
  // Combined with OR, so a layer that registers more than one filter gets all of them released on
  // removal.
  filters_[id] |= bit;
  return bit;
}

npu_utils::Result<bool> DynamicRegistry::set_recording(LayerId id, bool on) {
  for (const Entry& entry : *snapshot()) {
    if (entry.id != id) continue;
    std::atomic<bool>* flag = entry.layer->recording_switch();
    if (flag == nullptr) return npu_utils::fail("the dynamic layer {} has no recording switch", id);
    // The swap returns the old value in one step, so of two simultaneous calls with the same value
    // only one sees a change and rebuilds the cache.
    const bool was = flag->exchange(on);
    // A paused layer may want no callsite at all (the span export): its
    // callsites are asked again, and made no span while it is paused.
    if (was != on) rebuild_interest_cache();
    return was;
  }
  return npu_utils::fail("no dynamic layer has the id {}", id);
}

npu_utils::Result<bool> DynamicRegistry::pause(LayerId id) {
  return set_recording(id, false);
}
npu_utils::Result<bool> DynamicRegistry::resume(LayerId id) {
  return set_recording(id, true);
}

std::size_t DynamicRegistry::layer_count() const {
  return snapshot()->size();
}

// Always is given only if each layer that counts says Always and none takes part in the enabled
// check. One filtered layer is enough for Sometimes, even though it answers Always itself.
Interest DynamicRegistry::register_callsite(const Metadata& metadata) {
  const auto entries = snapshot();
  // With no layers nobody listens: the cache is rebuilt when one is added.
  if (entries->empty()) return Interest::Never;
  // Unless a layer decides on each use, the answer holds until the layers
  // change, which rebuilds the cache.
  bool always = true;
  bool any = false;
  for (const Entry& entry : *entries) {
    const Interest interest = entry.layer->register_callsite(metadata);
    const bool decides = (entry.layer->wanted_calls() & kEnabledCall) != 0;
    // A layer that never wants the callsite and takes no part in the enabled
    // check (a paused span export) leaves it to the others.
    if (interest == Interest::Never && !decides) continue;
    any = true;
    always = always && interest == Interest::Always && !decides;
  }
  if (!any) return Interest::Never;
  return always ? Interest::Always : Interest::Sometimes;
}

// Leaves the filters' refusals in the thread's map for the span or event that follows. If filter 0
// refuses and filter 1 accepts, the map is 1 and the answer is still true.
bool DynamicRegistry::enabled(const Metadata& metadata) {
  detail::ThreadState& state = detail::thread_state();
  // Each callsite starts from a clean map, so no decision leaks into the next.
  state.filter_state.enabled_map = 0;
  bool answer = true;
  walk(kAllTargetLayers, [&](Layer& layer) {
    if (layer.enabled(metadata)) return true;
    // A refusal by a layer is final for the callsite, so bits left by filters earlier in the walk
    // are dropped.
    state.filter_state.enabled_map = 0;
    answer = false;
    return false;
  });
  return answer;
}

// The target set is noted before the early return because later callbacks, such as on_record and
// on_close, walk by it even if no layer wanted the new span.
void DynamicRegistry::on_new_span(SpanNode& span) {
  // Only the "target_layers" fields matter here, and a span whose callsite
  // names none (the fields so far are the callsite's) is not looked through.
  if (names_target_layers(*span.metadata)) [[unlikely]]
    note_target_layers(span);
  // With no layer deciding per use the thread's enabled map stays clear, and
  // with none acting on new spans there is nobody to tell: the span is
  // recorded without finding the thread's state or walking the layers.
  if ((wanted_.load(std::memory_order_relaxed) & (kEnabledCall | kNewSpanCall)) == 0) return;
  tell_new_span(span);
}

void DynamicRegistry::note_target_layers(SpanNode& span) {
  // Nothing else is copied.
  std::vector<std::string_view> names;
  std::vector<FieldValue> values;
  span.visit_fields([&](const Field& f) {
    if (f.name != "target_layers") return;
    names.push_back(f.name);
    values.push_back(f.value);
  });
  // More than one usable value stops in the visitor; none at all addresses every layer.
  span.target_layers = dynamic_registry::target_layers_of(names, values).value_or(kAllTargetLayers);
}

void DynamicRegistry::tell_new_span(SpanNode& span) {
  detail::ThreadState& state = detail::thread_state();
  // Copied before the walk, because a filtered layer clears its own refusal bit in the thread's
  // map when told of the span. Later callbacks judge by this copy.
  span.dynamic_filter_map = state.filter_state.enabled_map;
  walk(state, span.target_layers, [&](Layer& layer) {
    layer.on_new_span(span);
    return true;
  });
  // Also clears refusals of layers outside the target set, which the walk did not reach.
  state.filter_state.enabled_map = 0;
}

// Selects by target set only; a filtered layer checks for itself whether it had accepted the span.
void DynamicRegistry::on_record(SpanNode& span, std::string_view name, const FieldValue& value) {
  walk(span.target_layers, [&](Layer& layer) {
    layer.on_record(span, name, value);
    return true;
  });
}

void DynamicRegistry::on_follows_from(SpanNode& span, SpanNode& follows) {
  walk(span.target_layers, [&](Layer& layer) {
    layer.on_follows_from(span, follows);
    return true;
  });
}

bool DynamicRegistry::event_enabled(const Event& event) {
  bool answer = true;
  // The first layer to refuse ends the walk, and its answer is the result. With no layers the
  // answer stays true.
  walk(kAllTargetLayers, [&](Layer& layer) {
    answer = layer.event_enabled(event);
    return answer;
  });
  return answer;
}

void DynamicRegistry::on_event(const Event& event) {
  const u128 targets = dynamic_registry::target_layers_of(event.metadata->fields, event.values)
                           .value_or(kAllTargetLayers);
  detail::ThreadState& state = detail::thread_state();
  walk(targets, [&](Layer& layer) {
    layer.on_event(event);
    return true;
  });
  // Cleared after the walk, not before: filtered layers read their decision from this map during
  // on_event.
  state.filter_state.enabled_map = 0;
}

// The combined wishes are checked first, which spares the thread lookup and the walk if no layer
// wants enter or exit calls.
void DynamicRegistry::on_enter(SpanNode& span) {
  if ((wanted_.load(std::memory_order_relaxed) & kEnterExitCalls) == 0) return;
  walk(span.target_layers, [&](Layer& layer) {
    layer.on_enter(span);
    return true;
  });
}

void DynamicRegistry::on_exit(SpanNode& span) {
  if ((wanted_.load(std::memory_order_relaxed) & kEnterExitCalls) == 0) return;
  walk(span.target_layers, [&](Layer& layer) {
    layer.on_exit(span);
    return true;
  });
}

void DynamicRegistry::on_close(SpanNode& span) {
  on_close_with(span, detail::thread_state());
}

// When close_current returns true the layers have already been told, and walking on would tell
// them twice. Otherwise the walk covers a stale copy or a limited target set.
void DynamicRegistry::on_close_with(SpanNode& span, detail::ThreadState& state) {
  if (close_current(span, state)) return;
  walk(state, span.target_layers, [&](Layer& layer) {
    layer.on_close_with(span, state);
    return true;
  });
}

// A layer without a bound makes the whole result unbounded, since any limit could cut off what it
// wants. Bounds are otherwise combined by maximum, starting from Off, which is also the answer for
// an empty registry.
template <typename Hint>
std::optional<LevelFilter> DynamicRegistry::widest_hint(Hint&& hint) const {
  // Adding, removing, pausing or resuming a layer rebuilds the interest
  // cache, which asks again.
  LevelFilter widest = LevelFilter::Off;
  for (const Entry& entry : *snapshot()) {
    const std::optional<LevelFilter> wanted = hint(*entry.layer);
    if (!wanted) return std::nullopt;
    widest = std::max(widest, *wanted);
  }
  return widest;
}

std::optional<LevelFilter> DynamicRegistry::max_level_hint() const {
  return widest_hint([](const Layer& layer) { return layer.max_level_hint(); });
}

std::optional<LevelFilter> DynamicRegistry::max_event_level_hint() const {
  return widest_hint([](const Layer& layer) { return layer.max_event_level_hint(); });
}

// Asks the layers in ascending id order, and the first one that knows the key answers.
const void* DynamicRegistry::downcast(TypeKey key) const {
  if (key == type_key<DynamicRegistry>()) return this;
  for (const Entry& entry : *snapshot())
    if (const void* found = entry.layer->downcast(key)) return found;
  return nullptr;
}

// The cast back from void is valid because downcast returned a DynamicRegistry pointer for this
// very key; const can be dropped because create() makes the object non-const.
DynamicRegistry* current_registry() {
  Subscriber* subscriber = current_subscriber();
  if (subscriber == nullptr) return nullptr;
  return const_cast<DynamicRegistry*>(
      static_cast<const DynamicRegistry*>(subscriber->downcast(type_key<DynamicRegistry>())));
}

// Removes the layer held so far before taking over the other's. Without the self check, assigning
// a guard to itself would detach its own layer. The source is left with a null layer, so its
// destructor removes nothing.
DynamicLayerGuard& DynamicLayerGuard::operator=(DynamicLayerGuard&& other) noexcept {
  if (this != &other) {
    reset();
    registry_ = std::move(other.registry_);
    id_ = other.id_;
    layer_ = std::exchange(other.layer_, nullptr);
  }
  return *this;
}

void DynamicLayerGuard::reset() {
  // Cleared first, so a second reset, or the destructor after a manual one, does nothing.
  const Layer* layer = std::exchange(layer_, nullptr);
  if (layer == nullptr) return;
  // Gone already (removed at exit, or the registry ended): nothing to do.
  if (auto registry = registry_.lock()) (void)registry->remove_layer(id_, layer);
}

namespace {

void remove_layers_at_exit() {
  if (DynamicRegistry* registry = current_registry()) registry->remove_all();
}

}  // namespace

npu_utils::Result<DynamicLayerGuard> add_layer(std::shared_ptr<DynamicLayer> layer) {
  // Registers the exit handler once per process, however many layers are added.
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(remove_layers_at_exit); });
  DynamicRegistry* registry = current_registry();
  if (registry == nullptr) return npu_utils::fail("`DynamicRegistryLayer` is not registered");
  // Taken before the move below empties the pointer. The guard uses it only to identify its layer,
  // and holds the registry weakly so that it does not prolong its life.
  const Layer* raw = layer.get();
  const LayerId id = TRY(registry->add_layer(std::move(layer)));
  return DynamicLayerGuard(registry->weak_from_this(), id, raw);
}

// If a default subscriber already exists, the registry made here goes unused and the layer joins
// the current subscriber's registry. If that subscriber has none, add_layer returns its error.
npu_utils::Result<DynamicLayerGuard> install_dynamic_layer(std::shared_ptr<DynamicLayer> layer) {
  auto registry = DynamicRegistry::create();
  auto subscriber = Collector::create({Collector::Slot{registry, nullptr}}).value();
  (void)set_global_default(std::move(subscriber));
  return add_layer(std::move(layer));
}

}  // namespace oskavel_telemetry
