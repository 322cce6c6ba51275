// Multi-producer multi-consumer channels: bounded (capacity 0 is a
// rendezvous) and unbounded. Both ends are counted: a receive sees the
// closure once the last sender is gone and the queue is drained, a send fails
// (and hands its value back) once no receiver is left. Plain threads use the
// blocking, timed and non-blocking calls; Asio coroutines await send and recv.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "npu-utils/src/error.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/mutex.h"

namespace oskavel_rt_core::channel {

enum class RecvError : std::uint8_t {
  Empty,         // non-blocking receive: nothing queued yet
  Timeout,       // timed receive: nothing arrived in time
  Disconnected,  // every sender is gone and the queue is drained
  Cancelled,     // awaitable receive: its coroutine was cancelled; nothing was taken
};

enum class SendFailure : std::uint8_t {
  Full,          // non-blocking send: no room (or no receiver waiting at a rendezvous)
  Disconnected,  // every receiver is gone
  Cancelled,     // awaitable send: its coroutine was cancelled while it waited
};

// A failed send gives its value back.
template <typename T>
struct SendError {
  SendFailure reason;
  T value;
};

const char* to_string(RecvError e);
const char* to_string(SendFailure e);

namespace detail {

// A parked asynchronous waiter: called once, under no lock, to resume it on
// its own executor. Waking only says "look again": the woken side retries.
using Waker = std::function<void()>;

// A resumption queued as it is: the handler of an awaiting coroutine fits
// in place.
using Resumption = std::move_only_function<void()>;

// How an executor takes a resumption without Asio's type-erased function
// around it (an allocation per wake, made on the waking thread and freed on
// the resumed one): true when `ex` is such an executor and the resumption is
// queued, deferred as below. Registered by the runtime that has one.
using QueueResumption = bool (*)(const asio::any_io_executor& ex, Resumption& resumption);
QueueResumption queue_resumption();

// How such an executor runs a resumption at once on a thread of its own, as
// a dispatch there would, but without Asio's dispatch around it (a handler
// wrapped twice, type-erased and allocated, per in-place wake): true when
// `ex` is such an executor running in this thread and the resumption ran.
using RunResumption = bool (*)(const asio::any_io_executor& ex, Resumption& resumption);
RunResumption run_resumption();

// Registers both forms, together.
void set_resumptions(QueueResumption queue, RunResumption run);

// Resumes a parked waiter. Deferred: woken from a thread of the waiter's own
// runtime, it runs on that thread once the current handler returns instead
// of waking another thread (a park and wake costs much more, see spin.h);
// from any other thread it is posted.
template <typename Executor, typename Handler>
void resume_on(const Executor& ex, Handler&& handler) {
  using H = std::decay_t<Handler>;
  if constexpr (std::is_same_v<Executor, asio::any_io_executor> &&
                std::is_nothrow_move_constructible_v<H> && sizeof(H) <= 2 * sizeof(void*)) {
    if (QueueResumption queue = queue_resumption()) {
      Resumption resumption(std::forward<Handler>(handler));
      if (!queue(ex, resumption)) asio::defer(ex, std::move(resumption));
      return;
    }
  }
  asio::defer(ex, std::forward<Handler>(handler));
}

template <typename Handler>
Waker make_waker(Handler&& handler) {
  auto h = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
  auto ex = asio::get_associated_executor(*h);
  return [h, ex]() mutable { resume_on(ex, [h]() mutable { std::move (*h)(); }); };
}

inline void wake_all(std::vector<Waker>& wakers) {
  for (auto& w : wakers) w();
  wakers.clear();
}

// One parked awaitable send or receive. It lives in the awaiting
// coroutine's frame, which stays put while the coroutine is suspended, so a
// park allocates nothing. Listed in its channel under the channel's lock;
// resumed once, by the first of a wake and a cancellation of its coroutine:
// each claims it first, and only the winner resumes it.
class ParkedOp {
 public:
  ParkedOp(const ParkedOp&) = delete;
  ParkedOp& operator=(const ParkedOp&) = delete;

  // True for the first caller only, who then calls `resume`.
  bool claim() { return !claimed_.exchange(true, std::memory_order_acq_rel); }
  // Resumes the coroutine; the node may be gone once this returns.
  void resume(bool cancelled) {
    cancelled_ = cancelled;
    resume_(*this);
  }
  // Whether its cancellation resumed it (then it may still be listed).
  bool cancelled() const { return cancelled_; }

 protected:
  using ResumeFn = void (*)(ParkedOp&);
  explicit ParkedOp(ResumeFn resume) : resume_(resume) {}
  ~ParkedOp() = default;

 private:
  friend class ParkedList;
  ParkedOp* prev_ = nullptr;
  ParkedOp* next_ = nullptr;
  bool listed_ = false;
  bool cancelled_ = false;  // written by the claimer before it resumes the coroutine
  std::atomic<bool> claimed_{false};
  ResumeFn resume_;
};

// The parked operations of one kind in a channel, in parking order. Guarded
// by the channel's lock.
class ParkedList {
 public:
  bool empty() const { return head_ == nullptr; }
  std::size_t size() const { return size_; }

  void push_back(ParkedOp& op) {
    op.prev_ = tail_;
    op.next_ = nullptr;
    op.listed_ = true;
    (tail_ ? tail_->next_ : head_) = &op;
    tail_ = &op;
    ++size_;
  }

