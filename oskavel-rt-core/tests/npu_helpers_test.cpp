// Host buffers, slice padding and gathering, I/O thread names and pinning,
// and the commit server's matching and batching, each on small cases.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "npu-ir-common/src/buffer/block_pool.h"
#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-ir-common/src/shape/plain_shapes.h"
#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/npu/async_impl/commit_server.h"
#include "oskavel-rt-core/src/npu/async_impl/io_threads.h"
#include "oskavel-rt-core/src/npu/host_buffer.h"
#include "oskavel-rt-core/src/npu/mem.h"
#include "oskavel-rt-core/tests/stop_text.h"

namespace oskavel_rt_core::npu {
namespace {

using testing::stop_text;

TEST(HostBuffer, KindsAndOwnership) {
  auto empty = HostBuffer::from_vec({});
  EXPECT_EQ(empty.kind(), HostBuffer::Kind::Static);
  EXPECT_NE(empty.data(), nullptr);
  EXPECT_EQ(empty.len(), 0u);
  std::vector<std::uint8_t> v;
  v.reserve(64);
  v.assign({1, 2, 3});

  auto vec = HostBuffer::from_vec(std::move(v));
  EXPECT_EQ(vec.kind(), HostBuffer::Kind::Vector);
  EXPECT_EQ(vec.len(), 3u);
  auto back = std::move(vec).try_into_vec();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(back->capacity(), 3u);
  auto aligned = HostBuffer::alloc_aligned(100);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned.data()) % 4096, 0u);
  auto kept = std::move(aligned).try_into_vec();
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().len(), 100u);  // handed back unchanged
  EXPECT_EQ(stop_text([] { (void)HostBuffer::alloc_aligned(HostBuffer::kAlignedLimit + 1); }),
            "called `Result::unwrap()` on an `Err` value");
  auto shared = HostBuffer::copy_of(std::vector<std::uint8_t>{9, 8, 7});
  auto buffer = shared.as_buffer();
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(buffer.as_slice().data()), shared.data());
  auto copied = HostBuffer::from_buffer(buffer);
  EXPECT_EQ(copied.kind(), HostBuffer::Kind::Vector);
  EXPECT_NE(copied.data(), shared.data());
  EXPECT_EQ(copied.bytes()[2], 7);
}

// Small aligned buffers reuse released pages: each is still page-aligned,
// has its own bytes while it lives, and sizes past a page are their own.
TEST(HostBuffer, SmallAlignedBuffersReuseReleasedPages) {
  for (std::uint64_t size :
       {1ull, 16ull, 4095ull, 4096ull, 4097ull, 3 * 4096ull + 5, 12 * 4096ull, 65535ull}) {
    std::vector<HostBuffer> live;
    for (int round = 0; round < 3; ++round) {
      for (std::uint8_t k = 0; k < 8; ++k) {
        live.push_back(HostBuffer::alloc_aligned(size));
        HostBuffer& b = live.back();
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % 4096, 0u) << size;
        ASSERT_EQ(b.len(), size);
        std::fill(b.bytes().begin(), b.bytes().end(), k);
      }
      for (std::uint8_t k = 0; k < 8; ++k) {
        const auto& b = live[live.size() - 8 + k];
        EXPECT_TRUE(std::all_of(b.bytes().begin(), b.bytes().end(), [&](auto v) { return v == k; }))
            << "size " << size << ", buffer " << int(k);
      }
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(live.size() / 2), live.end());
    }
  }
}

// A released block below the pool's sizes serves only requests it holds:
// after buffers of one page count go back, requests of a neighbouring count
// each get storage of their whole size, and their own bytes.
TEST(HostBuffer, ReleasedSmallBlocksServeOnlyRequestsTheyHold) {
  struct Case {
    std::uint64_t released;
    std::uint64_t requested;
  };
  // Requests of one page more take that whole page: the allocator's slack
  // past a smaller block would hide a block of the wrong count.
  for (const Case& c : {Case{4096, 8192}, Case{8192, 4096}, Case{11 * 4096 + 7, 12 * 4096},
                        Case{12 * 4096, 13 * 4096}, Case{12 * 4096 + 1, 11 * 4096},
                        Case{61440, 65535}, Case{65535, 61441}}) {
    std::vector<HostBuffer> live;
    for (int k = 0; k < 10; ++k) live.push_back(HostBuffer::alloc_aligned(c.released));
    live.clear();
    for (std::uint8_t k = 0; k < 10; ++k) {
      live.push_back(HostBuffer::alloc_aligned(c.requested));
      HostBuffer& b = live.back();
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % 4096, 0u);
      ASSERT_GE(malloc_usable_size(b.data()), c.requested)
          << c.released << " -> " << c.requested << ", buffer " << int(k);
      std::fill(b.bytes().begin(), b.bytes().end(), k);
    }
    for (std::uint8_t k = 0; k < 10; ++k)
      EXPECT_TRUE(std::all_of(live[k].bytes().begin(), live[k].bytes().end(),
                              [&](auto v) { return v == k; }))
          << c.released << " -> " << c.requested << ", buffer " << int(k);
  }
}

