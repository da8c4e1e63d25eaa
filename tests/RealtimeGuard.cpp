// Replaces the C and C++ allocation functions, mutex locking and file opening for this test
// program, so that a test can tell whether a thread used any of them. Outside a
// ScopedRealtimeCheck everything is forwarded unchanged.

#include "RealtimeGuard.h"
#include "Sanitizers.h"

#if TAVIK_ADDRESS_SANITIZER || TAVIK_THREAD_SANITIZER
 // The sanitizers intercept these same functions themselves, so the replacements are left out of
 // such builds and the counters stay untouched.
 #define TAVIK_REALTIME_GUARD 0
#else
 #define TAVIK_REALTIME_GUARD 1
#endif

#if TAVIK_REALTIME_GUARD
 #include <cstdarg>
 #include <cstdio>
 #include <cstdlib>
 #include <dlfcn.h>
 #include <new>
 #include <pthread.h>
 #include <sys/types.h>
#endif

namespace tavik::test
{

namespace
{
    // One pair per thread, so a check counts only what its own thread does. Both start as constant
    // null, so the hooks can read them before any constructor has run.
    thread_local ScopedRealtimeCheck* activeCheck = nullptr;
    thread_local RealtimeViolations* activeCounts = nullptr;
} // namespace

// When this is false, counts of zero prove nothing, because no hook is compiled in.
bool realtimeGuardAvailable() noexcept   { return TAVIK_REALTIME_GUARD != 0; }

// Remembers the enclosing check, if there is one, and takes over the counting from it. While an
// inner check lives, the outer one counts nothing.
ScopedRealtimeCheck::ScopedRealtimeCheck() noexcept
    : previous (activeCheck)
{
    activeCheck = this;
    activeCounts = &counts;
}

// Hands counting back to the enclosing check, or stops it. Nested checks must therefore end in
// reverse order, on the thread that made them.
ScopedRealtimeCheck::~ScopedRealtimeCheck() noexcept
{
    activeCheck = previous;
    activeCounts = previous != nullptr ? &previous->counts : nullptr;
}

} // namespace tavik::test

#if TAVIK_REALTIME_GUARD

namespace
{
    using tavik::test::activeCounts;

    // These counters run inside the hooks, so they must not allocate, lock or open files
    // themselves, or they would re-enter them. The counts need no lock, since the pointer belongs
    // to the calling thread.
    inline void countAllocation() noexcept   { if (auto* c = activeCounts) ++c->allocations; }
    inline void countFree() noexcept         { if (auto* c = activeCounts) ++c->frees; }
    inline void countLock() noexcept         { if (auto* c = activeCounts) ++c->locks; }
    inline void countFileOpen() noexcept     { if (auto* c = activeCounts) ++c->fileOpens; }

    // RTLD_NEXT searches the libraries after this program and so finds the C library's function. A
    // plain lookup could find the wrapper itself and recurse without end.
    template <typename Fn>
    Fn nextSymbol (const char* name) noexcept
    {
        return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
    }
} // namespace

// C linkage gives the wrappers the C library's own symbol names, which is what makes calls resolve
// to them.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);

    // Bound at link time to glibc's own symbols, so locking needs no dlsym call. The version tag
    // is the x86-64 baseline, which ties this block to that platform.
    int tavik_real_pthread_mutex_lock (pthread_mutex_t*);
    int tavik_real_pthread_mutex_trylock (pthread_mutex_t*);
    __asm__ (".symver tavik_real_pthread_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
    __asm__ (".symver tavik_real_pthread_mutex_trylock, __pthread_mutex_trylock@GLIBC_2.2.5");

    void* malloc (size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    // Counts as one allocation whatever the sizes, and never as a free, even if the block moves.
    void* realloc (void* ptr, size_t size)
    {
        countAllocation();
        return __libc_realloc (ptr, size);
    }

    void free (void* ptr)
    {
        // Freeing null does nothing, so it is not counted.
        if (ptr != nullptr)
            countFree();

        __libc_free (ptr);
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        countLock();
        return tavik_real_pthread_mutex_lock (mutex);
    }

    int pthread_mutex_trylock (pthread_mutex_t* mutex)
    {
        // Counted before the attempt, so a trylock that fails counts as well.
        countLock();
        return tavik_real_pthread_mutex_trylock (mutex);
    }

    using OpenFn = int (*) (const char*, int, ...);
    using OpenAtFn = int (*) (int, const char*, int, ...);
    using FopenFn = FILE* (*) (const char*, const char*);

    int open (const char* path, int flags, ...)
    {
        // The real function is looked up on the first call and reused afterwards.
        static const auto real = nextSymbol<OpenFn> ("open");
        countFileOpen();
        va_list args;
        va_start (args, flags);
        const auto mode = va_arg (args, int);
        va_end (args);
        return real (path, flags, mode);
    }

    // The 64-bit variants are separate symbols, so each needs its own wrapper for its calls to be
    // counted.
    int open64 (const char* path, int flags, ...)
    {
        static const auto real = nextSymbol<OpenFn> ("open64");
        countFileOpen();
        va_list args;
        va_start (args, flags);
        const auto mode = va_arg (args, int);
        va_end (args);
        return real (path, flags, mode);
    }

    int openat (int dirFd, const char* path, int flags, ...)
    {
        static const auto real = nextSymbol<OpenAtFn> ("openat");
        countFileOpen();
        va_list args;
        va_start (args, flags);
        const auto mode = va_arg (args, int);
        va_end (args);
        return real (dirFd, path, flags, mode);
    }

    FILE* fopen (const char* path, const char* mode)
    {
        static const auto real = nextSymbol<FopenFn> ("fopen");
        countFileOpen();
        return real (path, mode);
    }

    FILE* fopen64 (const char* path, const char* mode)
    {
        static const auto real = nextSymbol<FopenFn> ("fopen64");
        countFileOpen();
        return real (path, mode);
    }
}

// Goes straight to __libc_malloc rather than the malloc above, so one new counts as one
// allocation, not two. A size of 0 becomes 1 because new must return a non-null pointer, while
// malloc may return null for 0.
void* operator new (size_t size)
{
    countAllocation();

    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

// Forwards without counting, since the single-object form already does.
void* operator new[] (size_t size)
{
    return operator new (size);
}

// Returns null on failure instead of throwing.
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new[] (size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new (size, tag);
}

// Pairs with the __libc_malloc in operator new, and bypasses the free above so that one delete
// counts once.
void operator delete (void* ptr) noexcept
{
    if (ptr != nullptr)
        countFree();

    __libc_free (ptr);
}

void operator delete[] (void* ptr) noexcept                  { operator delete (ptr); }
// The size is ignored, because __libc_free needs only the pointer.
void operator delete (void* ptr, size_t) noexcept            { operator delete (ptr); }
void operator delete[] (void* ptr, size_t) noexcept          { operator delete (ptr); }

#endif
