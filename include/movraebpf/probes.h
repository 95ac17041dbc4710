// libmovraebpf's second face: any number of instances per process, state in
// the callbacks, reasons in every failure, uprobes by symbol and maps read
// as well as written.  It needs no libbpf header.
//
//   movra::Options opts;
//   opts.object = "probe.bpf.o";
//   opts.on_record = [&](int cpu, const void* data, uint32_t size) { ... };
//   (or opts.on_record_fn and opts.on_record_ctx: a plain function, no std::function)
//   movra::Probes probes;
//   if (movra::Status st = probes.Start(opts); !st) { report(st.message()); }
//   probes.Enable("on_openat");
//   probes.EnableUprobe("on_malloc", "c:malloc");
//   while (running) probes.Poll(100);
//   probes.Stop();  // or let the destructor do it
//
// Maps are read and written by name; ForEachEntry() walks one, and
// DescribeMap() with Btf() says how to decode its keys and values.
//
// Threads: instances share no state, so each thread may run its own.  On one
// instance, Poll() may run on one thread while other threads call Enable(),
// Disable(), EnableUprobe(), DisableUprobe() and the map methods.  The
// switching calls are serialised by the instance; a map method is one call
// into the kernel, which serialises it itself, so it takes no lock and may
// run beside any of them.  Poll() takes no lock.
// Start(), Stop(), moving and destroying must not overlap any other call on
// the instance.  Callbacks run on the thread inside Poll(); on_log runs on
// whichever thread made the call that logs, one message at a time.
//
// Callbacks may call their instance back.  None runs with a lock of the
// instance held: on_log is told a call's lines once the call's work is
// done, just before it returns.  From inside a callback of Poll(), Stop()
// is safe: nothing more is delivered (with on_record_fn, a perf buffer's
// records already taken by that poll still are), and the buffer is freed
// when Poll() returns.  Start() from inside one fails with EBUSY, and
// Poll() returns -EBUSY; the instance must not be destroyed or moved there.
//
// Callbacks that throw: what a callback was handed counts as delivered,
// and the exception comes out of the call that ran it, once the call is
// done.  on_record and on_lost: Poll() delivers the rest of what it read
// (the first exception is kept, later ones are dropped) and then throws.
// on_log: the call's work stands (an Enable() that throws has attached)
// and its other lines are still told.  Stop() and the destructor let no
// exception out; they detach everything before telling on_log.
// on_record_fn is handed to libbpf as it is and must not throw: libbpf
// would read the record again.
//
// libbpf's messages: libbpf has one print callback per process.  While this
// face calls libbpf, it puts its own in place and routes what libbpf prints
// on that thread to the instance's on_log (nothing when on_log is empty);
// whatever other threads make libbpf print meanwhile goes to the callback
// that was in place, which is put back when the call ends.  The singleton
// face (<movraebpf.h>) never touches the callback.
#ifndef MOVRAEBPF_PROBES_H
#define MOVRAEBPF_PROBES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#define MOVRAEBPF_PROBES_API __attribute__((visibility("default")))

struct btf;  // libbpf's, read with its btf__*() calls

namespace movra {

namespace detail {
class ProbesImpl;
}

struct Options {
    std::string object;  // path of the BPF object file

    // One record from the event map; data is valid during the call only.
    // cpu is the CPU whose perf buffer held it; -1 from a ring buffer, which
    // all CPUs share and which does not say whose a record was.
    std::function<void(int cpu, const void* data, uint32_t size)> on_record;
    // count records the kernel could not write into cpu's perf buffer.  A
    // ring buffer reports no losses: what a program could not reserve is
    // known on the BPF side only, so this is never called for one.
    std::function<void(int cpu, uint64_t count)> on_lost;
    // The library's messages and libbpf's for this instance, one line each
    // without the newline.  Empty: nothing is printed anywhere.  The
    // library's own lines are the singleton's, in the same places:
    //   on enable prog:PROG               Enable() attached; each probe
    //                                     that EnableUprobe() placed, once
    //                                     the kernel took it
    //   on disable prog:PROG              Disable() detaches
    //   get uprobe name:PROG|FILE|0xOFF   each uprobe, before it is placed
    //                                     (EnableUprobeAt(): every call)
    //   on disable prog:PROG|FILE|0xOFF   each uprobe taken down
    //   on stop work.                     Stop() on a started instance
    // A failure is not logged: its Status says why.
    std::function<void(const std::string& line)> on_log;

