/*
 * Hands out memory by moving an offset through one block and turns to the heap for what does not
 * fit; a reset frees the heap pieces and sizes the block by the last round's total.
 */
#include "http/field_arena.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace zephra::http {

namespace {

// Memory taken from the heap when the block is full; fields need no more than this.
constexpr std::size_t kOverflowAlign = alignof(std::max_align_t);

}  // namespace

void* FieldArena::allocate(std::size_t bytes, std::size_t align) {
    if (!block_) {
        size_ = kFirstBlock;
        block_.reset(new std::byte[size_]);
    }
    // Rounds up to a multiple of align, which must be a power of two: 13 with align 8 gives 16.
    const std::size_t start = (used_ + align - 1) & ~(align - 1);
    if (start + bytes <= size_) {
        used_ = start + bytes;
        return block_.get() + start;
    }
    if (align > kOverflowAlign) throw std::bad_alloc();
    overflowBytes_ += bytes + align;
    void* p = ::operator new(bytes, std::align_val_t(kOverflowAlign));
    overflow_.push_back(p);
    return p;
}

void FieldArena::reset() {
    // Read before releaseOverflow clears the count: 1000 used plus 600 overflowed makes 1600, so
    // the new block has 2048 bytes.
    const std::size_t wanted = used_ + overflowBytes_;
    releaseOverflow();
    used_ = 0;
    if (wanted > size_ && size_ < kMaxBlock) {
        size_ = std::min(kMaxBlock, std::bit_ceil(wanted));
        block_.reset(new std::byte[size_]);
    }
}

void FieldArena::releaseOverflow() {
    for (void* p : overflow_) ::operator delete(p, std::align_val_t(kOverflowAlign));
    overflow_.clear();
    overflowBytes_ = 0;
}

}  // namespace zephra::http
