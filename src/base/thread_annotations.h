#pragma once
// Clang's thread-safety analysis: fields name the mutex that guards them and
// functions the mutex they need, and the clang build (-Wthread-safety, as
// errors) checks every access. Other compilers see nothing.

#if defined(__clang__)
#define KELVRA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KELVRA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KELVRA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KELVRA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KELVRA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KELVRA_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) KELVRA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) KELVRA_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) KELVRA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KELVRA_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) KELVRA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KELVRA_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) KELVRA_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KELVRA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KELVRA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) KELVRA_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KELVRA_THREAD_ANNOTATION(no_thread_safety_analysis)
