// Memory for the header fields of the request a connection is reading: one block the connection
// keeps from one request to the next, handed out in order and taken back whole when the next
// request begins, so parsing a header allocates nothing once the connection is warm.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace zephra::http {

class FieldArena {
  public:
    FieldArena() = default;
    FieldArena(const FieldArena&) = delete;
    FieldArena& operator=(const FieldArena&) = delete;
    ~FieldArena() { releaseOverflow(); }

    void* allocate(std::size_t bytes, std::size_t align);
    // Takes everything back: the caller guarantees nothing handed out is still in use. A block
    // that overflowed last time is replaced by one large enough, up to kMaxBlock.
    void reset();

    std::size_t blockSize() const { return size_; }

    static constexpr std::size_t kFirstBlock = 1024;
    static constexpr std::size_t kMaxBlock = 16 * 1024;

  private:
    void releaseOverflow();

    std::unique_ptr<std::byte[]> block_;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
    // Bytes wanted beyond the block since the last reset, and where they came from.
    std::size_t overflowBytes_ = 0;
    std::vector<void*> overflow_;
};

// A standard allocator over a FieldArena; without one (default-constructed, or a copy of the
// fields a handler makes) it takes memory from the heap as std::allocator does.
template <class T>
class FieldAllocator {
  public:
    using value_type = T;
    // A copy of the fields must not point into an arena that is reset with the next request.
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    FieldAllocator() = default;
    explicit FieldAllocator(FieldArena* arena) : arena_(arena) {}
    template <class U>
    FieldAllocator(const FieldAllocator<U>& other) : arena_(other.arena()) {}

    T* allocate(std::size_t n) {
        if (arena_) return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) {
        if (!arena_) std::allocator<T>().deallocate(p, n);
        // Arena memory comes back whole with the arena's reset.
    }
    FieldAllocator select_on_container_copy_construction() const { return FieldAllocator(); }

    FieldArena* arena() const { return arena_; }

    template <class U>
    bool operator==(const FieldAllocator<U>& other) const {
        return arena_ == other.arena();
    }

  private:
    FieldArena* arena_ = nullptr;
};

// The header fields of a request as handlers see them.
using RequestFields = boost::beast::http::basic_fields<FieldAllocator<char>>;

}  // namespace zephra::http
