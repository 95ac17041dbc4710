/* Counts heap allocations of the whole process: the benchmark's definitions
 * win over libc's for every library loaded after it, libbpf and libstdc++
 * included, and forward to glibc's allocator. */
#include <errno.h>
#include <stddef.h>

void* __libc_malloc(size_t n);
void* __libc_calloc(size_t count, size_t n);
void* __libc_realloc(void* p, size_t n);
void* __libc_memalign(size_t align, size_t n);
void __libc_free(void* p);

static unsigned long g_allocs;

static void count_one(void)
{
    __atomic_fetch_add(&g_allocs, 1, __ATOMIC_RELAXED);
}

unsigned long movra_bench_alloc_count(void)
{
    return __atomic_load_n(&g_allocs, __ATOMIC_RELAXED);
}

void* malloc(size_t n)
{
    count_one();
    return __libc_malloc(n);
}

void* calloc(size_t count, size_t n)
{
    count_one();
    return __libc_calloc(count, n);
}

void* realloc(void* p, size_t n)
{
    count_one();
    return __libc_realloc(p, n);
}

void* memalign(size_t align, size_t n)
{
    count_one();
    return __libc_memalign(align, n);
}

void* aligned_alloc(size_t align, size_t n)
{
    count_one();
    return __libc_memalign(align, n);
}

int posix_memalign(void** out, size_t align, size_t n)
{
    void* p;

    if (align < sizeof(void*) || (align & (align - 1)) != 0)
        return EINVAL;
    count_one();
    p = __libc_memalign(align, n);
    if (p == NULL)
        return ENOMEM;
    *out = p;
    return 0;
}

void free(void* p)
{
    __libc_free(p);
}
