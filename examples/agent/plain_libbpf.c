/* The agent of agent.cpp written on plain libbpf, for comparison.
 *   plain-libbpf-agent OBJECT PROGRAM UPROBE_PROGRAM LIBRARY:SYMBOL MAP
 * The event map must be called perf_event_array_map, and the uprobe target
 * is a library and a symbol only: libbpf 1.1 takes no offsets by glob, no
 * C++ names and no "c:" shorthand. */
#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Loads a BPF object, attaches one program where its section says and another at a library symbol,
   then counts the records that arrive during about a second of getpgid() calls. The two callbacks
   run inside perf_buffer__poll() on the main thread, so these counters need no locking. Each step
   needs the one before it, and from the open on, a failure jumps to one shared cleanup. */
static unsigned long long records, lost;

static void on_sample(void* ctx, int cpu, void* data, __u32 size)
{
    (void)ctx, (void)cpu, (void)data, (void)size;
    records++;
}

static void on_lost(void* ctx, int cpu, __u64 count)
{
    (void)ctx, (void)cpu;
    /* One call can stand for many lost records, so the count is added. */
    lost += count;
}

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    /* 5 s and 250000000 ns give 5.25. */
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    struct bpf_object* obj = NULL;
    struct perf_buffer* pb = NULL;
    struct bpf_link *link = NULL, *ulink = NULL;
    struct bpf_program *prog, *uprog;
    struct bpf_map* map;
    char file[256], *sym;
    __u32 key = 0;
    __u64 pid = getpid(), back = 0;
    int rc = 1;

    if (argc != 6) {
        fprintf(stderr, "usage: %s OBJECT PROGRAM UPROBE_PROGRAM LIBRARY:SYMBOL MAP\n", argv[0]);
        return 2;
    }
    /* A copy, because the split below writes into it. */
    snprintf(file, sizeof(file), "%s", argv[4]);
    /* The first colon splits: "libc.so.6:getpgid" gives file "libc.so.6" and symbol "getpgid". */
    sym = strchr(file, ':');
    if (!sym) {
        fprintf(stderr, "agent: %s: expected LIBRARY:SYMBOL\n", argv[4]);
        return 2;
    }
    *sym++ = '\0';
    obj = bpf_object__open_file(argv[1], NULL);
    if (!obj || bpf_object__load(obj)) {
        fprintf(stderr, "agent: cannot open or load %s\n", argv[1]);
        goto out;
    }
    prog = bpf_object__find_program_by_name(obj, argv[2]);
    uprog = bpf_object__find_program_by_name(obj, argv[3]);
    map = bpf_object__find_map_by_name(obj, argv[5]);
    if (!prog || !uprog || !map) {
        fprintf(stderr, "agent: %s lacks %s, %s or %s\n", argv[1], argv[2], argv[3], argv[5]);
        goto out;
    }
    /* 8 is the pages per CPU, which must be a power of two. */
    pb = perf_buffer__new(bpf_object__find_map_fd_by_name(obj, "perf_event_array_map"), 8,
                          on_sample, on_lost, NULL, NULL);
    if (!pb) {
        fprintf(stderr, "agent: no perf buffer on perf_event_array_map\n");
        goto out;
    }
    link = bpf_program__attach(prog);
    LIBBPF_OPTS(bpf_uprobe_opts, uopts, .func_name = sym);
    /* -1 means every process; with func_name set, offset 0 is the symbol's own start. */
    ulink = link ? bpf_program__attach_uprobe_opts(uprog, -1, file, 0, &uopts) : NULL;
    if (!ulink) {
        fprintf(stderr, "agent: cannot attach %s or %s\n", argv[2], argv[3]);
        goto out;
    }
    if (bpf_map_update_elem(bpf_map__fd(map), &key, &pid, BPF_ANY) ||
        bpf_map_lookup_elem(bpf_map__fd(map), &key, &back)) {
        fprintf(stderr, "agent: cannot write or read %s\n", argv[5]);
        goto out;
    }
    printf("%s[0] = %llu\n", argv[5], (unsigned long long)back);
    for (double end = now() + 1; now() < end;) {
        getpgid(0);
        if (perf_buffer__poll(pb, 10) < 0)
            break;
    }
    printf("received %llu records, %llu lost\n", records, lost);
    /* Success needs both a record and the pid read back unchanged. */
    rc = records > 0 && back == pid ? 0 : 1;
out:
    /* Whatever was never created is still NULL here, which these calls accept. The links go first,
       so the programs stop firing before their buffer and object are freed. */
    bpf_link__destroy(ulink);
    bpf_link__destroy(link);
    perf_buffer__free(pb);
    bpf_object__close(obj);
    return rc;
}
