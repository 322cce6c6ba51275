// The span-export layer and its exporter thread.
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "oskavel-telemetry/src/dispatch.h"
#include "oskavel-telemetry/src/exporter/closed_span_records.h"
#include "oskavel-telemetry/src/macros.h"
#include "oskavel-telemetry/src/span_clock.h"
#include "oskavel-telemetry/src/span_close.h"
#include "oskavel-telemetry/src/thread_info.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {
namespace {

// How many spans ahead of the one it reads the exporter thread asks for
// their lines.
constexpr std::size_t kAhead = 6;

// Layers are told apart by a number never used again: a closing thread's
// queue names its layer by it, and a layer made later at the same address
// is another one.
std::atomic<std::uint64_t> next_layer_id{1};

// The layers alive, for a child forked meanwhile to set aside: its copies
// have no export thread. The list's lock is held across a fork.
struct LiveLayers {
  npu_utils::Mutex lock;
  std::vector<SwitchableExporterLayer*> layers GUARDED_BY(lock);
};

LiveLayers& live_layers() {
  static auto& live = *new LiveLayers();
  return live;
}

// The fork handlers: the lock is taken in one and given back in another,
// which the analysis cannot follow.
void lock_live_layers() NO_THREAD_SAFETY_ANALYSIS {
  live_layers().lock.lock();
}

void unlock_live_layers() NO_THREAD_SAFETY_ANALYSIS {
  live_layers().lock.unlock();
}

void set_aside_live_layers() NO_THREAD_SAFETY_ANALYSIS {
  LiveLayers& live = live_layers();
  for (SwitchableExporterLayer* layer : live.layers) layer->set_aside_after_fork();
  live.lock.unlock();  // the forking thread's, which the child's one thread is
}

void add_live_layer(SwitchableExporterLayer* layer) {
  static const int registered =
      ::pthread_atfork(lock_live_layers, unlock_live_layers, set_aside_live_layers);
  (void)registered;
  LiveLayers& live = live_layers();
  npu_utils::MutexLock lock(live.lock);
  live.layers.push_back(layer);
}

void remove_live_layer(SwitchableExporterLayer* layer) {
  LiveLayers& live = live_layers();
  npu_utils::MutexLock lock(live.lock);
  std::erase(live.layers, layer);
}

}  // namespace

SwitchableExporterLayer::SwitchableExporterLayer(std::unique_ptr<SpanExporter> exporter,
                                                 ExportSettings settings)
    : id_(next_layer_id.fetch_add(1, std::memory_order_relaxed)),
      asymmetric_(detail::asymmetric_fences()),
      exporter_(std::move(exporter)),
      settings_(settings) {
  if (const std::vector<std::string>* categories = exporter_->categories())
    categories_ = std::make_unique<const CategorySet>(*categories);
  const std::uint64_t capacity = std::max<std::uint64_t>(1, settings_.queue_capacity);
  settings_.queue_capacity = capacity;
  const std::uint64_t wake_at = settings_.wake_at != 0 ? settings_.wake_at : capacity / 2;
  wake_at_ = std::clamp<std::uint64_t>(wake_at, 1, capacity);
  mark_.store(wake_at_, std::memory_order_relaxed);
  add_live_layer(this);
  thread_ = std::thread([this] { run(); });
}

SwitchableExporterLayer::~SwitchableExporterLayer() {
  shut_down();
  remove_live_layer(this);
}

void SwitchableExporterLayer::set_aside_after_fork() {
  // The child has one thread: the parent's objects are made anew over the
  // copies (a condition the export thread waited on would never let its
  // destruction return, a lock it held would never be free, and the thread
  // handle names no thread here). The exporter is never finished here: its
  // file is the parent's, and the text its writer buffers would reach the
  // file twice.
  new (&mutex_) npu_utils::Mutex();
  new (&ready_) std::condition_variable();
  new (&thread_) std::thread();
  new (&shutdown_once_) std::once_flag();
  forked_ = true;
  // A failed exporter's layer takes no span.
  failed_.store(true, std::memory_order_relaxed);
}

Interest SwitchableExporterLayer::register_callsite(const Metadata& metadata) {
  // Pausing and resuming rebuild the interest cache, which asks again.
  if (metadata.kind == Kind::Span && !recording_.load(std::memory_order_relaxed))
    return Interest::Never;
  return Interest::Always;
}

std::optional<LevelFilter> SwitchableExporterLayer::max_level_hint() const {
  if (!recording_.load(std::memory_order_relaxed)) return LevelFilter::Off;
  return std::nullopt;
}