// Large aligned buffers come from the shared block pool: a released one
// serves the next of its size, and the zeroing allocation clears what its
// last holder wrote.
TEST(HostBuffer, LargeBuffersReuseReleasedBlocksAndZeroThem) {
  const std::uint64_t size = 3 * (std::uint64_t{1} << 20) + 5;
  const std::uint8_t* first = nullptr;
  {
    HostBuffer b = HostBuffer::alloc_aligned(size);
    first = b.data();
    std::fill(b.bytes().begin(), b.bytes().end(), 0xab);
  }
  HostBuffer zeroed = HostBuffer::alloc_zeroed(size);
  EXPECT_EQ(zeroed.data(), first);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(zeroed.data()) % 4096, 0u);
  EXPECT_TRUE(
      std::all_of(zeroed.bytes().begin(), zeroed.bytes().end(), [](auto v) { return v == 0; }));
  HostBuffer other = HostBuffer::alloc_aligned(size);
  EXPECT_NE(other.data(), zeroed.data());
}

// A buffer alone in its storage is taken over in place and released with
// the host buffer (moved ones included); a shared one, or an empty one, is
// copied as copy_of makes it, the other holders untouched.
TEST(HostBuffer, AdoptedBuffersKeepTheirStorageWhenAloneInIt) {
  struct Released {
    bool* flag;
    explicit Released(bool* f) : flag(f) {}
    Released(Released&& o) noexcept : flag(std::exchange(o.flag, nullptr)) {}
    ~Released() {
      if (flag) *flag = true;
    }
  };
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "alone");
    bool released = false;
    auto* bytes = new std::byte[6]{std::byte{1}, std::byte{2}, std::byte{3},
                                   std::byte{4}, std::byte{5}, std::byte{6}};
    struct Owner {
      std::unique_ptr<std::byte[]> bytes;
      Released released;
    };
    auto buffer = npu_ir_common::Buffer::wrap(
        bytes, 6, Owner{std::unique_ptr<std::byte[]>(bytes), Released(&released)});
    std::optional<npu_ir_common::Buffer> other;
    if (shared) other = buffer;
    HostBuffer adopted = HostBuffer::adopt(std::move(buffer));
    EXPECT_EQ(adopted.kind(), shared ? HostBuffer::Kind::Aligned : HostBuffer::Kind::Held);
    EXPECT_EQ(adopted.data() == reinterpret_cast<std::uint8_t*>(bytes), !shared);
    EXPECT_EQ(std::vector<std::uint8_t>(adopted.bytes().begin(), adopted.bytes().end()),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    HostBuffer copy = adopted.clone();
    EXPECT_NE(copy.data(), adopted.data());
    HostBuffer moved = std::move(adopted);
    EXPECT_EQ(adopted.len(), 0u);
    moved.bytes()[0] = 9;
    EXPECT_EQ(copy.bytes()[0], 1);
    EXPECT_FALSE(released);
    if (shared) {
      EXPECT_EQ(other->as_slice()[0], std::byte{1});
    }
    moved = HostBuffer();
    EXPECT_EQ(released, !shared);  // the last holder, when alone
    other.reset();
    EXPECT_TRUE(released);
  }
  EXPECT_EQ(HostBuffer::adopt(npu_ir_common::Buffer()).kind(), HostBuffer::Kind::Static);
}