  // Takes `op` out; false when a wake has taken it out already.
  bool remove(ParkedOp& op) {
    if (!op.listed_) return false;
    (op.prev_ ? op.prev_->next_ : head_) = op.next_;
    (op.next_ ? op.next_->prev_ : tail_) = op.prev_;
    op.listed_ = false;
    --size_;
    return true;
  }

  // Takes every operation out and returns those this wake claimed, chained
  // through `next_`: each stays alive until it is resumed, since only that
  // lets its coroutine go on. One its cancellation claimed first is
  // resumed by it.
  ParkedOp* take_all() {
    ParkedOp* claimed = nullptr;
    ParkedOp** last = &claimed;
    for (ParkedOp* op = head_; op != nullptr;) {
      ParkedOp* next = op->next_;
      op->listed_ = false;
      if (op->claim()) {
        *last = op;
        last = &op->next_;
      }
      op = next;
    }
    *last = nullptr;
    head_ = tail_ = nullptr;
    size_ = 0;
    return claimed;
  }

  // Resumes what `take_all` returned, under no lock.
  static void resume_all(ParkedOp* claimed) {
    while (claimed != nullptr) {
      ParkedOp* next = claimed->next_;  // read first: a resumed node may go at once
      claimed->resume(false);
      claimed = next;
    }
  }

 private:
  ParkedOp* head_ = nullptr;
  ParkedOp* tail_ = nullptr;
  std::size_t size_ = 0;
};

// The completion handler Asio hands an awaited operation of the channels.
using AwaitHandler = asio::async_result<asio::use_awaitable_t<>, void()>::handler_type;

// A parked operation holding its coroutine's handler.
class ParkedAwait final : public ParkedOp {
 public:
  // Out of line, like the members below: a constructor uses its members'
  // destructors, and the handler's is Asio's coroutine-thread destruction.
  ParkedAwait();
  ~ParkedAwait();

  // Keeps the handler, and lets a cancellation of its coroutine resume it.
  // Before the node is listed: once listed, a wake may resume the coroutine
  // on another thread, which then uses its cancellation slot itself. Out of
  // line, with the resumption: their Asio handler code (the deferred
  // resumption) was otherwise instantiated at the end of every file that
  // includes the channels.
  void hold(AwaitHandler handler);

 private:
  static void resume_handler(ParkedOp& op);

  std::optional<AwaitHandler> handler_;
};

// One `wait_any` in progress: woken by the first channel that becomes
// readable or closed; the later wakes find it fired and do nothing.
class SelectWaiter {
 public:
  virtual ~SelectWaiter() = default;
  bool fired() const { return fired_.load(std::memory_order_acquire); }
  void wake() {
    if (!fired_.exchange(true, std::memory_order_acq_rel)) on_wake();
  }

 private:
  virtual void on_wake() = 0;
  std::atomic<bool> fired_{false};
};

// Select waiters taken out of a channel under its lock and woken after it.
// A few are moved out in place, so that the channel's list keeps its buffer:
// swapping the list out would hand the buffer to the waking thread and make
// the next watch allocate another.
class SelectWakes {
 public:
  void take(std::vector<std::shared_ptr<SelectWaiter>>& from) {
    if (from.size() > in_place_.size()) {
      more_.swap(from);
      return;
    }
    for (auto& w : from) in_place_[count_++] = std::move(w);
    from.clear();
  }
  void wake() {
    for (std::size_t i = 0; i < count_; ++i) in_place_[i]->wake();
    for (auto& w : more_) w->wake();
  }