void SwitchableExporterLayer::on_close(SpanNode& span) {
  on_close_with(span, detail::thread_state());
}

void SwitchableExporterLayer::on_close_with(SpanNode& span, detail::ThreadState& state) {
  close_span(span, state);
}

detail::ExportQueue* SwitchableExporterLayer::attach_queue(detail::ThreadState& state) {
  // Another layer's queue was used last, or the thread has none yet.
  if (detail::ExportQueue* queue = detail::find_export_queue(state, id_)) return queue;
  auto queue = std::make_unique<detail::ExportQueue>(id_, settings_.queue_capacity);
  {
    npu_utils::MutexLock lock(mutex_);
    if (closed_) return nullptr;
    queues_.push_back(queue.get());
    // Each queue wakes the exporter thread at its share: all of them below
    // theirs hold fewer than `wake_at` spans.
    mark_.store(std::max<std::uint64_t>(1, wake_at_ / queues_.size()), std::memory_order_relaxed);
  }
  detail::add_export_queue(state, queue.get());
  return queue.release();
}

void SwitchableExporterLayer::drop() {
  dropped_.fetch_add(1, std::memory_order_relaxed);
}

void SwitchableExporterLayer::wake_at_mark(detail::ExportQueue& queue) {
  // Its count of taken spans may be old.
  if (queue.waiting_now() < mark_.load(std::memory_order_relaxed)) return;
  // Ordered with the exporter thread's clearing of the flag, then its look
  // at the counts.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!woken_.load(std::memory_order_seq_cst) && !woken_.exchange(true)) wake();
}

void SwitchableExporterLayer::wake() {
  // The exporter thread tests the queues under the lock before it waits.
  {
    npu_utils::MutexLock lock(mutex_);
  }
  ready_.notify_one();
}

void SwitchableExporterLayer::take(std::span<detail::ExportQueue* const> queues,
                                   std::vector<ClosedSpan*>& taken, bool last) {
  if (last) {
    shut_.store(true, std::memory_order_relaxed);
    // Most spans that close meanwhile see the flag; one that does not and
    // is queued after the take stays in its queue, never exported, and
    // goes when its thread next finds the layer gone.
    detail::heavy_fence();
  }
  for (detail::ExportQueue* queue : queues) queue->take(taken);
}

std::uint64_t SwitchableExporterLayer::queued(std::span<detail::ExportQueue* const> queues) {
  std::uint64_t count = 0;
  for (const detail::ExportQueue* queue : queues) count += queue->waiting();
  return count;
}

std::uint64_t SwitchableExporterLayer::fullest(std::span<detail::ExportQueue* const> queues) {
  std::uint64_t most = 0;
  for (const detail::ExportQueue* queue : queues) most = std::max(most, queue->waiting());
  return most;
}

std::uint64_t SwitchableExporterLayer::dropped() const {
  return dropped_.load(std::memory_order_relaxed);
}

template <typename F>
void SwitchableExporterLayer::stop_on_error(F&& call) {
  std::optional<std::string> error;
  try {
    if (auto done = call(); !done) error = done.error().chain_string();
  } catch (const std::exception& e) {
    // An internal stop ends this exporter only, never the process.
    error = e.what();
  }
  if (!error) return;
  failed_.store(true);
  OSK_ERROR("oskavel_telemetry::exporter", "span export stopped: {}", *error);
}

