/*
 * Counts, per thread, the heap allocations and lock acquisitions made while a ScopedRealtimeCheck
 * is alive. The scope object zeroes thread-local counters and raises an active flag. The
 * allocation functions (or the sanitizer malloc hooks) and the lock functions call noteAllocation
 * and noteLock, which count only while that flag is set. Lock counting is compiled out under
 * ThreadSanitizer.
 */
#include "RealtimeGuard.h"

#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // In sanitizer builds the runtime supplies malloc itself, so allocations are seen through its
 // hook instead of by redefining malloc.
 #define TESSARINE_SANITIZED 1
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*));
#else
 #define TESSARINE_SANITIZED 0
#endif

#if defined(__SANITIZE_THREAD__)
 #define TESSARINE_COUNT_LOCKS 0
#else
 #define TESSARINE_COUNT_LOCKS 1
#endif

namespace RealtimeGuard
{
namespace
{
thread_local bool active = false;
thread_local long allocations = 0;
thread_local long locks = 0;
} // namespace

bool countsLocks() { return TESSARINE_COUNT_LOCKS != 0; }

// The constructor keeps the outer flag so that a nested check restores it. The counters still
// restart at zero, so nested checks share one pair of counts.
ScopedRealtimeCheck::ScopedRealtimeCheck() : wasActive (active)
{
    allocations = 0;
    locks = 0;
    active = true;
}

ScopedRealtimeCheck::~ScopedRealtimeCheck()
{
    active = wasActive;
}

Counts ScopedRealtimeCheck::counts() const
{
    return { allocations, locks };
}

inline void noteAllocation()
{
    if (active)
        ++allocations;
}

inline void noteLock()
{
    if (active)
        ++locks;
}
} // namespace RealtimeGuard

//==============================================================================
// Allocation counting.
#if TESSARINE_SANITIZED
namespace
{
void onMalloc (const volatile void*, size_t) { RealtimeGuard::noteAllocation(); }
// Frees are not counted; only acquisitions matter.
void onFree (const volatile void*) {}

[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace
#else
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

// Each entry counts, then forwards to glibc's internal allocator, so the wrapper never calls back
// into itself.
void* malloc (size_t size)
{
    RealtimeGuard::noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    RealtimeGuard::noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* ptr, size_t size)
{
    RealtimeGuard::noteAllocation();
    return __libc_realloc (ptr, size);
}

void* memalign (size_t alignment, size_t size)
{
    RealtimeGuard::noteAllocation();
    return __libc_memalign (alignment, size);
}

// aligned_alloc and posix_memalign both go through __libc_memalign.
void* aligned_alloc (size_t alignment, size_t size)
{
    RealtimeGuard::noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    RealtimeGuard::noteAllocation();
    void* p = __libc_memalign (alignment, size);

    // On failure it returns the ENOMEM code and leaves *out untouched.
    if (p == nullptr)
        return 12; // ENOMEM

    *out = p;
    return 0;
}
}
#endif

//==============================================================================
// Lock counting: these definitions take the place of libc's for the whole process and forward
// to the next definition in the lookup order.
#if TESSARINE_COUNT_LOCKS
namespace
{
template <typename Fn>
Fn nextDefinition (const char* name)
{
    // RTLD_NEXT finds the next definition after this one in lookup order, normally libc's.
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* m)
{
    // The static caches the lookup after the first call. The count is taken before forwarding, so
    // a lock that blocks is counted too.
    static const auto next = nextDefinition<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    RealtimeGuard::noteLock();
    return next (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    static const auto next = nextDefinition<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    RealtimeGuard::noteLock();
    return next (m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    static const auto next = nextDefinition<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
    RealtimeGuard::noteLock();
    return next (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    static const auto next = nextDefinition<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
    RealtimeGuard::noteLock();
    return next (l);
}

int sem_wait (sem_t* s)
{
    static const auto next = nextDefinition<int (*) (sem_t*)> ("sem_wait");
    RealtimeGuard::noteLock();
    return next (s);
}
}
#endif
