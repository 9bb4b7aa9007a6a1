// A malloc counter for the hot-path benchmark: preloaded into zephrahold-server, it counts the
// calls to malloc, calloc and realloc of the whole process and prints the count on SIGUSR2 to
// stderr. bench/spine/allocations.sh reads it before and after a fixed number of requests.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static atomic_ulong calls;
static void* (*real_malloc)(size_t);
static void* (*real_calloc)(size_t, size_t);
static void* (*real_realloc)(void*, size_t);

// dlsym may itself call calloc before real_calloc is known: serve that from a static block.
static char early[4096];
static size_t earlyUsed;

static void report(int sig) {
    (void)sig;
    char line[64];
    int n = snprintf(line, sizeof line, "malloc_count %lu\n", (unsigned long)atomic_load(&calls));
    if (n > 0) (void)!write(2, line, (size_t)n);
}

__attribute__((constructor)) static void init(void) {
    real_malloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
    real_calloc = (void* (*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
    real_realloc = (void* (*)(void*, size_t))dlsym(RTLD_NEXT, "realloc");
    signal(SIGUSR2, report);
}

void* malloc(size_t n) {
    atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed);
    if (!real_malloc) init();
    return real_malloc(n);
}

void* calloc(size_t n, size_t size) {
    atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed);
    if (!real_calloc) {
        size_t want = (n * size + 15) & ~(size_t)15;
        if (earlyUsed + want > sizeof early) return NULL;
        void* p = early + earlyUsed;
        earlyUsed += want;
        memset(p, 0, want);
        return p;
    }
    return real_calloc(n, size);
}

static void (*real_free)(void*);

void free(void* p) {
    if ((char*)p >= early && (char*)p < early + sizeof early) return;
    if (!real_free) real_free = (void (*)(void*))dlsym(RTLD_NEXT, "free");
    real_free(p);
}

void* realloc(void* p, size_t n) {
    atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed);
    if (!real_realloc) init();
    return real_realloc(p, n);
}
