// The client's allocator as one value, and a move-only owner for one of its blocks,
// so that every early return of a parser releases what it had allocated.
#pragma once

#include <cstdint>
#include <utility>

#include "mediacallbacks.h"

namespace media {

struct ClientHeap {
    AllocProc allocProc = nullptr;
    FreeProc freeProc = nullptr;
    void *allocRefcon = nullptr;

    int allocate(bool zeroFill, uint32_t size, void **block) const {
        *block = nullptr;
        int err = allocProc(allocRefcon, zeroFill ? 1 : 0, size, block);
        if (err != 0) *block = nullptr;
        return err;
    }
    void release(void *block) const {
        if (block) freeProc(allocRefcon, block);
    }
    // Releases every record of a list linked through `next`, leaving the head empty.
    template <typename Record>
    void releaseList(Record *&head) const {
        while (Record *record = head) {
            head = record->next;
            release(record);
        }
    }
};

template <typename T = uint8_t>
class ClientBlock {
public:
    ClientBlock() = default;
    explicit ClientBlock(const ClientHeap &heap) : heap_(heap) {}
    ClientBlock(const ClientHeap &heap, T *adopted) : heap_(heap), ptr_(adopted) {}
    ClientBlock(const ClientBlock &) = delete;
    ClientBlock &operator=(const ClientBlock &) = delete;
    ClientBlock(ClientBlock &&other) noexcept : heap_(other.heap_), ptr_(std::exchange(other.ptr_, nullptr)) {}
    ClientBlock &operator=(ClientBlock &&other) noexcept {
        if (this != &other) {
            reset();
            heap_ = other.heap_;
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ~ClientBlock() { reset(); }

    // Allocates `size` bytes (not a count of T); returns the allocator's result.
    int allocate(bool zeroFill, uint32_t size) {
        reset();
        void *block = nullptr;
        int err = heap_.allocate(zeroFill, size, &block);
        ptr_ = static_cast<T *>(block);
        return err;
    }
    T *get() const { return ptr_; }
    T *operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T *release() { return std::exchange(ptr_, nullptr); }
    void reset() { heap_.release(std::exchange(ptr_, nullptr)); }

private:
    ClientHeap heap_{};
    T *ptr_ = nullptr;
};

} // namespace media
