// Shared storage blocks, their atomic holder count and copy-on-write.
#include "npu-ir-common/src/buffer/buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "npu-ir-common/src/buffer/block_pool.h"
#include "npu-ir-common/src/buffer/exact_arena.h"
#include "npu-ir-common/src/buffer/exact_copy.h"
#include "npu-utils/src/mutex.h"
#include "npu-utils/src/numbers/i4.h"

namespace npu_ir_common {

namespace {

// Frees storage allocated with std::aligned_alloc.
class AlignedAllocation final : public StorageOwner {
 public:
  explicit AlignedAllocation(void* p) : p_(p) {}
  ~AlignedAllocation() override { std::free(p_); }

 private:
  void* p_;
};

// Hands a large block back to the pool for the next buffer of its size.
class PooledAllocation final : public StorageOwner {
 public:
  PooledAllocation(void* p, std::uint64_t len) : p_(p), len_(len) {}
  ~PooledAllocation() override { give_pooled_block(p_, len_); }

 private:
  void* p_;
  std::uint64_t len_;
};

struct Allocated {
  RawBuffer raw;
  // The bytes are known to be zero (a fresh mapping).
  bool zeroed = false;
};

// New 4096-aligned storage of `len` bytes.
npu_utils::Result<Allocated> allocate(std::uint64_t len) {
  if (len > kMaxBufferSize) {
    return npu_utils::fail("cannot allocate a buffer of {} bytes", len);
  }
  if (len == 0) return Allocated{};
  if (len >= kMappedBlockMin) {
    const PooledBlock block = take_pooled_block(len);
    if (block.data == nullptr) return npu_utils::fail("cannot allocate a buffer of {} bytes", len);
    auto* data = static_cast<std::byte*>(block.data);
    return Allocated{RawBuffer(data, len, std::make_unique<PooledAllocation>(block.data, len)),
                     block.zeroed};
  }
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::uint64_t rounded = (len + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  void* p = std::aligned_alloc(kBufferAlignment, rounded);
  if (p == nullptr) return npu_utils::fail("cannot allocate a buffer of {} bytes", len);
  return Allocated{
      RawBuffer(static_cast<std::byte*>(p), len, std::make_unique<AlignedAllocation>(p)), false};
}

}  // namespace

// One shared storage record with the number of buffers holding it.
// The chunk of an ExactCopyArena: the count of the copies in it still held,
// plus a bias while the arena still carves from it (see retire), so that
// copies released meanwhile never bring it to zero.
struct alignas(16) ExactChunk {
  explicit ExactChunk(std::uint64_t count) : live(count) {}
  // Drops `n` of the count; the last drop frees the chunk.
  void drop(std::uint64_t n) noexcept {
    // As for a block's holders: every holder's accesses happen before the free.
    if (live.fetch_sub(n, std::memory_order_acq_rel) == n) ::operator delete(this);
  }
  std::atomic<std::uint64_t> live;
};
static_assert(std::is_trivially_destructible_v<ExactChunk>);

// What a constant's storage keeps besides its bytes.
struct Buffer::Constant {
  npu_utils::Mutex mutex;
  std::vector<std::pair<std::vector<std::int64_t>, std::shared_ptr<const void>>> derived
      GUARDED_BY(mutex);

