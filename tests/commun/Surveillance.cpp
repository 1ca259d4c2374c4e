/*
 * Replaces the program's malloc family, operator new and delete, and a set of lock, wait and sleep
 * calls with wrappers that count, then hand the call on to the C library. A count moves only while
 * a `Surveillance` has raised the calling thread's flag; otherwise a wrapper just tests the flag
 * and forwards. The allocation wrappers reach glibc through its `__libc_` entry points, the lock
 * wrappers through dlsym. In a sanitizer build no wrapper is compiled, and the class answers that
 * nothing can be counted.
 */
#include "Surveillance.h"

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

// A sanitizer brings its own allocator and interceptors, which must not be replaced.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LIRAO_SANS_INTERCEPTION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LIRAO_SANS_INTERCEPTION 1
#endif
#endif

// Named directly rather than looked up: dlsym may itself allocate, which would come back into the
// malloc wrapper before it knew where to forward.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void __libc_free (void*);
extern "C" void* __libc_memalign (size_t, size_t);

namespace
{
// One flag and one set of counts per thread, so what other threads do meanwhile stays out of the
// figures and no atomic is needed.
thread_local bool actif = false;
thread_local Comptes comptesFil;

// Touches thread-local integers only: a counter that allocated or locked would re-enter the
// wrapper calling it. Under a sanitizer nothing calls these three, hence `maybe_unused`.
[[maybe_unused]] inline void allocation() noexcept
{
    if (actif)
        ++comptesFil.allocations;
}
[[maybe_unused]] inline void liberation() noexcept
{
    if (actif)
        ++comptesFil.liberations;
}
[[maybe_unused]] inline void verrou() noexcept
{
    if (actif)
        ++comptesFil.verrous;
}

template<typename F>
F suivant (const char* nom)
{
    // RTLD_NEXT starts the search after the object holding this code, so it finds the library's
    // function and not the wrapper of the same name.
    return reinterpret_cast<F> (dlsym (RTLD_NEXT, nom));
}
} // namespace

// The counts belong to the thread, not to the object, and start again from zero here. Read an
// outer watch's figures before opening an inner one.
Surveillance::Surveillance() : precedent (actif)
{
    comptesFil = {};
    actif = true;
}

Surveillance::~Surveillance()
{
    // Restores the earlier state instead of clearing it, so the end of a nested watch leaves the
    // outer one counting.
    actif = precedent;
}

#if LIRAO_SANS_INTERCEPTION
// A sanitizer owns malloc and the pthread calls, so nothing can be counted: report impossible
// figures, so that a real-time test that does not step aside fails instead of passing on zeros.
bool Surveillance::possible() noexcept
{
    return false;
}

Comptes Surveillance::comptes() const
{
    return { -1, -1, -1 };
}
#else
bool Surveillance::possible() noexcept
{
    return true;
}

Comptes Surveillance::comptes() const
{
    // A copy, so a test can keep the figures after the watch has ended.
    return comptesFil;
}

// ---- allocation -----------------------------------------------------------
extern "C" void* malloc (size_t n)
{
    allocation();
    return __libc_malloc (n);
}
extern "C" void* calloc (size_t a, size_t b)
{
    allocation();
    return __libc_calloc (a, b);
}
extern "C" void* realloc (void* p, size_t n)
{
    // Counts as one allocation whether the block grows, shrinks or moves, and never as a release.
    allocation();
    return __libc_realloc (p, n);
}
extern "C" void free (void* p)
{
    // Freeing null does nothing, so it is not counted as a release.
    if (p != nullptr)
        liberation();
    __libc_free (p);
}
extern "C" int posix_memalign (void** p, size_t alignement, size_t n)
{
    allocation();
    *p = __libc_memalign (alignement, n);
    // The error is the return value here, not errno, as callers of posix_memalign expect.
    return *p != nullptr ? 0 : ENOMEM;
}
extern "C" void* aligned_alloc (size_t alignement, size_t n)
{
    allocation();
    return __libc_memalign (alignement, n);
}

void* operator new (size_t n)
{
    // malloc may answer null for zero bytes, which would look like a failure, so one byte is asked
    // for. The call lands in the wrapper above, which does the counting; adding a count here would
    // count each new twice.
    if (void* p = malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t n) { return operator new (n); }
void* operator new (size_t n, const std::nothrow_t&) noexcept { return malloc (n == 0 ? 1 : n); }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept { return malloc (n == 0 ? 1 : n); }
void* operator new (size_t n, std::align_val_t a)
{
    void* p = nullptr;
    // posix_memalign wants an alignment of at least a pointer's size: a request for 4 becomes 8 on
    // a 64-bit machine.
    if (posix_memalign (&p, std::max ((size_t) a, sizeof (void*)), n == 0 ? 1 : n) != 0)
        throw std::bad_alloc();
    return p;
}
void* operator new[] (size_t n, std::align_val_t a) { return operator new (n, a); }
// The forms of delete all end in free, because the forms of new all get their memory from the
// malloc family; the release is counted there, once.
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }
void operator delete (void* p, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { free (p); }

// ---- locks and waits ------------------------------------------------------
#define LIRAO_INTERCEPTER(retour, nom, signature, appel)             \
    extern "C" retour nom signature                                  \
    {                                                                \
        verrou();                                                    \
        /* no guarded static here: a guard may itself take a lock */ \
        static retour (*reel) signature = nullptr;                   \
        if (reel == nullptr)                                         \
            reel = suivant<retour (*) signature> (#nom);             \
        return reel appel;                                           \
    }

// The count goes up on each call, before the outcome is known, so a trylock that does not get the
// mutex counts too. The real function is looked up on a wrapper's first call and kept for the next
// ones.
LIRAO_INTERCEPTER (int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
LIRAO_INTERCEPTER (int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
LIRAO_INTERCEPTER (int, pthread_rwlock_rdlock, (pthread_rwlock_t * m), (m))
LIRAO_INTERCEPTER (int, pthread_rwlock_wrlock, (pthread_rwlock_t * m), (m))
LIRAO_INTERCEPTER (int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
LIRAO_INTERCEPTER (int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
LIRAO_INTERCEPTER (int, nanosleep, (const struct timespec* a, struct timespec* b), (a, b))
LIRAO_INTERCEPTER (int, usleep, (useconds_t u), (u))
LIRAO_INTERCEPTER (int, sched_yield, (void), ())
#endif
