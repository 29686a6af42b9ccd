#include "core/library/bulk_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tavrin {

namespace {

constexpr std::size_t LARGE_PAGE = std::size_t(2) << 20;
// Blocks of the record arena: one large page each, so a small library leaves little unused and
// a record kept longer than its library keeps little with it.
constexpr std::size_t ARENA_BLOCK = LARGE_PAGE;

} // namespace

std::shared_ptr<BulkBuffer> BulkBuffer::make(std::size_t size) {
    if (size > SIZE_MAX / 4) return nullptr;
#if defined(__linux__)
    // Small blocks gain nothing from a mapping of their own.
    if (size >= LARGE_PAGE / 2) {
        const std::size_t mapped = (size + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
        void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        // A hint: without large pages the block is used as it is.
        ::madvise(p, mapped, MADV_HUGEPAGE);
        return std::shared_ptr<BulkBuffer>(new BulkBuffer(p, size, mapped));
    }
#endif
    void* p = std::calloc(size ? size : 1, 1);
    if (!p) return nullptr;
    return std::shared_ptr<BulkBuffer>(new BulkBuffer(p, size, 0));
}

BulkBuffer::~BulkBuffer() {
#if defined(__linux__)
    if (_mapped) {
        ::munmap(_data, _mapped);
        return;
    }
#endif
    std::free(_data);
}

// A block of the record arena: aligned to its size, with this header at its start, so that an
// allocation finds its block from its own address.
struct RecordArena::Block {
    std::atomic<std::size_t> live{1}; // allocations not yet released, plus one while being filled
    std::size_t size = 0;
};

namespace {

RecordArena::Block* block_of(void* p) {
    return reinterpret_cast<RecordArena::Block*>(reinterpret_cast<std::uintptr_t>(p) & ~(ARENA_BLOCK - 1));
}

void* map_block(std::size_t size) {
#if defined(__linux__)
    // Twice the size, then the aligned part kept.
    const std::size_t span = size + ARENA_BLOCK;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + ARENA_BLOCK - 1) & ~(ARENA_BLOCK - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    if (const std::uintptr_t tail = start + span - (aligned + size))
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
#else
    return std::aligned_alloc(ARENA_BLOCK, size);
#endif
}

void unmap_block(RecordArena::Block* block) {
    const std::size_t size = block->size;
    block->~Block();
#if defined(__linux__)
    ::munmap(block, size);
#else
    (void)size;
    std::free(block);
#endif
}

} // namespace

RecordArena::~RecordArena() {
    if (_block) release(_block + 1);
}

void* RecordArena::allocate(std::size_t bytes, std::size_t align) {
    auto aligned = [align](char* p) {
        return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(p) + align - 1) & ~(align - 1));
    };
    char* p = _at ? aligned(_at) : nullptr;
    if (!p || p > _end || std::size_t(_end - p) < bytes) {
        // An object larger than a block gets one of its own, a whole number of blocks long; its
        // start still lies in the first block's span, where its header is.
        const std::size_t need = sizeof(Block) + 64 + bytes;
        const std::size_t size = (need + ARENA_BLOCK - 1) / ARENA_BLOCK * ARENA_BLOCK;
        void* memory = map_block(size);
        if (!memory) throw std::bad_alloc();
        auto* block = new (memory) Block;
        block->size = size;
        if (_block) release(_block + 1); // the old block goes once its objects are gone
        _block = block;
        _at = reinterpret_cast<char*>(block + 1);
        _end = reinterpret_cast<char*>(block) + size;
        p = aligned(_at);
    }
    _block->live.fetch_add(1, std::memory_order_relaxed);
    _at = p + bytes;
    return p;
}

void RecordArena::release(void* p) noexcept {
    Block* block = block_of(p);
    if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1) unmap_block(block);
}

} // namespace tavrin
