#include "tests/support/allocation_probe.h"

#include <cstdlib>
#include <new>

namespace tarnbell::testing {

namespace {

// Plain pointer, no constructor: reading it inside operator new needs no initialisation.
thread_local std::size_t* tLargest = nullptr;

void* allocate(std::size_t size) {
    if (tLargest != nullptr && size > *tLargest) {
        *tLargest = size;
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

AllocationProbe::AllocationProbe() : outer_(tLargest) {
    tLargest = &largest_;
}

AllocationProbe::~AllocationProbe() {
    tLargest = outer_;
}

}  // namespace tarnbell::testing

// Every form that the sanitizers' runtime would otherwise pair differently is replaced, so
// memory from one always goes back through the other.
void* operator new(std::size_t size) {
    if (void* p = tarnbell::testing::allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return tarnbell::testing::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return tarnbell::testing::allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