  std::shared_ptr<const void> kept(std::span<const std::int64_t> key) const REQUIRES(mutex) {
    for (const auto& [k, value] : derived)
      if (std::ranges::equal(k, key)) return value;
    return nullptr;
  }
};

struct alignas(16) Buffer::Block {
  explicit Block(RawBuffer r, ExactChunk* in = nullptr, std::uint32_t before = 0)
      : raw(std::move(r)), chunk(in), lead(before) {}
  std::atomic<std::uint64_t> holders{1};
  RawBuffer raw;
  // The arena chunk the block and its bytes were carved from; null when the
  // block is an allocation of its own.
  ExactChunk* chunk;
  // Bytes of its allocation before the block (large exact storage, placed
  // for its copy).
  std::uint32_t lead;
  // Set once, never cleared (see mark_constant): read by every holder.
  std::atomic<bool> constant{false};
  // Set once with `constant` (see mark_packed).
  std::atomic<bool> packed{false};
  // What is derived from a constant's bytes: made on the first derived().
  std::atomic<Constant*> derived{nullptr};
};

void Buffer::end_block(Block* block) noexcept {
  ExactChunk* chunk = block->chunk;
  // Freed unsized: an exact-size block's bytes follow it in its allocation.
  void* place = reinterpret_cast<std::byte*>(block) - block->lead;
  delete block->derived.load(std::memory_order_acquire);
  block->~Block();
  if (chunk != nullptr) {
    chunk->drop(1);
  } else {
    ::operator delete(place);
  }
}

std::byte* RawBuffer::empty_address() {
  alignas(64) static std::byte empty_storage[1];
  return empty_storage;
}

RawBuffer RawBuffer::empty() {
  return RawBuffer();
}

npu_utils::Result<RawBuffer> RawBuffer::alloc_for_overwrite(std::uint64_t len) {
  return TRY(allocate(len)).raw;
}

npu_utils::Result<RawBuffer> RawBuffer::alloc_zeroed(std::uint64_t len) {
  Allocated a = TRY(allocate(len));
  // Zero-filled: these bytes may reach an output or a device before they
  // are written. The rounding slack past `len` is never in use.
  if (len != 0 && !a.zeroed) std::memset(a.raw.data(), 0, len);
  return std::move(a.raw);
}

npu_utils::Result<RawBuffer> RawBuffer::copy_from(std::span<const std::byte> bytes) {
  // Every byte in use is written; the rounding slack never is.
  RawBuffer raw = TRY(alloc_for_overwrite(bytes.size()));
  if (!bytes.empty()) std::memcpy(raw.data(), bytes.data(), bytes.size());
  return raw;
}

Buffer::Buffer(const Buffer& other) noexcept : len_(other.len_), block_(other.block_) {
  // A new holder needs no ordering: it only reads what the source already sees.
  if (block_ != nullptr) block_->holders.fetch_add(1, std::memory_order_relaxed);
}

Buffer::Buffer(Buffer&& other) noexcept
    : len_(std::exchange(other.len_, 0)), block_(std::exchange(other.block_, nullptr)) {}

Buffer& Buffer::operator=(const Buffer& other) noexcept {
  if (this != &other) {
    Buffer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    release();
    len_ = std::exchange(other.len_, 0);
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

Buffer::~Buffer() {
  release();
}

void Buffer::release() noexcept {
  if (block_ == nullptr) return;
  // Release: our reads and writes of the bytes happen before whoever sees
  // the count drop. Acquire: the last holder sees every other holder's
  // accesses before it frees the storage. (acq_rel rather than a separate
  // fence, which the thread sanitizer does not model.)
  if (block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) end_block(block_);
  block_ = nullptr;
  len_ = 0;
}

npu_utils::Result<Buffer> Buffer::alloc(std::uint64_t size) {
  RawBuffer raw = TRY(RawBuffer::alloc_zeroed(size));
  return from_raw(std::move(raw), size);
}

npu_utils::Result<Buffer> Buffer::alloc_for_overwrite(std::uint64_t size) {
  RawBuffer raw = TRY(RawBuffer::alloc_for_overwrite(size));
  return from_raw(std::move(raw), size);
}

Buffer Buffer::from_raw(RawBuffer raw, std::uint64_t len) {
  NPU_ASSERT(len <= raw.len());
  if (raw.len() == 0 && !raw.has_owner()) return Buffer();
  return Buffer(len, new Block(std::move(raw)));
}

Buffer Buffer::copy_bytes(std::span<const std::byte> bytes) {
  auto raw = RawBuffer::copy_from(bytes);
  if (!raw) npu_utils::invariant_failed(raw.error().to_string());
  return from_raw(std::move(*raw), bytes.size());
}

namespace {
constexpr std::size_t kLine = 64;
// How far a record goes past its first possible place, where its bytes
// would start at `bytes` (16-byte aligned), for them to start at `place`
// (rounded down to 16) within a line: 0 to 48.
std::size_t lead_for(const std::byte* bytes, std::size_t place) {
  return (place / 16 * 16 + kLine - reinterpret_cast<std::uintptr_t>(bytes) % kLine) % kLine;
}
}  // namespace

Buffer Buffer::exact_for_overwrite(std::size_t size, std::size_t place) {
  if (size == 0) return Buffer();
  // The bytes start 16-byte aligned behind the record, as operator new
  // aligns the allocation; large ones where asked, the record placed up to
  // 48 bytes into a larger allocation.
  static_assert(sizeof(Block) % 16 == 0);
  if (size < kExactPlacedMin) {
    void* at = ::operator new(sizeof(Block) + size);
    auto* bytes = static_cast<std::byte*>(at) + sizeof(Block);
    return Buffer(size, new (at) Block(RawBuffer(bytes, size, nullptr)));
  }
  auto* at = static_cast<std::byte*>(::operator new(sizeof(Block) + kLine - 16 + size));
  const std::size_t lead = lead_for(at + sizeof(Block), place % kLine);
  std::byte* bytes = at + lead + sizeof(Block);
  return Buffer(size, new (at + lead) Block(RawBuffer(bytes, size, nullptr), nullptr,
                                            static_cast<std::uint32_t>(lead)));
}

namespace {
constexpr std::size_t round_up_16(std::size_t n) {
  return (n + 15) / 16 * 16;
}
// Far above any count of copies in one chunk.
constexpr std::uint64_t kCarvingBias = std::uint64_t{1} << 62;
}  // namespace

Buffer ExactCopyArena::copy(std::span<const std::byte> bytes) {
  if (bytes.empty()) return Buffer();
  if (bytes.size() > kLargestCarvedBytes) return copy_exact(bytes);
  // Each copy's record starts 16-byte aligned, as an allocation of its own
  // would; a large copy's bytes are placed as copy_exact places them, the
  // record up to 48 bytes further on.
  const bool placed = bytes.size() >= kExactPlacedMin;
  const std::size_t place = reinterpret_cast<std::uintptr_t>(bytes.data()) % kLine;
  const std::size_t room = sizeof(Buffer::Block) + round_up_16(bytes.size());
  // (No chunk yet: no room, and nothing to place in.)
  std::size_t lead =
      placed && next_ != nullptr ? lead_for(next_ + sizeof(Buffer::Block), place) : 0;
  if (static_cast<std::size_t>(end_ - next_) < lead + room) {
    start_chunk(room + (placed ? kLine - 16 : 0));
    lead = placed ? lead_for(next_ + sizeof(Buffer::Block), place) : 0;
  }
  std::byte* at = next_ + lead;
  next_ = at + room;
  ++carved_;
  std::byte* data = at + sizeof(Buffer::Block);
  std::memcpy(data, bytes.data(), bytes.size());
  return Buffer(bytes.size(),
                new (at) Buffer::Block(RawBuffer(data, bytes.size(), nullptr), chunk_));
}

namespace {
// Just before the bytes of carved storage: where it came from and whether
// a buffer adopted it.
struct alignas(16) CarvedHeader {
  // Null for storage of its own allocation.
  ExactChunk* chunk;
  // Bytes of that allocation before the block room.
  std::uint32_t lead;
  // Set once by the adopting buffer, on the thread that holds the vector.
  std::uint32_t adopted;
};
static_assert(sizeof(CarvedHeader) == 16);

CarvedHeader* carved_header(void* data) {
  return reinterpret_cast<CarvedHeader*>(static_cast<std::byte*>(data) - sizeof(CarvedHeader));
}
}  // namespace

void* ExactCopyArena::carve(std::size_t bytes, std::size_t place) {
  // The block room, then the header, then the bytes: an adopting buffer's
  // block lies where a copy's would, as far in front of the bytes.
  constexpr std::size_t front = sizeof(Buffer::Block) + sizeof(CarvedHeader);
  const bool placed = bytes >= kExactPlacedMin;
  place %= kLine;
  if (bytes > kLargestCarvedBytes) {
    auto* at = static_cast<std::byte*>(::operator new(front + kLine - 16 + bytes));
    const std::size_t lead = lead_for(at + front, place);
    std::byte* data = at + lead + front;
    new (carved_header(data)) CarvedHeader{nullptr, static_cast<std::uint32_t>(lead), 0};
    return data;
  }
  const std::size_t room = front + round_up_16(bytes);
  std::size_t lead = placed && next_ != nullptr ? lead_for(next_ + front, place) : 0;
  if (static_cast<std::size_t>(end_ - next_) < lead + room) {
    start_chunk(room + (placed ? kLine - 16 : 0));
    lead = placed ? lead_for(next_ + front, place) : 0;
  }
  std::byte* at = next_ + lead;
  next_ = at + room;
  ++carved_;
  std::byte* data = at + front;
  new (carved_header(data)) CarvedHeader{chunk_, 0, 0};
  return data;
}

void ExactCopyArena::release_carved(void* data) noexcept {
  const CarvedHeader* header = carved_header(data);
  if (header->adopted != 0) return;
  if (header->chunk != nullptr) {
    header->chunk->drop(1);
  } else {
    ::operator delete(static_cast<std::byte*>(data) - sizeof(CarvedHeader) - sizeof(Buffer::Block) -
                      header->lead);
  }
}

Buffer Buffer::adopt_carved(std::byte* data, std::size_t len) {
  CarvedHeader* header = carved_header(data);
  header->adopted = 1;
  // The storage's hold on its chunk (or its allocation) passes to the block.
  void* at = data - sizeof(CarvedHeader) - sizeof(Block);
  return Buffer(len, new (at) Block(RawBuffer(data, len, nullptr), header->chunk, header->lead));
}

void ExactCopyArena::start_chunk(std::size_t room) {
  if (chunk_ != nullptr) retire();
  const std::size_t size = std::max(next_chunk_bytes_, sizeof(ExactChunk) + room);
  void* place = ::operator new(size);
  chunk_ = new (place) ExactChunk(kCarvingBias);
  next_ = static_cast<std::byte*>(place) + sizeof(ExactChunk);
  end_ = static_cast<std::byte*>(place) + size;
  carved_ = 0;
  next_chunk_bytes_ = std::min(next_chunk_bytes_ * 2, kLargestChunkBytes);
}

void ExactCopyArena::retire() noexcept {
  // What is left of the bias after the copies released so far, less the
  // copies still held: the count becomes those copies alone.
  chunk_->drop(kCarvingBias - carved_);
  chunk_ = nullptr;
  next_ = nullptr;
  end_ = nullptr;
}

std::uint64_t Buffer::storage_len() const {
  return block_ == nullptr ? 0 : block_->raw.len();
}

const std::byte* Buffer::data() const {
  return block_ == nullptr ? RawBuffer::empty().data() : block_->raw.data();
}

bool Buffer::is_unique() const {
  // Acquire pairs with the release decrement of holders that let go, so
  // their last reads are finished before we write.
  return block_ == nullptr || block_->holders.load(std::memory_order_acquire) == 1;
}

std::shared_ptr<const void> Buffer::derived(
    std::span<const std::int64_t> key,
    const std::function<std::shared_ptr<const void>()>& make) const {
  if (!is_constant()) return nullptr;
  Constant* c = block_->derived.load(std::memory_order_acquire);
  if (c == nullptr) {
    auto fresh = std::make_unique<Constant>();
    if (block_->derived.compare_exchange_strong(c, fresh.get(), std::memory_order_acq_rel))
      c = fresh.release();
  }
  {
    const npu_utils::MutexLock lock(c->mutex);
    if (auto value = c->kept(key)) return value;
  }
  std::shared_ptr<const void> made = make();
  if (!made) return made;
  const npu_utils::MutexLock lock(c->mutex);
  if (auto value = c->kept(key)) return value;
  c->derived.emplace_back(std::vector<std::int64_t>(key.begin(), key.end()), made);
  return made;
}

std::uint64_t Buffer::holder_count() const {
  return block_ == nullptr ? 1 : block_->holders.load(std::memory_order_acquire);
}

void Buffer::mark_constant() const {
  if (block_ != nullptr) block_->constant.store(true, std::memory_order_release);
}

bool Buffer::is_constant() const {
  return block_ != nullptr && block_->constant.load(std::memory_order_acquire);
}

void Buffer::mark_packed() const {
  if (block_ == nullptr) return;
  block_->packed.store(true, std::memory_order_release);
  block_->constant.store(true, std::memory_order_release);
}

bool Buffer::is_packed() const {
  return block_ != nullptr && block_->packed.load(std::memory_order_acquire);
}

void Buffer::make_mut() {
  if (is_unique() && !is_constant()) return;
  // Shared: copy the whole storage (not only the bytes in use).
  auto raw = RawBuffer::copy_from({block_->raw.data(), block_->raw.len()});
  if (!raw) npu_utils::invariant_failed(raw.error().to_string());
  const std::uint64_t len = len_;
  Block* fresh = new Block(std::move(*raw));
  release();
  block_ = fresh;
  len_ = len;
}

void Buffer::clear() {
  release();
}

std::byte* Buffer::mut_data() {
  return block_ == nullptr ? RawBuffer::empty().data() : block_->raw.data();
}

std::span<const std::byte> Buffer::as_slice() const {
  NPU_ASSERT(len_ <= storage_len());
  return {data(), static_cast<std::size_t>(len_)};
}

std::span<std::byte> Buffer::as_mut_slice() {
  NPU_ASSERT(len_ <= storage_len());
  make_mut();
  return {mut_data(), static_cast<std::size_t>(len_)};
}

void Buffer::check_typed(std::size_t width, std::size_t align) const {
  if (len_ % width != 0) {
    npu_utils::equality_failed(fmt::format("{}", len_ % width), "0");
  }
  if (storage_len() % width != 0) {
    npu_utils::equality_failed(fmt::format("{}", storage_len() % width), "0");
  }
  NPU_ASSERT(len_ <= storage_len());
  // Foreign memory may be placed anywhere; typed access needs the element
  // alignment.
  NPU_ENSURE(reinterpret_cast<std::uintptr_t>(data()) % align == 0,
             "buffer storage is not aligned for its element type");
}

Buffer Buffer::from_iter(std::span<const std::int8_t> values) {
  std::vector<std::uint8_t> bytes((values.size() + 1) / 2, 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto nibble = static_cast<std::uint8_t>(static_cast<std::uint8_t>(values[i]) & 0x0F);
    bytes[i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? nibble : nibble << 4);
  }
  return from_vec(std::move(bytes));
}

npu_utils::Result<Buffer> Buffer::from_iter(std::uint64_t count, std::int8_t value) {
  const auto nibble = static_cast<std::byte>(static_cast<std::uint8_t>(value) & 0x0F);
  Buffer out = TRY(alloc_for_overwrite(count / 2 + count % 2));
  const std::span<std::byte> bytes = out.as_mut_slice();
  std::fill(bytes.begin(), bytes.end(), nibble | nibble << 4);
  if (count % 2 == 1) bytes.back() = nibble;
  return out;
}

std::vector<std::int8_t> Buffer::unpack_int4() const {
  std::vector<std::int8_t> out;
  const auto bytes = as_slice();
  out.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    const auto byte = static_cast<std::uint8_t>(b);
    out.push_back(npu_utils::i4::from_low_nibble(byte).value());
    out.push_back(npu_utils::i4::from_high_nibble(byte).value());
  }
  return out;
}

std::string Buffer::debug_text() const {
  std::string out;
  const auto bytes = as_slice();
  for (std::size_t start = 0; start < bytes.size(); start += 20) {
    out += '[';
    const std::size_t end = std::min(bytes.size(), start + 20);
    for (std::size_t i = start; i < end; ++i) {
      if (i != start) out += ", ";
      out += fmt::format("{}", static_cast<unsigned>(bytes[i]));
    }
    out += "]\n";
  }
  return out;
}

void debug_fmt(npu_utils::Formatter& f, const Buffer& b) {
  f.write(b.debug_text());
}

}  // namespace npu_ir_common