 private:
  std::array<std::shared_ptr<SelectWaiter>, 4> in_place_;
  std::size_t count_ = 0;
  std::vector<std::shared_ptr<SelectWaiter>> more_;
};

// A channel's queue: a ring that grows by doubling and never shrinks, so
// values reuse their slots. A deque allocates and frees blocks as values
// pass, on the sending and on the receiving thread in turn.
template <typename V>
class Ring {
 public:
  // `first` slots (a power of two) are allocated by the first push.
  explicit Ring(std::size_t first) : first_(first) {}
  Ring(Ring&& other) noexcept
      : first_(other.first_),
        slots_(std::exchange(other.slots_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        head_(std::exchange(other.head_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  Ring& operator=(Ring&&) = delete;
  ~Ring() {
    while (size_ != 0) pop_front();
    if (slots_ != nullptr) std::allocator<V>().deallocate(slots_, capacity_);
  }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  V& operator[](std::size_t i) { return slots_[(head_ + i) & (capacity_ - 1)]; }
  V& front() { return (*this)[0]; }

  // Builds the value in its slot: a moved value is moved once, not again
  // through a parameter.
  template <typename... Args>
  void emplace_back(Args&&... args) {
    if (size_ == capacity_) grow();
    std::construct_at(&(*this)[size_], std::forward<Args>(args)...);
    ++size_;
  }
  void pop_front() {
    std::destroy_at(&front());
    head_ = (head_ + 1) & (capacity_ - 1);
    --size_;
  }
  // Removes the `i`th value; the later ones move up.
  void erase(std::size_t i) {
    for (; i + 1 < size_; ++i) (*this)[i] = std::move((*this)[i + 1]);
    std::destroy_at(&(*this)[size_ - 1]);
    --size_;
  }

 private:
  void grow() {
    std::size_t capacity = capacity_ == 0 ? first_ : capacity_ * 2;
    V* slots = std::allocator<V>().allocate(capacity);
    for (std::size_t i = 0; i < size_; ++i) {
      std::construct_at(&slots[i], std::move((*this)[i]));
      std::destroy_at(&(*this)[i]);
    }
    if (slots_ != nullptr) std::allocator<V>().deallocate(slots_, capacity_);
    slots_ = slots;
    capacity_ = capacity;
    head_ = 0;
  }

  std::size_t first_;
  V* slots_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// What `wait_any` holds of a channel: its shared state, seen only as
// something to watch, so a wait never touches a receiver object.
class WatchTarget {
 public:
  virtual ~WatchTarget() = default;
  // Registers a select waiter; false when readable or closed already.
  virtual bool watch(const std::shared_ptr<SelectWaiter>& waiter) = 0;
};

// Makes `mutex` (unused yet) try again for a short while before its taker
// sleeps. A channel's lock is held for a few hundred nanoseconds at a time,
// by the two ends on the path of every value (the feeder's send and the
// scheduler's take, a run's answer and the caller's receive): sleeping on
// it costs a futex wait and a wake, where a short spin would have got it.
void spin_before_sleeping(npu_utils::Mutex& mutex);

// A channel's shared state. Its members are defined below the class, not in
// it: bodies in the class are inline, and g++ instantiates inline members
// wherever they are used even when the common element types declare
// `extern template class State<T>` (those are instantiated once, in a .cpp
// file next to the type's definition).
template <typename T>
class State final : public WatchTarget {
 public:
  explicit State(std::optional<std::size_t> capacity)
      : capacity_(capacity), queue_(first_slots(capacity)) {
    spin_before_sleeping(mutex_);
  }

  // A new channel's state. Made here so that the shared pointer's control
  // block (and with it the state's destructor) is instantiated with the rest.
  static std::shared_ptr<State> make(std::optional<std::size_t> capacity);

  // --- counting ends ---
  void add_sender();
  // A further sender while one is left; false once the last one is gone.
  bool try_add_sender();
  void add_receiver();
  void drop_sender();
  // The receiving side stops taking values: sends fail as if no receiver
  // were left, while what is queued stays receivable.
  void close_receiving();
  void drop_receiver();

  // --- sending ---
  // By reference: the ends hand their by-value parameter on, and each move
  // of a large value (a run's event) costs as much as the queueing itself.
  std::expected<void, SendError<T>> send(T&& value);
  std::expected<void, SendError<T>> try_send(T&& value);

  // --- receiving ---
  std::expected<T, RecvError> recv();
  std::expected<T, RecvError> recv_for(std::chrono::nanoseconds timeout);
  std::expected<T, RecvError> try_recv();
  // Waits until at least `count` values are queued (at most a full queue's
  // worth) or no sender is left, or until `timeout` passes; takes nothing and
  // gives the values queued then. The pushes before the `count`th wake
  // nobody, so a receiver that takes its values in groups costs their
  // senders one wake-up a group. One such wait at a time: a second one sets
  // its own count and the first may then wait its time out.
  std::size_t wait_queued(std::size_t count, std::chrono::nanoseconds timeout);

  // --- the awaitable ends ---
  // Coroutines over by-value parameters (static: no `this`), with every
  // initiation named before it is awaited: g++ 12 mishandles temporaries and
  // `this` inside co_await expressions.
  static asio::awaitable<std::expected<void, SendError<T>>> send_loop(std::shared_ptr<State> state,
                                                                      T value);
  static asio::awaitable<std::expected<T, RecvError>> recv_loop(std::shared_ptr<State> state);

  // --- asynchronous parking (notify, then the caller retries) ---
  // Parks until a value is queued or no sender is left. A cancellation of
  // the waiting coroutine resumes it at once, `op.cancelled()`; the caller
  // then calls `unpark_receiver`.
  void park_receiver(ParkedOp& op);
  // A cancelled receive leaves the parked list, unless a wake took it out.
  void unpark_receiver(ParkedOp& op);

  // Registers a select waiter; false when the channel is readable or closed
  // already (the caller wakes itself). Fired waiters of earlier selects are
  // pruned here, so the list never outgrows the selects in progress.
  bool watch(const std::shared_ptr<SelectWaiter>& waiter) override;

  // Parks until there is room (or no receiver is left).
  void park_sender_for_room(ParkedOp& op);

  // Registers a select waiter woken once `room` more values fit (at most a
  // full queue's worth) or sends are refused: the pops before that wake
  // nobody, so a sender that fills the queue in groups is woken once a
  // group. False when that is so already (the caller looks again); always
  // for a channel that never runs out of room (unbounded, a rendezvous).
  bool watch_room(const std::shared_ptr<SelectWaiter>& waiter, std::size_t room);

  // Parks until the value with this sequence number has been taken.
  void park_sender_for_pop(std::uint64_t seq, ParkedOp& op);

  // A cancelled send leaves the parked list, unless a wake took it out.
  void unpark_sender(ParkedOp& op);

  // A cancelled hand-over: the value back, unless a receiver took it already.
  std::optional<T> withdraw(std::uint64_t seq);

  // Asynchronous send steps: push when there is room, then (rendezvous) wait
  // for the pop. Returns the sequence number, or the value back.
  std::expected<std::uint64_t, SendError<T>> try_push_async(T&& value);
  // After a push: done, still waiting, or failed (value handed back).
  enum class PopState { Taken, Pending };
  std::expected<PopState, SendError<T>> pop_state(std::uint64_t seq);

  bool rendezvous() const { return capacity_ && *capacity_ == 0; }
  std::optional<std::size_t> capacity() const { return capacity_; }

  std::size_t len() const;
  // Whether a receive would not wait now: a value queued, or no sender left.
  // Read without the lock, for receivers that poll: polling under the lock
  // would make the sender wait for it.
  bool ready() const;
  std::size_t sender_count() const;
  std::size_t receiver_count() const;

 private:
  struct Slot {
    std::uint64_t seq;
    T value;
  };

  // Room for one more value. A rendezvous queues a value only while its
  // sender waits for the pop, so it always has "room" to start a hand-over.
  bool refusing_sends() const REQUIRES(mutex_) { return receivers_ == 0 || receiving_closed_; }

  // Parks a sender until `ready` (checked under the lock). A cancellation of
  // the waiting coroutine (of any type: the caller withdraws what it began)
  // resumes it at once, `op.cancelled()`; the caller then unparks it.
  template <typename Ready>
  void park_sender(ParkedOp& op, Ready ready) EXCLUDES(mutex_);

  // A parked operation that its cancellation resumed may still be listed:
  // it leaves the list however its coroutine goes on, also when the frame
  // is destroyed before it runs again (a runtime's stop), since the list
  // would point into the frame.
  struct ParkedReceiver {
    State* state;
    ParkedOp* op;
    ~ParkedReceiver() {
      if (op->cancelled()) state->unpark_receiver(*op);
    }
  };
  struct ParkedSender {
    State* state;
    ParkedOp* op;
    ~ParkedSender() {
      if (op->cancelled()) state->unpark_sender(*op);
    }
  };

  // The ring's first size: a bounded channel rarely holds many values.
  static std::size_t first_slots(std::optional<std::size_t> capacity) {
    if (!capacity) return 8;
    return std::bit_ceil(std::clamp<std::size_t>(*capacity, 1, 8));
  }

  bool has_room() const REQUIRES(mutex_) {
    if (!capacity_) return true;
    if (*capacity_ == 0) return true;
    return queue_.size() < *capacity_;
  }

  // Queues the value and wakes a receiver; returns with the lock released
  // (a receiver woken by it takes the lock next: taking it back here would
  // make one of the two wait for the other).
  // (The analysis does not follow a lock given back through a reference to
  // it: the callers' side is checked.)
  std::uint64_t push(npu_utils::UniqueLock& lock, T&& value)
      RELEASE(mutex_) NO_THREAD_SAFETY_ANALYSIS;
  std::expected<T, RecvError> pop_or(npu_utils::UniqueLock& lock, RecvError none)
      RELEASE(mutex_) NO_THREAD_SAFETY_ANALYSIS;
  // Takes a queued value back out (its sender gives up on a rendezvous).
  T take_back(std::uint64_t seq) REQUIRES(mutex_);
  // Under the lock, after every change of the queue or of the senders.
  void note_ready() REQUIRES(mutex_);

  mutable npu_utils::Mutex mutex_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::condition_variable gathered_;  // see wait_queued
  std::optional<std::size_t> capacity_;
  Ring<Slot> queue_ GUARDED_BY(mutex_);
  // Counted without the lock: a sender that is not the last one leaves
  // without taking it (each request's reply sender goes right after its
  // answer, while the receiver takes the answer under the lock). Changes
  // that matter to receivers (the first sender, the last one gone) are made
  // or followed under the lock.
  std::atomic<std::size_t> senders_{0};
  std::size_t receivers_ GUARDED_BY(mutex_) = 0;
  bool receiving_closed_ GUARDED_BY(mutex_) = false;
  // Threads blocked on the condition variables: a change that nobody waits
  // for skips its notify (a call into the thread library on every value).
  std::size_t waiting_receivers_ GUARDED_BY(mutex_) = 0;  // blocked in recv or recv_for
  std::size_t waiting_senders_ GUARDED_BY(mutex_) = 0;    // blocked in send
  // The count a wait_queued waits for; 0: none.
  std::size_t gather_at_ GUARDED_BY(mutex_) = 0;
  std::uint64_t pushed_ GUARDED_BY(mutex_) = 0;
  std::uint64_t popped_ GUARDED_BY(mutex_) = 0;
  std::uint64_t popped_count_ GUARDED_BY(mutex_) = 0;
  ParkedList parked_receivers_ GUARDED_BY(mutex_);
  ParkedList parked_senders_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<SelectWaiter>> select_waiters_ GUARDED_BY(mutex_);
  // Waiters for room (watch_room): the free slots each waits for.
  struct RoomWatch {
    std::shared_ptr<SelectWaiter> waiter;
    std::size_t room;
  };
  std::vector<RoomWatch> room_watches_ GUARDED_BY(mutex_);
  // Takes the room waiters due (lock held): all of them once sends are
  // refused.
  void take_room_watches(std::vector<std::shared_ptr<SelectWaiter>>& due) REQUIRES(mutex_);
  std::atomic<bool> ready_{true};  // see ready(); no sender yet
};

}  // namespace detail

template <typename T>
class Receiver;
template <typename T>
class WeakSender;

// A sending end. Copies count as further senders; the last one to go closes
// the channel for its receivers.
template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Drops this end now.
  void reset() {
    if (auto s = std::exchange(state_, nullptr)) s->drop_sender();
  }
  explicit operator bool() const { return state_ != nullptr; }

  // Blocks while a bounded channel is full; at a rendezvous, until a
  // receiver has taken the value.
  std::expected<void, SendError<T>> send(T value) const { return state_->send(std::move(value)); }
  std::expected<void, SendError<T>> try_send(T value) const {
    return state_->try_send(std::move(value));
  }

  // The awaitable send of Asio coroutines; never blocks a thread. Cancelling
  // the coroutine while the send waits (for room, or at a rendezvous for a
  // receiver) ends it `Cancelled` with the value back: nothing stays queued.
  asio::awaitable<std::expected<void, SendError<T>>> async_send(T value) const {
    return detail::State<T>::send_loop(state_, std::move(value));
  }

  // Has `waiter` woken once `room` more values fit, or sends are refused;
  // false when that is so now (see State::watch_room).
  bool watch_room(const std::shared_ptr<detail::SelectWaiter>& waiter, std::size_t room) const {
    return state_->watch_room(waiter, room);
  }
  // The most values it holds; nothing for an unbounded channel.
  std::optional<std::size_t> capacity() const { return state_->capacity(); }

  std::size_t len() const { return state_->len(); }
  std::size_t receiver_count() const { return state_->receiver_count(); }
  bool same_channel(const Sender& other) const { return state_ == other.state_; }

  // A handle that makes senders of this channel without holding it open.
  WeakSender<T> downgrade() const;

 private:
  friend class WeakSender<T>;
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<std::size_t>);
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {
    state_->add_sender();
  }
  // Takes over a count already added.
  struct Counted {};
  Sender(std::shared_ptr<detail::State<T>> state, Counted) : state_(std::move(state)) {}
  std::shared_ptr<detail::State<T>> state_;
};

// A handle that does not count as a sender: the channel closes for its
// receivers once the senders are gone, whatever handles are left. For an end
// that hands a sender to each of its messages but must not itself keep the
// receivers waiting.
template <typename T>
class WeakSender {
 public:
  WeakSender() = default;
  // A sender while one is left; an empty one after the last has gone (the
  // channel is closed for good then).
  Sender<T> upgrade() const {
    if (!state_ || !state_->try_add_sender()) return {};
    return Sender<T>(state_, typename Sender<T>::Counted{});
  }

 private:
  friend class Sender<T>;
  explicit WeakSender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::State<T>> state_;
};

template <typename T>
WeakSender<T> Sender<T>::downgrade() const {
  return WeakSender<T>(state_);
}

// A receiving end. Copies count as further receivers of the same queue: each
// value goes to exactly one of them.
template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver& other) : state_(other.state_) {
    if (state_) state_->add_receiver();
  }
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Receiver() { reset(); }