    // The event map: a perf event array, read through a perf buffer, or a
    // ring buffer (BPF_MAP_TYPE_RINGBUF).  Empty: the map named
    // perf_event_array_map, else the object's only perf event array or ring
    // buffer; with several, Start() fails and lists them.
    std::string events;
    // A perf buffer's, per CPU; a ring buffer is its map's size.  Either
    // way Start() refuses one that is not a positive power of two.
    int pages = 8;

    // Programs to load; empty loads them all.  The others stay unloaded, so
    // one the kernel refuses cannot stop those asked for.
    std::vector<std::string> programs;

    // Programs that EnableUprobe() places on many offsets at once (a glob,
    // say).  Where the kernel has uprobe-multi links they are loaded for
    // them: one link for every offset of one file, entry or return and pid,
    // on and off in one step.  Elsewhere they get one link per probe.  A
    // program in a section uprobe.multi or uretprobe.multi is one too.
    // Offsets the kernel will not probe are left out and told to on_log.
    std::vector<std::string> multi_programs;

    // A plain function for the records instead of on_record, handed to
    // libbpf as it is and called with on_record_ctx: the one indirect call
    // a record that raw libbpf costs, not a second through std::function
    // (about 1.4 ns a record, seen past 100 M records/s).  When set,
    // on_record is not called; on_lost still is.
    void (*on_record_fn)(void* ctx, int cpu, const void* data, uint32_t size) = nullptr;
    void* on_record_ctx = nullptr;

    // Globals set before load, NAME and VALUE as `movraebpf run --const`
    // takes them (a later one wins): a variable of the object's .rodata,
    // .data or .bss (const volatile filters, say), found through its BTF.
    // VALUE is an integer (decimal or 0x, '-' for a signed type) in the
    // range of the variable's type, true or false for a bool, an
    // enumerator's name (or a number) for an enum, a string that leaves
    // room for the NUL for a char array, or hex:… of exactly the
    // variable's size for any type.  An unknown NAME or a VALUE that does
    // not fit fails Start() before anything is loaded.
    std::vector<std::pair<std::string, std::string>> consts;

    // The object file's bytes, for a host that has read the file itself (to
    // look into it before it starts, say): Start() checks and loads these
    // and never opens object, which then only names the object, in reasons
    // and as libbpf does (its .bss, .data and .rodata maps are named after
    // object's base name).  Empty: object is the file to read.
    std::string object_bytes;

    // False: on_log is not told the lines of each uprobe (get uprobe name,
    // on enable and on disable of a uprobe), which for a glob over a large
    // library are thousands, handed over after the call; everything else
    // still is.  A host that counts its probes itself saves their cost.
    bool log_each_uprobe = true;
};

struct UprobeOptions {
    bool retprobe = false;
    int pid = -1;  // -1: every process
    // EnableUprobeAt() and EnableUprobesAt(): a descriptor open on the file
    // to probe, which the kernel then gets in place of file's name (the
    // instance keeps a copy of it while the probes are on, for the links it
    // rebuilds); file only names the probes, in their keys, lines and
    // UprobeSite.  -1: file goes to the kernel as it is.
    int fd = -1;
};

// The probe a cookie names: every uprobe placed gets a cookie of its own,
// which its program reads with movraebpf_cookie() (<movraebpf.bpf.h>).
struct UprobeSite {
    std::string program;
    std::string file;  // as resolved (EnableUprobe) or as given (EnableUprobeAt)
    uint64_t offset = 0;
    std::string symbol;  // the function the target matched; "" when placed by offset
    bool retprobe = false;
    int pid = -1;
    // In a multi link, which comes off with its other offsets in one step;
    // false for a link of its own, which the kernel takes down one at a time.
    bool multi_link = false;
};

// One entry of a map as ForEachEntry() hands it over, valid during the call.
struct MapEntry {
    const void* key = nullptr;
    std::size_t key_size = 0;
    // cpus values of value_size bytes, value_stride apart, CPU 0 first: one
    // value for most maps, one per possible CPU for a per-CPU map.
    const void* values = nullptr;
    std::size_t value_size = 0;
    std::size_t value_stride = 0;
    int cpus = 1;

