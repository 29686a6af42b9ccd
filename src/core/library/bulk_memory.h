#pragma once

// Memory for what a snapshot read brings in at once: the index tables, read as they are, and
// the records, hundreds of thousands of small objects that live and die together.
//
// Taking such amounts from the general heap a page at a time costs a fault (and, on a loading
// thread's heap, a protection change) per 4 KiB page, which at a million tracks is most of the
// time a start takes. These blocks come from the system in large pieces backed by large pages
// where it has them, so the same memory costs a few hundred faults.

#include <cstddef>
#include <memory>

namespace tavrin {

// One block of memory from the system, zero when made, released when the last holder lets go.
class BulkBuffer {
public:
    // Null when the system has no memory to give.
    static std::shared_ptr<BulkBuffer> make(std::size_t size);
    ~BulkBuffer();
    BulkBuffer(const BulkBuffer&) = delete;
    BulkBuffer& operator=(const BulkBuffer&) = delete;

    char* data() { return static_cast<char*>(_data); }
    const char* data() const { return static_cast<const char*>(_data); }
    std::size_t size() const { return _size; }

private:
    BulkBuffer(void* data, std::size_t size, std::size_t mapped)
        : _data(data), _size(size), _mapped(mapped) {}

    void* _data;
    std::size_t _size;
    std::size_t _mapped; // 0: from the heap
};

// Objects handed out from large blocks one after the other, each behind a shared_ptr. Objects
// are destroyed as usual; a block goes back to the system once every object made in it is gone
// (and the arena has moved past it), so a record kept after its library was replaced keeps its
// block, not the whole library's memory. Objects are made on one thread at a time, while the
// arena lives; they may be released on any thread, before or after it is gone.
class RecordArena {
public:
    template <class T> struct Allocator {
        using value_type = T;
        RecordArena* arena; // used to allocate only, while the arena lives

        explicit Allocator(RecordArena* a) : arena(a) {}
        template <class U> Allocator(const Allocator<U>& other) : arena(other.arena) {}
        T* allocate(std::size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T))); }
        void deallocate(T* p, std::size_t) noexcept { RecordArena::release(p); }
        template <class U> bool operator==(const Allocator<U>& other) const { return arena == other.arena; }
    };

    RecordArena() = default;
    ~RecordArena();
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;

    template <class T, class... Args> std::shared_ptr<T> make_shared(Args&&... args) {
        return std::allocate_shared<T>(Allocator<T>(this), std::forward<Args>(args)...);
    }

    // `bytes` aligned to `align` (at most 64); throws std::bad_alloc when the system has none.
    void* allocate(std::size_t bytes, std::size_t align);
    // Gives back one allocation, by its address.
    static void release(void* p) noexcept;

    struct Block; // the header at the start of each block

private:
    Block* _block = nullptr; // the block being filled; the arena holds one count on it
    char* _at = nullptr;
    char* _end = nullptr;
};

} // namespace tavrin
