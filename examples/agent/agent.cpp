// A small monitoring agent on the Probes face: copy it to start your own.
//   movraebpf-agent OBJECT PROGRAM UPROBE_PROGRAM TARGET MAP
// Switches PROGRAM on where its section says and UPROBE_PROGRAM on at TARGET
// (FILE:SYMBOL, "c:getpgid"...), writes its pid to key 0 of MAP (u32 key,
// u64 value) and reads it back, calls getpgid() for a second and counts the
// records.  Exits 0 only when records arrived.
#include <movraebpf/probes.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

static int Fail(const movra::Status& st)
{
    std::fprintf(stderr, "agent: %s\n", st.message().c_str());
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s OBJECT PROGRAM UPROBE_PROGRAM TARGET MAP\n", argv[0]);
        return 2;
    }
    uint64_t records = 0, lost = 0;
    movra::Options opts;
    opts.object = argv[1];
    opts.on_record = [&](int, const void*, uint32_t) { ++records; };
    opts.on_lost = [&](int, uint64_t count) { lost += count; };
    opts.on_log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    movra::Probes probes;
    movra::Status st = probes.Start(opts);
    if (st)
        st = probes.Enable(argv[2]);
    if (st)
        st = probes.EnableUprobe(argv[3], argv[4]);
    const uint32_t key = 0;
    const uint64_t pid = static_cast<uint64_t>(getpid());
    uint64_t back = 0;
    if (st)
        st = probes.UpdateMap(argv[5], &key, sizeof(key), &pid, sizeof(pid));
    if (st)
        st = probes.LookupMap(argv[5], &key, sizeof(key), &back, sizeof(back));
    if (!st)
        return Fail(st);
    std::printf("%s[0] = %llu\n", argv[5], static_cast<unsigned long long>(back));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        getpgid(0);
        if (probes.Poll(10) < 0)
            break;
    }
    std::printf("received %llu records, %llu lost\n", static_cast<unsigned long long>(records),
                static_cast<unsigned long long>(lost));
    return records > 0 && back == pid ? 0 : 1;
}