    const void* value(int cpu = 0) const
    {
        return static_cast<const unsigned char*>(values) +
               static_cast<std::size_t>(cpu) * value_stride;
    }
};

// What a decoder needs to know of a map (DescribeMap()).  The type ids are
// of Btf(): the map's key type and its value type (one CPU's), 0 when the
// object declares none (a map sized by key_size and value_size alone).
struct MapInfo {
    uint32_t type = 0;  // BPF_MAP_TYPE_*, numbered as <linux/bpf.h> numbers them
    uint32_t key_size = 0;
    uint32_t value_size = 0;  // one CPU's
    uint32_t max_entries = 0;
    int cpus = 1;  // values in each entry, as MapEntry::cpus
    uint32_t key_type_id = 0;
    uint32_t value_type_id = 0;
};

// Success, or a reason that names the file, program, map or target.
class Status {
public:
    Status() = default;
    static Status Error(std::string message, int error)
    {
        Status st;
        st.m_message = std::move(message);
        st.m_error = error != 0 ? error : 22 /* EINVAL */;
        return st;
    }

    bool ok() const { return m_error == 0; }
    explicit operator bool() const { return ok(); }
    const std::string& message() const { return m_message; }
    // A positive errno value saying what kind of failure (ENOENT for an
    // absent map entry, say); 0 when ok.
    int error() const { return m_error; }

private:
    std::string m_message;
    int m_error = 0;
};

class MOVRAEBPF_PROBES_API Probes {
public:
    Probes();
    ~Probes();  // stops a running instance
    Probes(Probes&& other) noexcept;
    Probes& operator=(Probes&& other) noexcept;
    Probes(const Probes&) = delete;
    Probes& operator=(const Probes&) = delete;

    // Opens and loads the object and the event map's buffer.  Fails while
    // running.  The callbacks are copied.
    Status Start(const Options& options) { return Start(options, sizeof(Options)); }
    bool Running() const;

    // At the attach point the program's own section names.  Enabling what
    // is enabled, or disabling what is not, is not an error.
    Status Enable(const std::string& program);
    Status Disable(const std::string& program);

    // target as `movraebpf run --uprobe` takes it after PROG=: FILE:SYMBOL[+N],
    // FILE:0xOFFSET, a library short name ("c:malloc"), a C++ name, or a glob,
    // which places one probe per match.  Disable takes down what the same
    // program, target and options placed.
    Status EnableUprobe(const std::string& program, const std::string& target,
                        const UprobeOptions& options = {})
    {
        return EnableUprobe(program, target, options, sizeof(UprobeOptions));
    }
    Status DisableUprobe(const std::string& program, const std::string& target,
                         const UprobeOptions& options = {})
    {
        return DisableUprobe(program, target, options, sizeof(UprobeOptions));
    }

    // One probe at offset bytes into file, which is not resolved again:
    // for a host that found the file and offset itself.  file goes to the
    // kernel as it is, so a /proc/self/fd/N name probes the file the host
    // holds open.  Disable takes down what the same arguments placed.
    Status EnableUprobeAt(const std::string& program, const std::string& file, uint64_t offset,
                          const UprobeOptions& options = {})
    {
        return EnableUprobeAt(program, file, offset, options, sizeof(UprobeOptions));
    }
    Status DisableUprobeAt(const std::string& program, const std::string& file, uint64_t offset,
                           const UprobeOptions& options = {})
    {
        return DisableUprobeAt(program, file, offset, options, sizeof(UprobeOptions));
    }

    // Many offsets of one file at once, each as EnableUprobeAt() would place
    // it (its key, its lines, DisableUprobeAt() takes it off alone), but for
    // a program placed many times in one multi link where the kernel has
    // them (Options::multi_programs).  Offsets the kernel will not probe are
    // told to on_log and left out; only a call with none placed fails.
    // cookies, when given, gets the cookie of each offset in order, 0 for
    // one left out.  An offset given twice is placed once, with one set of
    // lines, and each place it is given gets its cookie.
    Status EnableUprobesAt(const std::string& program, const std::string& file,
                           const std::vector<uint64_t>& offsets, const UprobeOptions& options = {},
                           std::vector<uint64_t>* cookies = nullptr)
    {
        return EnableUprobesAt(program, file, offsets, options, sizeof(UprobeOptions), cookies);
    }