// Every kind moved onto every kind, by construction and by assignment: the
// bytes and kind go with the move, the moved-from buffer is the empty
// static one, and what the target held is given back exactly once (a held
// buffer's owner, an aligned block to the pool), never what it receives.
TEST(HostBuffer, MovesCarryEveryKindAndReleaseWhatTheTargetHeld) {
  using Kind = HostBuffer::Kind;
  struct Released {
    int* count;
    explicit Released(int* c) : count(c) {}
    Released(Released&& o) noexcept : count(std::exchange(o.count, nullptr)) {}
    ~Released() {
      if (count) ++*count;
    }
  };
  struct Owner {
    std::unique_ptr<std::byte[]> bytes;
    Released released;
  };
  // A buffer of the kind, its bytes all `fill` (none for the static kind).
  auto make = [](Kind kind, std::uint8_t fill, int* released) {
    switch (kind) {
      case Kind::Static:
        return HostBuffer();
      case Kind::Vector:
        return HostBuffer::from_vec(std::vector<std::uint8_t>(5, fill));
      case Kind::Aligned: {
        HostBuffer b = HostBuffer::alloc_aligned(4096);
        std::fill(b.bytes().begin(), b.bytes().end(), fill);
        return b;
      }
      case Kind::Held: {
        auto* bytes = new std::byte[7];
        std::fill(bytes, bytes + 7, std::byte{fill});
        return HostBuffer::adopt(npu_ir_common::Buffer::wrap(
            bytes, 7, Owner{std::unique_ptr<std::byte[]>(bytes), Released(released)}));
      }
    }
    return HostBuffer();
  };
  auto expect_moved_from = [](const HostBuffer& b) {
    EXPECT_EQ(b.kind(), Kind::Static);
    EXPECT_EQ(b.len(), 0u);
    ASSERT_NE(b.data(), nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % HostBuffer::kAlignment, 0u);
  };
  auto expect_holds = [](const HostBuffer& b, Kind kind, std::uint8_t fill) {
    EXPECT_EQ(b.kind(), kind);
    EXPECT_TRUE(std::all_of(b.bytes().begin(), b.bytes().end(), [&](auto v) { return v == fill; }));
  };
  const Kind kinds[] = {Kind::Static, Kind::Vector, Kind::Aligned, Kind::Held};
  for (Kind from : kinds) {
    SCOPED_TRACE("from kind " + std::to_string(static_cast<int>(from)));
    {
      int released = 0;
      HostBuffer source = make(from, 3, &released);
      const std::uint64_t len = source.len();
      HostBuffer moved(std::move(source));
      expect_moved_from(source);
      expect_holds(moved, from, 3);
      EXPECT_EQ(moved.len(), len);
      EXPECT_EQ(released, 0);
      moved = std::move(moved);  // onto itself: kept
      expect_holds(moved, from, 3);
      EXPECT_EQ(moved.len(), len);
      EXPECT_EQ(released, 0);
    }
    for (Kind onto : kinds) {
      SCOPED_TRACE("onto kind " + std::to_string(static_cast<int>(onto)));
      npu_ir_common::release_kept_blocks();
      int source_released = 0;
      int target_released = 0;
      HostBuffer target = make(onto, 9, &target_released);
      HostBuffer source = make(from, 4, &source_released);
      const std::uint8_t* source_bytes = source.data();
      const std::uint64_t heap_blocks = npu_ir_common::pool_holding().heap_blocks;
      target = std::move(source);
      expect_moved_from(source);
      expect_holds(target, from, 4);
      if (from != Kind::Static) {
        EXPECT_EQ(target.data(), source_bytes);
      }
      EXPECT_EQ(target_released, onto == Kind::Held ? 1 : 0);
      EXPECT_EQ(npu_ir_common::pool_holding().heap_blocks,
                heap_blocks + (onto == Kind::Aligned ? 1 : 0));
      EXPECT_EQ(source_released, 0);
      target = HostBuffer();
      EXPECT_EQ(source_released, from == Kind::Held ? 1 : 0);
      EXPECT_EQ(target_released, onto == Kind::Held ? 1 : 0);
    }
  }
}

