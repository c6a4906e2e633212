// The global allocation functions of a test program that makes memory run
// out on purpose. Include this in exactly one file of the program, which
// defines gw_test::RefuseAllocation: true when the allocation of n bytes
// is to fail (std::bad_alloc). Every form of new goes through it and
// malloc, every form of delete to free, so that the sanitizers see one
// allocator whichever form the library picks (std::stable_sort takes the
// nothrow one for its buffer and gives it back to the plain delete).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace gw_test {
bool RefuseAllocation(std::size_t n);
}  // namespace gw_test

void* operator new(std::size_t n)
{
    if (!gw_test::RefuseAllocation(n))
        if (void* p = std::malloc(n ? n : 1))
            return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return ::operator new(n, tag); }
// Out of line: inlined, the compiler would take free() after new for a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
