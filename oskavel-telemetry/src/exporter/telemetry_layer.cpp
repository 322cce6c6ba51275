// The span-export layer and its exporter thread.
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"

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

// The ring's slots past its end, for the line a closing thread asks for
// ahead of the one it writes.
constexpr std::uint64_t kRingSpare = 8;
// How many spans ahead of the one it reads the exporter thread asks for
// their lines.
constexpr std::size_t kAhead = 6;

}  // namespace

SwitchableExporterLayer::SwitchableExporterLayer(std::unique_ptr<SpanExporter> exporter,
                                                 ExportSettings settings)
    : exporter_(std::move(exporter)), settings_(settings) {
  if (const std::vector<std::string>* categories = exporter_->categories())
    categories_ = std::make_unique<const CategorySet>(*categories);
  const std::uint64_t capacity = std::max<std::uint64_t>(1, settings_.queue_capacity);
  const std::uint64_t ring = std::bit_ceil(capacity);
  mask_ = ring - 1;
  // Zeroed pages the system hands out as they are first written: a large
  // queue costs the memory of the spans it held at most.
  slots_ = static_cast<ClosedSpan**>(std::calloc(ring + kRingSpare, sizeof(ClosedSpan*)));
  if (slots_ == nullptr) throw std::bad_alloc();
  const std::uint64_t wake_at = settings_.wake_at != 0 ? settings_.wake_at : capacity / 2;
  wake_at_ = std::clamp<std::uint64_t>(wake_at, 1, capacity);
  thread_ = std::thread([this] { run(); });
}

SwitchableExporterLayer::~SwitchableExporterLayer() {
  shut_down();
  std::free(slots_);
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

void SwitchableExporterLayer::not_queued(ClosedSpan* closed, detail::ThreadState& state,
                                         bool full) {
  if (full) dropped_.fetch_add(1, std::memory_order_relaxed);
  put_back_closed_span(closed, state);
}

void SwitchableExporterLayer::wake() {
  // The exporter thread tests the queue under the lock before it waits.
  { std::lock_guard lock(mutex_); }
  ready_.notify_one();
}

void SwitchableExporterLayer::take(std::vector<ClosedSpan*>& taken, bool last) {
  const std::uint64_t from = taken_.load(std::memory_order_relaxed);
  const std::uint64_t to = (last ? queue_.claimed.fetch_or(kShut, std::memory_order_seq_cst)
                                 : queue_.claimed.load(std::memory_order_seq_cst)) &
                           ~kShut;
  for (std::uint64_t i = from; i < to; ++i) {
    // The lines ahead were written on other cores.
    if ((i & 7) == 0) warm_lines(&slots_[(i + 32) & mask_], 64);
    std::atomic_ref<ClosedSpan*> slot(slots_[i & mask_]);
    ClosedSpan* span;
    // Claimed and not yet written: its thread is between its two steps.
    while ((span = slot.load(std::memory_order_acquire)) == nullptr) std::this_thread::yield();
    slot.store(nullptr, std::memory_order_relaxed);
    taken.push_back(span);
  }
  // The slots are free again once their spans were read.
  taken_.store(to, std::memory_order_release);
}

std::uint64_t SwitchableExporterLayer::queued() const {
  return (queue_.claimed.load(std::memory_order_seq_cst) & ~kShut) -
         taken_.load(std::memory_order_relaxed);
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
  RecordFilling filling(exporter_->attribute_names());
  // An exporter that writes the queued spans themselves is given those: no
  // record is made of them (nor checked again for its category).
  const bool closed_path = exporter_->writes_closed_spans();
  for (bool last = false; !last;) {
    taken.clear();
    {
      std::unique_lock lock(mutex_);
      // Nothing came since the last take: the next close wakes the thread
      // (it sets the flag, then looks; a closing thread counts its span,
      // then looks at the flag: one of them sees the other).
      if (!closed_ && queued() == 0) {
        sleeping_.store(true, std::memory_order_seq_cst);
        if ((queue_.claimed.load(std::memory_order_seq_cst) & ~kShut) ==
            taken_.load(std::memory_order_relaxed))
          ready_.wait(lock, [&] { return closed_ || queued() != 0; });
        sleeping_.store(false, std::memory_order_relaxed);
      }
      // Spans are coming: they are taken an interval on, or when the queue
      // fills first, the closing threads woken for neither. A closing thread
      // that finds the queue full wakes the thread once a look (the flag is
      // cleared, then the count looked at). A wake can come from a count
      // read before the last take, of spans already taken: the look it
      // causes clears the flag again, so the wake for the mark that is then
      // reached is not lost.
      ready_.wait_for(lock, settings_.flush_interval, [&] {
        woken_.store(false, std::memory_order_seq_cst);
        return closed_ || queued() >= wake_at_;
      });
      last = closed_;
    }
    // Once closed, the last take shuts the queue: a span closing later is
    // not queued.
    take(taken, last);
    for (std::size_t i = 0; i < std::min(kAhead, taken.size()); ++i) warm_lines(taken[i], 5 * 64);
    const bool borrowed = !exporter_->keeps_records();
    const std::size_t piece =
        std::max<std::size_t>(1, std::min(settings_.max_batch, settings_.piece));
    for (std::size_t at = 0; at < taken.size(); at += piece) {
      // Not once spans queue up meanwhile (`yield_below`).
      if (at > 0 && queued() < settings_.yield_below) std::this_thread::yield();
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
        if (SpanNode* node = span->take_held()) held.push_back(node);
      let_go_all(held);
      held.clear();
      give_back_all(part);
    }
    if (!failed_.load() && !taken.empty()) stop_on_error([&] { return exporter_->end_of_take(); });
  }
  if (!failed_.load()) stop_on_error([&] { return exporter_->shutdown(); });
}

void SwitchableExporterLayer::shut_down() {
  std::call_once(shutdown_once_, [&] {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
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
