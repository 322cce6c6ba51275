// The dynamic layer registry: a layer of the collector that holds a changing
// set of further layers, each under a layer id (below 128), adds and removes
// them while the program runs, hands out filter ids (below 64) to filtered
// layers, pauses and resumes recording layers, and forwards every callback to
// the layers a span or event addresses.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "npu-utils/src/error.h"
#include "npu-utils/src/mutex.h"
#include "oskavel-telemetry/src/layer.h"

namespace oskavel_telemetry {

class SwitchableExporterLayer;

// What the registry keeps in its list and calls: any layer (a fixed layer
// of a collector has the same interface).
using DynamicLayer = Layer;

class DynamicRegistry final : public Layer, public std::enable_shared_from_this<DynamicRegistry> {
 public:
  // An empty registry (`dynamic_registry_new`).
  static std::shared_ptr<DynamicRegistry> create();

  // Adds a layer and returns its id: a released id first (the most recently
  // released), else the next new one. Errors leave the registry unchanged:
  // a 129th layer, a 65th filter, a filter registered twice.
  npu_utils::Result<LayerId> add_layer(std::shared_ptr<DynamicLayer> layer);
  // Removes the layer: it gets no further callbacks, its ids are released, and
  // its `on_remove` has finished (queues drained, files closed) on return.
  // With `expected`, only that layer object is removed.
  npu_utils::Result<void> remove_layer(LayerId id, const Layer* expected = nullptr);
  // Removes every layer (normal exit).
  void remove_all();
  // A filter id for the layer (the mask with its one bit set).
  npu_utils::Result<std::uint64_t> register_filter(LayerId id);
  // Switch the layer's recording flag; each returns the previous value.
  npu_utils::Result<bool> pause(LayerId id);
  npu_utils::Result<bool> resume(LayerId id);
  std::size_t layer_count() const;

  // Layer interface.
  Interest register_callsite(const Metadata& metadata) override;
  bool enabled(const Metadata& metadata) override;
  void on_new_span(SpanNode& span) override;
  void on_record(SpanNode& span, std::string_view name, const FieldValue& value) override;
  void on_follows_from(SpanNode& span, SpanNode& follows) override;
  bool event_enabled(const Event& event) override;
  void on_event(const Event& event) override;
  void on_enter(SpanNode& span) override;
  void on_exit(SpanNode& span) override;
  void on_close(SpanNode& span) override;
  void on_close_with(SpanNode& span, detail::ThreadState& state) override;
  // The usual close in line (span_close.h): false, and nothing told, unless
  // the thread's copy of the list is current and the span addresses every
  // layer.
  inline bool close_current(SpanNode& span, detail::ThreadState& state);
  // Off while it holds no layer; else the widest of its layers' bounds.
  std::optional<LevelFilter> max_level_hint() const override;
  std::optional<LevelFilter> max_event_level_hint() const override;
  const void* downcast(TypeKey key) const override;
  unsigned wanted_calls() const override { return wanted_.load(std::memory_order_relaxed); }

  struct Entry {
    LayerId id;
    std::shared_ptr<DynamicLayer> layer;
    // The layer when it is a span-export layer: its closes take no virtual
    // call.
    SwitchableExporterLayer* exporter = nullptr;
  };
  using Entries = std::vector<Entry>;

 private:
  DynamicRegistry() = default;

  struct IdAllocator {
    std::vector<std::size_t> released;
    std::size_t next = 0;
  };

  // The current layers, ascending by id. Readers use a per-thread copy that is
  // refreshed when the version moves, so walks take no lock.
  std::shared_ptr<const Entries> snapshot() const;
  void publish(std::shared_ptr<const Entries> entries);
  npu_utils::Result<bool> set_recording(LayerId id, bool on);
  template <typename Hint>
  std::optional<LevelFilter> widest_hint(Hint&& hint) const;

  template <typename F>
  void walk(u128 targets, F&& f) const;
  // The same on the thread whose record `state` is (the calling one).
  template <typename F>
  void walk(detail::ThreadState& state, u128 targets, F&& f) const;
  // The walk over one list, and the walk that takes the current list first.
  template <typename F>
  [[gnu::always_inline]] static void walk_entries(const Entries& entries, int& walking,
                                                  u128 targets, F& f);
  template <typename F>
  [[gnu::noinline]] void walk_refreshed(detail::ThreadState& state, u128 targets, F& f) const;
  // The parts of `on_new_span` most spans skip: a callsite that names its
  // layers, and layers that want new spans or decide per use.
  void note_target_layers(SpanNode& span);
  void tell_new_span(SpanNode& span);

  // Taken before filter_ids_mutex_ where both are held.
  npu_utils::Mutex layer_ids_mutex_;
  IdAllocator layer_ids_ GUARDED_BY(layer_ids_mutex_);
  npu_utils::Mutex filter_ids_mutex_;
  IdAllocator filter_ids_ GUARDED_BY(filter_ids_mutex_);
  std::map<LayerId, std::uint64_t> filters_ GUARDED_BY(filter_ids_mutex_);

  mutable npu_utils::Mutex entries_mutex_;
  std::shared_ptr<const Entries> entries_ GUARDED_BY(entries_mutex_);
  std::atomic<std::uint64_t> version_{0};
  // What the current layers want of `wanted_calls`, together.
  std::atomic<unsigned> wanted_{0};
};

// The registry of the calling thread's subscriber, or null.
DynamicRegistry* current_registry();

// Keeps a dynamic layer attached: destroying the guard removes the layer
// (and waits until its output is complete).
class [[nodiscard]] DynamicLayerGuard {
 public:
  DynamicLayerGuard() = default;
  DynamicLayerGuard(std::weak_ptr<DynamicRegistry> registry, LayerId id, const Layer* layer)
      : registry_(std::move(registry)), id_(id), layer_(layer) {}
  DynamicLayerGuard(DynamicLayerGuard&& other) noexcept
      : registry_(std::move(other.registry_)),
        id_(other.id_),
        layer_(std::exchange(other.layer_, nullptr)) {}
  DynamicLayerGuard& operator=(DynamicLayerGuard&& other) noexcept;
  DynamicLayerGuard(const DynamicLayerGuard&) = delete;
  DynamicLayerGuard& operator=(const DynamicLayerGuard&) = delete;
  ~DynamicLayerGuard() { reset(); }

  LayerId id() const { return id_; }
  // Removes the layer now (nothing when it is gone already).
  void reset();

 private:
  std::weak_ptr<DynamicRegistry> registry_;
  LayerId id_ = 0;
  const Layer* layer_ = nullptr;
};

// Adds a layer to the registry of the current subscriber; without one, the
// error "`DynamicRegistryLayer` is not registered".
npu_utils::Result<DynamicLayerGuard> add_layer(std::shared_ptr<DynamicLayer> layer);

// Installs a subscriber holding an empty registry as the process-wide default
// unless one is installed already (the first call in a process wins), then
// adds the layer. At normal exit every layer still attached is removed.
npu_utils::Result<DynamicLayerGuard> install_dynamic_layer(std::shared_ptr<DynamicLayer> layer);

}  // namespace oskavel_telemetry
