// runtime/platform/native_stack.cpp: a big stack for the evaluator, and its depth guard.
#include "runtime/platform/native_stack.h"

#include <algorithm>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include "runtime/error.h"
#include "runtime/platform/vmem.h"

namespace zyl::native_stack {

uintptr_t limit;
size_t margin = MARGIN;

namespace {

size_t size = SIZE; // of the stack being tried

struct job {
    int (*fn)(void*);
    void* arg;
    int result;
};

// Runs [j] on the current stack, setting the guard from about here: the stack grows down.
void run_job(job* j) {
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    limit = here - (size - margin);
    j->result = j->fn(j->arg);
}

sigset_t caller_mask; // the signals the caller took, which the job thread takes instead

void* start(void* p) {
    pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
    run_job(static_cast<job*>(p));
    return nullptr;
}

// On a thread of its own with a stack of [size]; false when no such thread can be had. The
// caller blocks every signal while it waits, so that a process signal (a resize, Ctrl+C)
// reaches the thread that runs the job and ends its wait for input.
bool run_on_thread(job& j) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size);
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &caller_mask);
    pthread_t t;
    bool made = pthread_create(&t, &attr, start, &j) == 0;
    pthread_attr_destroy(&attr);
    if (made) pthread_join(t, nullptr);
    pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
    return made;
}

#if !defined(__SANITIZE_ADDRESS__)
constexpr size_t GUARD = 4096; // one inaccessible page below the stack, as a thread's has

thread_local job* entering = nullptr; // makecontext passes no pointer argument

void enter() { run_job(entering); }

// On this thread, switched to a stack of [size] mapped here: no thread to create, schedule
// and join at every start. False when the stack cannot be mapped.
bool run_switched(job& j) {
    size_t bytes = size + GUARD;
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                      -1, 0);
    if (base == MAP_FAILED) return false;
    mprotect(base, GUARD, PROT_NONE);
    ucontext_t caller, runner;
    getcontext(&runner);
    runner.uc_stack.ss_sp = base;
    runner.uc_stack.ss_size = bytes;
    runner.uc_link = &caller; // where enter's return goes
    makecontext(&runner, enter, 0);
    entering = &j;
    swapcontext(&caller, &runner);
    munmap(base, bytes);
    return true;
}
#endif

} // namespace

int run(int (*fn)(void*), void* arg) {
    job j{fn, arg, 0};
    // Mapped stack pages count against ulimit -v even untouched: under a limit the stack
    // leaves most of it to the heap.
    size = SIZE;
    if (size_t cap = vmem::address_limit() / 8)
        while (size > cap) size /= 2; // below MIN_SIZE: the thread's own stack serves
    for (; size >= MIN_SIZE; size /= 2) {
        margin = std::min(MARGIN, size / 4);
#if defined(__SANITIZE_ADDRESS__)
        // The address sanitizer follows threads, not switched stacks.
        if (run_on_thread(j)) return j.result;
#else
        if (run_switched(j) || run_on_thread(j)) return j.result;
#endif
    }
    // No big stack to be had: run here, with the guard set for this thread's stack.
    limit = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - (size_t(6) << 20);
    return fn(arg);
}

void overflow() { error::raise(error::cat_internal, error::internal_stack_overflow); }

} // namespace zyl::native_stack
