#pragma once

// Which mutex guards a member and which functions need it held, in clang's
// thread-safety attributes: `clang++ -Wthread-safety` (scripts/check-locks)
// checks every read and write of an annotated member against the locks held
// where it happens. Under g++ the macros are empty.

#if defined(__clang__)
#define NPU_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NPU_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (a mutex), and a type that holds one for a scope.
#define CAPABILITY(name) NPU_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY NPU_THREAD_ANNOTATION(scoped_lockable)

// A member read or written only with the mutex held; a pointer whose target is.
#define GUARDED_BY(mutex) NPU_THREAD_ANNOTATION(guarded_by(mutex))
#define PT_GUARDED_BY(mutex) NPU_THREAD_ANNOTATION(pt_guarded_by(mutex))

// A function called with the mutexes held (shared: at least for reading), or
// not held (it takes them itself).
#define REQUIRES(...) NPU_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) NPU_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) NPU_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes or gives back a mutex (a lock type's own functions).
#define ACQUIRE(...) NPU_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) NPU_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) NPU_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) NPU_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) NPU_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// A function whose locking the analysis cannot follow (said why where used).
#define NO_THREAD_SAFETY_ANALYSIS NPU_THREAD_ANNOTATION(no_thread_safety_analysis)