    // Which probe a record's movraebpf_cookie() names, while it is placed;
    // ENOENT for a cookie no placed probe has.  Takes the instance's lock,
    // so a host that asks for every record keeps what it learnt.
    Status LookupCookie(uint64_t cookie, UprobeSite& site) const
    {
        return LookupCookie(cookie, site, sizeof(UprobeSite));
    }

    // Waits up to timeout_ms (-1: forever) and delivers what arrived.
    // libbpf's result: the perf buffers that had data, or the ring
    // buffer's records handled; 0 on time-out, a negative error; -EINVAL
    // when not running; -EBUSY from inside one of its own callbacks.
    int Poll(int timeout_ms);

    // key_size and value_size must be the map's.  A per-CPU map's value is
    // one slot per possible CPU, each rounded up to 8 bytes, as the kernel
    // lays it out.  A missing entry fails with error() == ENOENT.
    Status UpdateMap(const std::string& map, const void* key, std::size_t key_size,
                     const void* value, std::size_t value_size);
    Status LookupMap(const std::string& map, const void* key, std::size_t key_size, void* value,
                     std::size_t value_size);

    // A missing entry fails with ENOENT; an array's entries cannot be deleted.
    Status DeleteMap(const std::string& map, const void* key, std::size_t key_size);

    // Calls fn for each entry of map, in the kernel's order, on this thread
    // and without the instance's lock (fn may call the map methods).  An
    // entry deleted meanwhile is left out, and no key comes twice, though
    // the kernel starts a hash map's walk over when the key it stood on is
    // deleted.  A map that keeps changing faster than it is read is given up
    // after four steps per max_entries: EAGAIN, once fn has had what was read.
    Status ForEachEntry(const std::string& map,
                        const std::function<void(const MapEntry& entry)>& fn);

    // The map's type, sizes and BTF type ids.
    Status DescribeMap(const std::string& map, MapInfo& info) const
    {
        return DescribeMap(map, info, sizeof(MapInfo));
    }
    // The object's BTF, in which MapInfo's type ids are; null when the
    // object has none or the instance is not running.  Valid until Stop().
    const struct btf* Btf() const;

    // Keeps the programs that call movraebpf_wanted() (<movraebpf.bpf.h>) to
    // process pid, and with descendants to every process it forks from then
    // on: the header's movraebpf_fork and movraebpf_exit are attached, and a
    // process leaves the set when it exits.  Each call adds a process; call
    // it before the process starts what is to be seen.  A child forked while
    // the set is full is not followed (its records are missing); the count
    // is the uint64_t at key 2 of the map movraebpf_state (LookupMap).
    // Fails with ENOENT on an object built without the header's filter.
    Status FilterProcess(int pid, bool descendants);

    // Detaches everything, frees the buffer and closes the object.  Safe in
    // any state, from a callback too (see above); throws nothing.
    void Stop();

    // What the inline calls above pass: the size of the caller's struct, so
    // that later versions can add members at the end.
    Status Start(const Options& options, std::size_t options_size);
    Status EnableUprobe(const std::string& program, const std::string& target,
                        const UprobeOptions& options, std::size_t options_size);
    Status DisableUprobe(const std::string& program, const std::string& target,
                         const UprobeOptions& options, std::size_t options_size);
    Status EnableUprobeAt(const std::string& program, const std::string& file, uint64_t offset,
                          const UprobeOptions& options, std::size_t options_size);
    Status DisableUprobeAt(const std::string& program, const std::string& file, uint64_t offset,
                           const UprobeOptions& options, std::size_t options_size);
    Status EnableUprobesAt(const std::string& program, const std::string& file,
                           const std::vector<uint64_t>& offsets, const UprobeOptions& options,
                           std::size_t options_size, std::vector<uint64_t>* cookies);
    Status LookupCookie(uint64_t cookie, UprobeSite& site, std::size_t site_size) const;
    // Fills no more of info than info_size covers.
    Status DescribeMap(const std::string& map, MapInfo& info, std::size_t info_size) const;

private:
    std::unique_ptr<detail::ProbesImpl> m_impl;
};

}  // namespace movra

#endif  // MOVRAEBPF_PROBES_H