  void reset() {
    if (auto s = std::exchange(state_, nullptr)) s->drop_receiver();
  }
  explicit operator bool() const { return state_ != nullptr; }

  std::expected<T, RecvError> recv() const { return state_->recv(); }
  std::expected<T, RecvError> recv_for(std::chrono::nanoseconds timeout) const {
    return state_->recv_for(timeout);
  }
  std::expected<T, RecvError> try_recv() const { return state_->try_recv(); }
  // True when a receive would not wait (a value queued, or no sender left),
  // without taking the channel's lock: what a polling receiver looks at
  // between receives.
  bool ready() const { return state_->ready(); }
  // Waits until `count` values are queued (or no sender is left), at most
  // `timeout`; takes nothing. The values queued then.
  std::size_t wait_queued(std::size_t count, std::chrono::nanoseconds timeout) const {
    return state_->wait_queued(count, timeout);
  }
  // The most values it holds; nothing for an unbounded channel.
  std::optional<std::size_t> capacity() const { return state_->capacity(); }
  // Refuses every further send (it fails `Disconnected`, handing its value
  // back); values already queued can still be received. For a receiver that
  // stops and must answer everything it was sent.
  void close() const { state_->close_receiving(); }

  // The awaitable receive of Asio coroutines. A cancelled coroutine's
  // receive ends at once `Cancelled` and takes nothing: a value sent as the
  // cancellation lands stays queued for the next receive.
  asio::awaitable<std::expected<T, RecvError>> async_recv() const {
    return detail::State<T>::recv_loop(state_);
  }

