// libmovraebpf: switch eBPF probes on and off at run time.
//
// Call order:
//   EbpfGetModuleBase() -> StartWork() -> any of SetEventEnableByName(),
//   SetUprobeEvent(), SetUprobeEventV2(), UpdateMapValue(), interleaved with
//   EbpfEventPoll() in the host's loop -> StopWork() -> EbpfRemoveModule().
//
// Threading: the library starts no thread and takes no lock.  Call the
// instance from one thread at a time, and never run StopWork() while another
// thread is inside EbpfEventPoll().  Both callbacks run on the polling thread,
// inside EbpfEventPoll(), with a null context pointer.  They are handed to
// libbpf as they are, so they must not throw: libbpf marks a buffer's
// records read only once its loop is done, and an exception that crosses
// it leaves them to come again at the next poll.
//
// Ownership: the instance owns the BPF object, the perf buffer and every link
// it attached.  The host owns the callbacks (they must stay valid until
// StopWork() returns) and the buffers it passes to UpdateMapValue() (borrowed
// for the call only).
#ifndef MOVRAEBPF_H
#define MOVRAEBPF_H

#include <bpf/libbpf.h>  // perf_buffer_sample_fn, perf_buffer_lost_fn

#include <cstdint>
#include <string>

// Marks what libmovraebpf.so exports: the two functions below, this
// interface and the classes behind it.  Everything else in it is hidden.
#define MOVRAEBPF_API __attribute__((visibility("default")))

// The host's only view of the library.  It has no destructor on purpose: the
// host never deletes through it and uses EbpfRemoveModule() instead.  The
// order of the operations below is the library's ABI.
class MOVRAEBPF_API IEbpfInterfaceBase {
public:
    // True between a successful StartWork() and StopWork().
    virtual bool IsWork() = 0;

    // Raises RLIMIT_MEMLOCK (a failure there is ignored), opens and loads the
    // BPF object at strObjPath and opens a perf buffer of nPageCount pages per
    // CPU (a power of two) over its map "perf_event_array_map".  Returns true
    // when working afterwards; a failed start leaves nothing open.  While
    // already working it returns true at once and ignores its arguments.
    // A path that is not a regular file or holds a NUL byte, or an object
    // whose ELF or BTF is malformed, is refused before libbpf parses it.
    // Such a refusal prints nothing and leaves libbpf's print callback as
    // the host set it; errno says why: open(2)'s or read(2)'s error for a
    // file that cannot be read, EINVAL for a NUL byte or a file that is not
    // regular, ENOEXEC for one that is not a sound ELF object, EFBIG for one
    // too large to be a BPF object.
    virtual bool StartWork(const std::string& strObjPath, perf_buffer_sample_fn pfnSample,
                           perf_buffer_lost_fn pfnLost, int32_t nPageCount) = 0;

    // Prints "on stop work.", detaches every link, frees the perf buffer and
    // closes the object.  Safe in any state.  Must not run during another
    // thread's poll; from inside a callback it may: the buffer and object
    // are freed when EbpfEventPoll() returns, and the records that poll has
    // already read still reach the callback.
    virtual void StopWork() = 0;

    // Attaches (bEnable) or detaches the program named strProgName at the
    // attach point its own section declares.  Returns true when that state
    // holds afterwards, false when idle, when the program is missing or when
    // the kernel refused the attachment.
    virtual bool SetEventEnableByName(const std::string& strProgName, bool bEnable) = 0;

    // Entry (or return, with bRetprobe) probe at ulFuncOffset bytes into the
    // file strTargetPath, for process nPid or all processes (-1).  Keeps at
    // most one attachment per program and target file, whatever the offset.
    virtual bool SetUprobeEvent(const std::string& strProgName, const std::string& strTargetPath,
                                uint64_t ulFuncOffset, bool bRetprobe, int32_t nPid,
                                bool bEnable) = 0;

    // As SetUprobeEvent(), but one attachment per program, target file and
    // offset.  An off request whose exact offset is not attached detaches
    // every offset of that program and target when bDisableAllOffsets is set.
    virtual bool SetUprobeEventV2(const std::string& strProgName, const std::string& strTargetPath,
                                  uint64_t ulFuncOffset, bool bRetprobe, int32_t nPid, bool bEnable,
                                  bool bDisableAllOffsets) = 0;

    // Waits up to nTimeoutMs (-1: forever) and delivers buffered records to
    // the callbacks.  Returns libbpf's result (how many per-CPU buffers had
    // data, 0 on time-out, or a negative error), or -1 when not working.
    virtual int32_t EbpfEventPoll(int32_t nTimeoutMs) = 0;

    // Writes one entry into the object's map strMapName.  pKey and pValue must
    // point to buffers of the map's key and value sizes; for a per-CPU map,
    // pValue holds round_up(value size, 8) bytes for each possible CPU
    // (libbpf_num_possible_cpus()), CPU 0 first, as the kernel reads them.
    // ullFlags are the kernel's BPF_ANY / BPF_NOEXIST / BPF_EXIST.  True when
    // the kernel took it.
    // A name with a NUL byte names no map.
    virtual bool UpdateMapValue(const std::string& strMapName, const void* pKey, const void* pValue,
                                uint64_t ullFlags) = 0;
};

extern "C" {
// Returns the process's one instance, creating it on first use; never null.
MOVRAEBPF_API IEbpfInterfaceBase* EbpfGetModuleBase();

// Destroys the instance; the pointer from EbpfGetModuleBase() then dangles.
// It frees only the instance's own memory: call StopWork() first, or the
// object, the perf buffer and every attached probe stay open until the
// process exits.
MOVRAEBPF_API void EbpfRemoveModule();
}

#endif  // MOVRAEBPF_H