TEST(HostBuffer, Split) {
  std::vector<std::uint8_t> bytes(12);
  for (int i = 0; i < 12; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  auto b = HostBuffer::from_vec(bytes);
  auto parts = b.split(3);
  ASSERT_EQ(parts.size(), 3u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(parts[p].kind(), HostBuffer::Kind::Aligned);
    EXPECT_EQ(parts[p].bytes()[0], 4 * p);
    EXPECT_EQ(parts[p].len(), 4u);
  }
  EXPECT_EQ(b.len(), 12u);  // the split buffer is untouched
  EXPECT_EQ(stop_text([&] { (void)b.split(0); }),
            "attempt to calculate the remainder with a divisor of zero");
  auto five = stop_text([&] { (void)b.split(5); });
  EXPECT_NE(five.find("length of buffer: 12 must be divisible by cnt: 5"), std::string::npos)
      << five;
  EXPECT_EQ(stop_text([] { (void)HostBuffer().split(1); }), "chunks cannot have a size of zero");
}

TEST(SliceLayout, PadAndGather) {
  npu_ir_common::TensorShape plain{npu_ir_common::UnlabeledShape{}};
  npu_ir_common::TensorShape labeled{npu_ir_common::LabeledShape{}};
  std::vector<std::uint8_t> data(1024, 1);
  EXPECT_FALSE(pad_slices({2, 64}, labeled, std::vector<std::uint8_t>(200)));  // labeled: unchanged
  EXPECT_FALSE(pad_slices({4, 64}, plain, data));                              // already aligned
  std::vector<std::uint8_t> odd(200);
  for (int i = 0; i < 200; ++i) odd[i] = static_cast<std::uint8_t>(i + 1);
  auto padded = pad_slices({2, 64}, plain, odd);
  ASSERT_TRUE(padded);
  ASSERT_EQ(padded->len(), 256u);
  EXPECT_EQ(padded->bytes()[0], 1);
  EXPECT_EQ(padded->bytes()[128], 101);
  for (int i = 100; i < 128; ++i) EXPECT_EQ(padded->bytes()[i], 0);  // padding zero-filled
  EXPECT_EQ((DramAddressRange{0x1000, 0}.address(0x20)), 0x1020u);

  std::vector<std::uint8_t> src(16);
  for (int i = 0; i < 16; ++i) src[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> dest(6);
  gather_slices_from_npu(dest, src, 2, 8);
  EXPECT_EQ(dest, (std::vector<std::uint8_t>{0, 1, 2, 8, 9, 10}));
  std::vector<std::uint8_t> same(16);
  EXPECT_EQ(stop_text([&] { gather_slices_from_npu(same, src, 2, 8); }),
            "assertion failed: aligned_slice_size > slice_size");
  EXPECT_EQ(stop_text([&] { gather_slices_from_npu(dest, src, 0, 8); }),
            "attempt to divide by zero");
  std::vector<std::uint8_t> none;
  EXPECT_EQ(stop_text([&] { gather_slices_from_npu(none, src, 2, 8); }),
            "chunks cannot have a size of zero");
}

TEST(IoThreads, NamesAndPinning) {
  DeviceId id{0, DeviceCores::fusion(0, 1)};
  EXPECT_EQ(io_thread_name(id, 0), "npu:0:0-1-io-thread-0");
  EXPECT_EQ(io_thread_name(id, 1), "npu:0:0-1-io-thread-1");
  RuntimeConfig c;
  EXPECT_EQ(io_thread_cpu(c, 0).value(), std::nullopt);
  c.io_thread_pinning_policy = CpuPinningPolicy::round_robin(4, 6);
  std::vector<std::uint64_t> cpus;
  for (std::size_t i = 0; i < 4; ++i) cpus.push_back(*io_thread_cpu(c, i).value());
  EXPECT_EQ(cpus, (std::vector<std::uint64_t>{4, 5, 4, 5}));
  c.io_thread_pinning_policy = CpuPinningPolicy::fixed(3);
  EXPECT_EQ(*io_thread_cpu(c, 7).value(), 3u);
  c.io_thread_pinning_policy = CpuPinningPolicy::round_robin(2, 2);
  EXPECT_EQ(io_thread_cpu(c, 0).error(), "invalid Runtime Config");
}

struct Channel {
  EventSender tx;
  channel::Receiver<NpuEvent> rx;
  Channel() { std::tie(tx, rx) = channel::unbounded<NpuEvent>(); }
  std::vector<std::vector<std::uint32_t>> drain() {
    std::vector<std::vector<std::uint32_t>> out;
    while (auto e = rx.try_recv())
      out.emplace_back(e->indices.values().begin(), e->indices.values().end());
    return out;
  }
};

WaitRequest wait_for(std::uint64_t run, std::uint64_t addr, std::uint32_t index,
                     const EventSender& tx) {
  return WaitRequest{run, addr, index, std::nullopt, true, tx};
}

TEST(CommitServer, BatchesPerRunAndFlushesInRunOrder) {
  std::vector<std::uint64_t> read_runs;
  CommitServer server([&](std::vector<IoReadRequest>, EventSender, std::vector<EventSender>) {
    read_runs.push_back(0);
  });
  Channel a, b;
  std::vector<WaitRequest> reqs;
  for (std::uint32_t i = 0; i < 9; ++i) reqs.push_back(wait_for(2, 100 + i, i, a.tx));
  reqs.push_back(wait_for(1, 500, 50, b.tx));
  server.add_requests(std::move(reqs));
  std::vector<CommitInfo> commits;
  for (std::uint64_t i = 0; i < 9; ++i) commits.push_back({100 + i, 1});
  commits.push_back({500, 1});
  commits.push_back({999, 1});  // nobody waits yet: cached
  server.on_commits(commits);
  EXPECT_EQ(a.drain(), (std::vector<std::vector<std::uint32_t>>{{0, 1, 2, 3, 4, 5, 6, 7}}));
  server.flush();
  EXPECT_EQ(a.drain(), (std::vector<std::vector<std::uint32_t>>{{8}}));
  EXPECT_EQ(b.drain(), (std::vector<std::vector<std::uint32_t>>{{50}}));
  EXPECT_EQ(server.cached(), 1u);
  EXPECT_EQ(
      server.stats(),
      "CommitServer Stats { waiting_list:0, commit_cache: 1, io_requests: 0, commit_events: 0 }");
  // The cached commit answers its request at once.
  std::vector<WaitRequest> late;
  late.push_back(wait_for(3, 999, 77, b.tx));
  server.add_requests(std::move(late));
  server.flush();
  EXPECT_EQ(b.drain(), (std::vector<std::vector<std::uint32_t>>{{77}}));
}

TEST(CommitServer, AReplacedRequestIsAnsweredWithAFailure) {
  CommitServer server([](std::vector<IoReadRequest>, EventSender, std::vector<EventSender>) {});
  Channel first, second;
  std::vector<WaitRequest> r1;
  r1.push_back(wait_for(1, 64, 1, first.tx));
  server.add_requests(std::move(r1));
  std::vector<WaitRequest> r2;
  r2.push_back(wait_for(2, 64, 2, second.tx));
  server.add_requests(std::move(r2));
  auto failed = first.rx.try_recv();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, NpuEvent::Kind::Failed);
  std::vector<CommitInfo> c{{64, 8}};
  server.on_commits(c);
  server.flush();
  EXPECT_EQ(second.drain(), (std::vector<std::vector<std::uint32_t>>{{2}}));
  EXPECT_TRUE(first.drain().empty());
}

// A task that did not start takes its waits back: those answering to its
// sender go unanswered (their commits, should any come, are kept), the
// others stay.
TEST(CommitServer, WithdrawnWaitsGoUnansweredAndTheOthersStay) {
  CommitServer server([](std::vector<IoReadRequest>, EventSender, std::vector<EventSender>) {});
  Channel failed_start, other;
  std::vector<WaitRequest> r;
  r.push_back(wait_for(1, 64, 1, failed_start.tx));
  r.push_back(wait_for(1, 128, 2, failed_start.tx));
  r.push_back(wait_for(2, 192, 3, other.tx));
  server.add_requests(std::move(r));
  server.withdraw(failed_start.tx);
  EXPECT_EQ(server.waiting(), 1u);
  std::vector<CommitInfo> c{{64, 8}, {128, 8}, {192, 8}};
  server.on_commits(c);
  server.flush();
  EXPECT_EQ(server.cached(), 2u);
  EXPECT_TRUE(failed_start.drain().empty());
  EXPECT_EQ(other.drain(), (std::vector<std::vector<std::uint32_t>>{{3}}));
}

// Rounds of two runs each, as on a device whose threads take turns: each
// run's copied-back read and its event go out through that run's own
// sender, the reads in ascending run id, whether the requests or the
// commits came first, and nothing of an earlier round is left behind.
TEST(CommitServer, EachRunIsAnsweredAloneRoundAfterRound) {
  struct Read {
    std::vector<std::uint32_t> tensors;
    EventSender events;
    std::size_t kept = 0;
  };
  std::vector<Read> reads;
  CommitServer server(
      [&](std::vector<IoReadRequest> r, EventSender events, std::vector<EventSender> keep) {
        Read read{{}, std::move(events), keep.size()};
        for (const auto& one : r) read.tensors.push_back(one.tensor_idx);
        reads.push_back(std::move(read));
      });
  std::vector<std::uint8_t> host(8);
  const bool commits_first[] = {false, true, true, false, false, true};
  for (std::uint64_t round = 0; round < std::size(commits_first); ++round) {
    SCOPED_TRACE(round);
    // The later run's commits come first; its id is the higher one.
    const std::uint64_t runs[] = {100 + round, round};
    Channel ch[2];
    std::vector<WaitRequest> reqs;
    std::vector<CommitInfo> commits;
    for (std::size_t k = 0; k < 2; ++k) {
      const std::uint64_t addr = 1000 * round + 100 * k;
      const auto tensor = static_cast<std::uint32_t>(10 * round + 2 * k);
      reqs.push_back(
          WaitRequest{runs[k], addr, tensor, WaitRequest::HostCopy{host, 8}, true, ch[k].tx});
      reqs.push_back(wait_for(runs[k], addr + 8, tensor + 1, ch[k].tx));
      commits.push_back({addr, 8});
      commits.push_back({addr + 8, 8});
    }
    reads.clear();
    if (commits_first[round]) server.on_commits(commits);
    server.add_requests(std::move(reqs));
    if (!commits_first[round]) server.on_commits(commits);
    server.flush();
    ASSERT_EQ(reads.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      const Read& read = reads[1 - k];  // ascending run id: the second run's first
      const auto tensor = static_cast<std::uint32_t>(10 * round + 2 * k);
      EXPECT_EQ(read.tensors, std::vector<std::uint32_t>{tensor});
      EXPECT_TRUE(read.events.same_sink(ch[k].tx));
      EXPECT_EQ(read.kept, 0u);
      EXPECT_EQ(ch[k].drain(), (std::vector<std::vector<std::uint32_t>>{{tensor + 1}}));
    }
    EXPECT_EQ(server.waiting(), 0u);
    EXPECT_EQ(server.cached(), 0u);
  }
}

// A sink that notes what reaches it and when it ends.
class NotingSink final : public EventSink {
 public:
  NotingSink(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  ~NotingSink() override { log_.push_back(name_ + " ends"); }
  bool deliver(NpuEvent e) override {
    log_.push_back(fmt::format("{} gets {}", name_, npu_utils::debug(e.indices)));
    return true;
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

// Requests of one run batched into one event (or one read request): the
// other requests' senders end only after the batch has gone out through the
// first's, so a sink's end always follows its answers.
TEST(CommitServer, BatchedRequestsKeepTheirSendersUntilTheBatchIsSent) {
  std::vector<std::string> log;
  std::vector<std::vector<IoReadRequest>> reads;
  {
    CommitServer server(
        [&](std::vector<IoReadRequest> r, EventSender events, std::vector<EventSender> keep) {
          reads.push_back(std::move(r));
          EXPECT_EQ(keep.size(), 1u);
          (void)events.send(NpuEvent::ready(TensorPlacement::HostDram, {}));
        });
    std::vector<std::uint8_t> host(8);
    std::vector<WaitRequest> reqs;
    reqs.push_back(wait_for(4, 10, 1, EventSender(std::make_shared<NotingSink>("a", log))));
    reqs.push_back(wait_for(4, 20, 2, EventSender(std::make_shared<NotingSink>("b", log))));
    reqs.push_back(WaitRequest{4, 30, 3, WaitRequest::HostCopy{host, 8}, true,
                               EventSender(std::make_shared<NotingSink>("c", log))});
    reqs.push_back(WaitRequest{4, 40, 4, WaitRequest::HostCopy{host, 8}, true,
                               EventSender(std::make_shared<NotingSink>("d", log))});
    server.add_requests(std::move(reqs));
    std::vector<CommitInfo> c{{10, 1}, {20, 1}, {30, 1}, {40, 1}};
    server.on_commits(c);
    EXPECT_TRUE(log.empty());
    server.flush();
  }
  auto at = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), line) - log.begin();
  };
  ASSERT_EQ(log.size(), 6u);
  EXPECT_LT(at("c gets IoBatchArray([])"), at("c ends"));
  EXPECT_LT(at("c gets IoBatchArray([])"), at("d ends"));
  EXPECT_LT(at("a gets IoBatchArray([1, 2])"), at("a ends"));
  EXPECT_LT(at("a gets IoBatchArray([1, 2])"), at("b ends"));
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].size(), 2u);
}

}  // namespace
}  // namespace oskavel_rt_core::npu