  // The hook of `wait_any`.
  std::shared_ptr<detail::WatchTarget> watch_target() const { return state_; }

  std::size_t len() const { return state_->len(); }
  std::size_t sender_count() const { return state_->sender_count(); }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<std::size_t>);
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {
    state_->add_receiver();
  }
  std::shared_ptr<detail::State<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<std::size_t> capacity) {
  auto state = detail::State<T>::make(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel that holds at most `capacity` values; 0 makes every send a
// hand-over to a receiver.
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  return make_channel<T>(capacity);
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  return make_channel<T>(std::nullopt);
}

// --- the shared state's members ---
namespace detail {

template <typename T>
std::shared_ptr<State<T>> State<T>::make(std::optional<std::size_t> capacity) {
  return std::make_shared<State>(capacity);
}

template <typename T>
void State<T>::add_sender() {
  // A copy is made from a live sender, so only a new channel's first sender
  // changes what a receive would find.
  if (senders_.fetch_add(1, std::memory_order_relaxed) != 0) return;
  npu_utils::MutexLock lock(mutex_);
  note_ready();
}

template <typename T>
bool State<T>::try_add_sender() {
  // Never from none: a channel whose senders have gone stays closed.
  std::size_t n = senders_.load(std::memory_order_relaxed);
  while (n != 0)
    if (senders_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
  return false;
}

template <typename T>
void State<T>::add_receiver() {
  npu_utils::MutexLock lock(mutex_);
  ++receivers_;
}

template <typename T>
void State<T>::drop_sender() {
  // Release: what this sender queued is seen by whoever sees it gone.
  if (senders_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  ParkedOp* woken = nullptr;
  SelectWakes selects;
  {
    // Taken after the count reached zero: a receiver checked the count
    // under the lock before it waited, so it is waiting now and hears the
    // wake below, or it has not checked yet and finds no sender.
    npu_utils::MutexLock lock(mutex_);
    note_ready();
    woken = parked_receivers_.take_all();
    selects.take(select_waiters_);
    gather_at_ = 0;
  }
  readable_.notify_all();
  gathered_.notify_all();
  ParkedList::resume_all(woken);
  selects.wake();
}

template <typename T>
void State<T>::close_receiving() {
  ParkedOp* woken = nullptr;
  std::vector<std::shared_ptr<SelectWaiter>> room;
  {
    npu_utils::MutexLock lock(mutex_);
    receiving_closed_ = true;
    woken = parked_senders_.take_all();
    take_room_watches(room);
  }
  writable_.notify_all();
  ParkedList::resume_all(woken);
  for (auto& w : room) w->wake();
}

template <typename T>
void State<T>::drop_receiver() {
  ParkedOp* woken = nullptr;
  // Values nobody can receive any more go with the last receiver (outside
  // the lock: they may hold ends of other channels), so their own reply
  // channels close instead of waiting for good. A rendezvous value stays:
  // its sender takes it back.
  std::optional<Ring<Slot>> unreceived;
  std::vector<std::shared_ptr<SelectWaiter>> room;
  {
    npu_utils::MutexLock lock(mutex_);
    if (--receivers_ != 0) return;
    woken = parked_senders_.take_all();
    take_room_watches(room);
    if (!rendezvous()) unreceived.emplace(std::move(queue_));
    note_ready();
  }
  writable_.notify_all();
  ParkedList::resume_all(woken);
  for (auto& w : room) w->wake();
}

template <typename T>
std::expected<void, SendError<T>> State<T>::send(T&& value) {
  npu_utils::UniqueLock lock(mutex_);
  ++waiting_senders_;
  writable_.wait(lock.native(), [&]() REQUIRES(mutex_) { return refusing_sends() || has_room(); });
  --waiting_senders_;
  if (refusing_sends())
    return std::unexpected(SendError<T>{SendFailure::Disconnected, std::move(value)});
  std::uint64_t seq = push(lock, std::move(value));
  if (!rendezvous()) return {};
  // A rendezvous completes when a receiver has taken the value.
  lock.lock();
  ++waiting_senders_;
  writable_.wait(lock.native(),
                 [&]() REQUIRES(mutex_) { return popped_ > seq || refusing_sends(); });
  --waiting_senders_;
  if (popped_ > seq) return {};
  return std::unexpected(SendError<T>{SendFailure::Disconnected, take_back(seq)});
}

template <typename T>
std::expected<void, SendError<T>> State<T>::try_send(T&& value) {
  npu_utils::UniqueLock lock(mutex_);
  if (refusing_sends())
    return std::unexpected(SendError<T>{SendFailure::Disconnected, std::move(value)});
  bool room =
      rendezvous() ? waiting_receivers_ + parked_receivers_.size() > queue_.size() : has_room();
  if (!room) return std::unexpected(SendError<T>{SendFailure::Full, std::move(value)});
  push(lock, std::move(value));
  return {};
}

template <typename T>
std::expected<T, RecvError> State<T>::recv() {
  npu_utils::UniqueLock lock(mutex_);
  ++waiting_receivers_;
  readable_.wait(lock.native(),
                 [&]() REQUIRES(mutex_) { return !queue_.empty() || senders_ == 0; });
  --waiting_receivers_;
  return pop_or(lock, RecvError::Disconnected);
}

template <typename T>
std::expected<T, RecvError> State<T>::recv_for(std::chrono::nanoseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  npu_utils::UniqueLock lock(mutex_);
  ++waiting_receivers_;
  bool ready = readable_.wait_until(
      lock.native(), deadline, [&]() REQUIRES(mutex_) { return !queue_.empty() || senders_ == 0; });
  --waiting_receivers_;
  if (!ready) return std::unexpected(RecvError::Timeout);
  return pop_or(lock, RecvError::Disconnected);
}

template <typename T>
std::expected<T, RecvError> State<T>::try_recv() {
  npu_utils::UniqueLock lock(mutex_);
  if (queue_.empty())
    return std::unexpected(senders_ == 0 ? RecvError::Disconnected : RecvError::Empty);
  return pop_or(lock, RecvError::Empty);
}

template <typename T>
std::size_t State<T>::wait_queued(std::size_t count, std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::min<std::chrono::nanoseconds>(timeout, std::chrono::hours(24));
  // More than a full queue never comes: its senders would wait for room.
  const std::size_t most = capacity_ ? std::max<std::size_t>(*capacity_, 1) : count;
  const std::size_t want = std::clamp<std::size_t>(count, 1, std::max<std::size_t>(most, 1));
  npu_utils::UniqueLock lock(mutex_);
  auto enough = [&]() REQUIRES(mutex_) { return queue_.size() >= want || senders_ == 0; };
  if (!enough()) {
    gather_at_ = want;
    gathered_.wait_until(lock.native(), deadline, enough);
    gather_at_ = 0;
  }
  return queue_.size();
}

template <typename T>
void State<T>::park_receiver(ParkedOp& op) {
  npu_utils::UniqueLock lock(mutex_);
  if (!queue_.empty() || senders_ == 0) {
    lock.unlock();
    if (op.claim()) op.resume(false);
    return;
  }
  // A parked receiver counts as waiting, so a rendezvous try_send finds it.
  parked_receivers_.push_back(op);
}

template <typename T>
void State<T>::unpark_receiver(ParkedOp& op) {
  npu_utils::MutexLock lock(mutex_);
  parked_receivers_.remove(op);  // a wake may have taken it out already
}

template <typename T>
bool State<T>::watch(const std::shared_ptr<SelectWaiter>& waiter) {
  npu_utils::MutexLock lock(mutex_);
  if (!queue_.empty() || senders_ == 0) return false;
  std::erase_if(select_waiters_, [](const auto& w) { return w->fired(); });
  select_waiters_.push_back(waiter);
  return true;
}

template <typename T>
void State<T>::park_sender_for_room(ParkedOp& op) {
  park_sender(op, [this]() REQUIRES(mutex_) { return refusing_sends() || has_room(); });
}

template <typename T>
bool State<T>::watch_room(const std::shared_ptr<SelectWaiter>& waiter, std::size_t room) {
  if (!capacity_ || *capacity_ == 0) return false;
  room = std::clamp<std::size_t>(room, 1, *capacity_);
  npu_utils::MutexLock lock(mutex_);
  if (refusing_sends() || *capacity_ - queue_.size() >= room) return false;
  std::erase_if(room_watches_, [](const RoomWatch& w) { return w.waiter->fired(); });
  room_watches_.push_back({waiter, room});
  return true;
}

template <typename T>
void State<T>::take_room_watches(std::vector<std::shared_ptr<SelectWaiter>>& due) {
  const bool refusing = refusing_sends();
  const std::size_t free = capacity_ ? *capacity_ - std::min(queue_.size(), *capacity_) : 0;
  std::erase_if(room_watches_, [&](RoomWatch& w) {
    if (!refusing && free < w.room) return false;
    due.push_back(std::move(w.waiter));
    return true;
  });
}

template <typename T>
void State<T>::park_sender_for_pop(std::uint64_t seq, ParkedOp& op) {
  park_sender(op, [this, seq]() REQUIRES(mutex_) { return refusing_sends() || popped_ > seq; });
}

template <typename T>
void State<T>::unpark_sender(ParkedOp& op) {
  npu_utils::MutexLock lock(mutex_);
  parked_senders_.remove(op);
}

template <typename T>
std::optional<T> State<T>::withdraw(std::uint64_t seq) {
  npu_utils::MutexLock lock(mutex_);
  if (popped_ > seq) return std::nullopt;
  return take_back(seq);
}

template <typename T>
std::expected<std::uint64_t, SendError<T>> State<T>::try_push_async(T&& value) {
  npu_utils::UniqueLock lock(mutex_);
  if (refusing_sends())
    return std::unexpected(SendError<T>{SendFailure::Disconnected, std::move(value)});
  if (!has_room()) return std::unexpected(SendError<T>{SendFailure::Full, std::move(value)});
  return push(lock, std::move(value));
}

template <typename T>
auto State<T>::pop_state(std::uint64_t seq) -> std::expected<PopState, SendError<T>> {
  npu_utils::UniqueLock lock(mutex_);
  if (popped_ > seq) return PopState::Taken;
  if (refusing_sends())
    return std::unexpected(SendError<T>{SendFailure::Disconnected, take_back(seq)});
  return PopState::Pending;
}

template <typename T>
std::size_t State<T>::len() const {
  npu_utils::MutexLock lock(mutex_);
  return queue_.size();
}

template <typename T>
bool State<T>::ready() const {
  return ready_.load(std::memory_order_acquire);
}

template <typename T>
void State<T>::note_ready() {
  ready_.store(!queue_.empty() || senders_.load(std::memory_order_acquire) == 0,
               std::memory_order_release);
}

template <typename T>
std::size_t State<T>::sender_count() const {
  return senders_.load(std::memory_order_acquire);
}

template <typename T>
std::size_t State<T>::receiver_count() const {
  npu_utils::MutexLock lock(mutex_);
  return receivers_;
}

template <typename T>
template <typename Ready>
void State<T>::park_sender(ParkedOp& op, Ready ready) {
  npu_utils::UniqueLock lock(mutex_);
  if (ready()) {
    lock.unlock();
    if (op.claim()) op.resume(false);
    return;
  }
  parked_senders_.push_back(op);
}

template <typename T>
std::uint64_t State<T>::push(npu_utils::UniqueLock& lock, T&& value) {
  std::uint64_t seq = pushed_++;
  queue_.emplace_back(seq, std::move(value));
  note_ready();
  ParkedOp* woken = parked_receivers_.take_all();
  // A gathering receiver is woken once, by the push that makes its group.
  const bool gathered = gather_at_ != 0 && queue_.size() >= gather_at_;
  if (gathered) gather_at_ = 0;
  const bool blocked = waiting_receivers_ != 0;
  if (select_waiters_.empty()) {
    // Nobody selects on it (a receiver that polls or parks): no list of
    // select wakes to fill and clear.
    lock.unlock();
    if (blocked) readable_.notify_one();
    if (gathered) gathered_.notify_one();
    ParkedList::resume_all(woken);
    return seq;
  }
  SelectWakes selects;
  selects.take(select_waiters_);
  lock.unlock();
  if (blocked) readable_.notify_one();
  if (gathered) gathered_.notify_one();
  ParkedList::resume_all(woken);
  selects.wake();
  return seq;
}

template <typename T>
std::expected<T, RecvError> State<T>::pop_or(npu_utils::UniqueLock& lock, RecvError none) {
  // One result object, returned by name from every path: the value moves
  // straight into it, not through a slot copy and a return copy.
  std::expected<T, RecvError> out(std::unexpect, none);
  if (queue_.empty()) return out;
  const std::uint64_t seq = queue_.front().seq;
  out.emplace(std::move(queue_.front().value));
  queue_.pop_front();
  note_ready();
  popped_ = seq + 1 > popped_ ? seq + 1 : popped_;
  ++popped_count_;
  ParkedOp* woken = parked_senders_.take_all();
  // Another queued value may be waiting for a receiver that is now free.
  const bool more = !queue_.empty() && waiting_receivers_ != 0;
  const bool senders_blocked = waiting_senders_ != 0;
  if (!room_watches_.empty()) [[unlikely]] {
    std::vector<std::shared_ptr<SelectWaiter>> room;
    take_room_watches(room);
    lock.unlock();
    for (auto& w : room) w->wake();
  } else {
    lock.unlock();
  }
  if (senders_blocked) writable_.notify_all();
  if (more) readable_.notify_one();
  ParkedList::resume_all(woken);
  return out;
}

template <typename T>
T State<T>::take_back(std::uint64_t seq) {
  for (std::size_t i = 0; i < queue_.size(); ++i) {
    if (queue_[i].seq == seq) {
      T value = std::move(queue_[i].value);
      queue_.erase(i);
      note_ready();
      return value;
    }
  }
  // Values are only popped in order, so an unpopped one is still queued.
  npu_utils::invariant_failed("channel value lost before its hand-over");
}

template <typename T>
asio::awaitable<std::expected<void, SendError<T>>> State<T>::send_loop(std::shared_ptr<State> state,
                                                                       T value) {
  std::uint64_t seq = 0;
  for (;;) {
    auto pushed = state->try_push_async(std::move(value));
    if (pushed) {
      seq = *pushed;
      break;
    }
    if (pushed.error().reason == SendFailure::Disconnected)
      co_return std::unexpected(std::move(pushed.error()));
    value = std::move(pushed.error().value);
    // A coroutine cancelled already (its wait began before and was woken
    // for nothing) would throw at the next co_await: the value comes back.
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none)
      co_return std::unexpected(SendError<T>{SendFailure::Cancelled, std::move(value)});
    ParkedAwait parked;
    ParkedSender unpark{state.get(), &parked};
    auto wait_room = [&state, &parked](AwaitHandler handler) {
      parked.hold(std::move(handler));
      state->park_sender_for_room(parked);
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(wait_room,
                                                                         asio::use_awaitable);
    // Cancelled while waiting: the value was never queued and goes back.
    if (parked.cancelled())
      co_return std::unexpected(SendError<T>{SendFailure::Cancelled, std::move(value)});
  }
  if (!state->rendezvous()) co_return std::expected<void, SendError<T>>{};
  for (;;) {
    if (CO_TRY(state->pop_state(seq)) == PopState::Taken)
      co_return std::expected<void, SendError<T>>{};
    // Cancelled (now or during an earlier wait woken by another value's
    // pop): the value is taken back, never left queued without its sender.
    auto cancellation = co_await asio::this_coro::cancellation_state;
    bool cancelled = cancellation.cancelled() != asio::cancellation_type::none;
    if (!cancelled) {
      ParkedAwait parked;
      ParkedSender unpark{state.get(), &parked};
      auto wait_pop = [&state, seq, &parked](AwaitHandler handler) {
        parked.hold(std::move(handler));
        state->park_sender_for_pop(seq, parked);
      };
      co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(wait_pop,
                                                                           asio::use_awaitable);
      cancelled = parked.cancelled();
    }
    if (cancelled) {
      std::optional<T> back = state->withdraw(seq);
      if (!back) co_return std::expected<void, SendError<T>>{};  // taken meanwhile
      co_return std::unexpected(SendError<T>{SendFailure::Cancelled, std::move(*back)});
    }
  }
}

template <typename T>
asio::awaitable<std::expected<T, RecvError>> State<T>::recv_loop(std::shared_ptr<State> state) {
  auto cancellation = co_await asio::this_coro::cancellation_state;
  for (;;) {
    // A cancelled coroutine takes nothing, also when woken by a value just
    // before its cancellation came: the value would be lost with a result
    // nobody reads (`recv || timer` drops the loser's). It stays queued.
    if (cancellation.cancelled() != asio::cancellation_type::none)
      co_return std::unexpected(RecvError::Cancelled);
    auto r = state->try_recv();
    if (r || r.error() == RecvError::Disconnected) co_return r;
    ParkedAwait parked;
    ParkedReceiver unpark{state.get(), &parked};
    auto wait_value = [&state, &parked](AwaitHandler handler) {
      parked.hold(std::move(handler));
      state->park_receiver(parked);
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(wait_value,
                                                                         asio::use_awaitable);
    if (parked.cancelled()) co_return std::unexpected(RecvError::Cancelled);
  }
}

// The small signal channels' code is compiled once, in channel.cpp.
extern template class State<int>;
extern template class State<std::uint8_t>;

}  // namespace detail

}  // namespace oskavel_rt_core::channel