void SwitchableExporterLayer::run() {
  set_current_thread_name("oskavel-telemetry-exporter");
  // The taken spans' list keeps its capacity; the records are kept between
  // batches for their buffers.
  std::vector<ClosedSpan*> taken;
  std::vector<SpanNode*> held;
  std::vector<SpanRecord> records;
  // The queues as of the last look, read without the lock.
  std::vector<detail::ExportQueue*> queues;
  RecordFilling filling(exporter_->attribute_names());
  // An exporter that writes the queued spans themselves is given those: no
  // record is made of them (nor checked again for its category).
  const bool closed_path = exporter_->writes_closed_spans();
  // Whether the last take found no span.
  bool idle = false;
  for (bool last = false; !last;) {
    taken.clear();
    {
      npu_utils::UniqueLock lock(mutex_);
      // Nothing came for a whole take: the next close wakes the thread (it
      // sets the flag, fences every thread, then looks; a closing thread
      // publishes its span, then looks at the flag: one of them sees the
      // other). Only then: the fence interrupts the closing threads, which
      // a take that finds spans coming spares them. It is made without the
      // lock, which a waking thread takes.
      if (idle && !closed_ && queued(queues_) == 0) {
        sleeping_.store(true, std::memory_order_seq_cst);
        lock.unlock();
        detail::heavy_fence();
        lock.lock();
        ready_.wait(lock.native(),
                    [&]() REQUIRES(mutex_) { return closed_ || queued(queues_) != 0; });
        sleeping_.store(false, std::memory_order_relaxed);
      }
      // Spans are coming: they are taken an interval on, or when a queue
      // reaches its mark first, the closing threads woken for neither. A
      // closing thread whose queue is at its mark wakes the thread once a
      // look (the flag is cleared, then the counts looked at). A wake can
      // come from a count read before the last take, of spans already
      // taken: the look it causes clears the flag again, so the wake for the
      // mark that is then reached is not lost.
      ready_.wait_for(lock.native(), settings_.flush_interval, [&]() REQUIRES(mutex_) {
        woken_.store(false, std::memory_order_seq_cst);
        return closed_ || fullest(queues_) >= mark_.load(std::memory_order_relaxed);
      });
      last = closed_;
      queues = queues_;
    }
    // Once closed, the last take shuts the queues: a span closing later is
    // not queued.
    take(queues, taken, last);
    idle = taken.empty();
    for (std::size_t i = 0; i < std::min(kAhead, taken.size()); ++i) warm_lines(taken[i], 5 * 64);
    const bool borrowed = !exporter_->keeps_records();
    const std::size_t piece =
        std::max<std::size_t>(1, std::min(settings_.max_batch, settings_.piece));
    for (std::size_t at = 0; at < taken.size(); at += piece) {
      // Not once spans queue up meanwhile (`yield_below`).
      if (at > 0 && queued(queues) < settings_.yield_below) std::this_thread::yield();
      const std::size_t count = std::min(piece, taken.size() - at);
      const std::span<ClosedSpan* const> part(taken.data() + at, count);
      if (!failed_.load() && closed_path) {
        // The next piece's first lines, while this one is written.
        for (std::size_t i = at + count; i < std::min(at + count + kAhead, taken.size()); ++i)
          warm_lines(taken[i], 5 * 64);
        stop_on_error([&] { return exporter_->export_closed(part); });
      } else if (!failed_.load()) {
        if (records.size() < count) records.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
          // The spans were written on other threads' cores: the lines of
          // those a few places ahead are asked for while this one is read.
          if (at + i + kAhead < taken.size()) warm_lines(taken[at + i + kAhead], 5 * 64);
          fill_record(*part[i], records[i], filling, borrowed);
        }
        stop_on_error([&] {
          return exporter_->export_batch(std::span<const SpanRecord>(records.data(), count));
        });
        release_subjects(std::span<SpanRecord>(records.data(), count));
      }
      // A failed exporter still lets its spans go, and the nodes they held
      // (whose subjects go with them).
      for (ClosedSpan* span : part)
        if (SpanNode* node = span->held()) held.push_back(node);
      let_go_all(held);
      held.clear();
    }
    // The taken records may be written over now.
    for (detail::ExportQueue* queue : queues) queue->release();
    if (!failed_.load() && !taken.empty()) stop_on_error([&] { return exporter_->end_of_take(); });
  }
  if (!failed_.load()) stop_on_error([&] { return exporter_->shutdown(); });
}

void SwitchableExporterLayer::shut_down() {
  std::call_once(shutdown_once_, [&] {
    {
      npu_utils::MutexLock lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
    // The queues are their threads' alone from now on.
    {
      npu_utils::MutexLock lock(mutex_);
      for (detail::ExportQueue* queue : queues_) queue->mark_gone();
      queues_.clear();
    }
    if (forked_) {
      (void)exporter_.release();
      return;
    }
    // Threads that walked the layer list may still hold this layer until
    // their next span: its file closes now, not then.
    exporter_.reset();
    if (const std::uint64_t lost = dropped(); lost > 0) {
      OSK_WARN("oskavel_telemetry::exporter",
               "{} spans were dropped because the export queue was full", lost);
    }
  });
}

std::shared_ptr<SwitchableExporterLayer> telemetry_layer(std::unique_ptr<SpanExporter> exporter,
                                                         ExportSettings settings) {
  return std::make_shared<SwitchableExporterLayer>(std::move(exporter), settings);
}

bool profiler_enabled() {
  Subscriber* subscriber = current_subscriber();
  return subscriber != nullptr &&
         subscriber->downcast(type_key<SwitchableExporterLayer>()) != nullptr;
}

}  // namespace oskavel_telemetry
