// The output sinks, picked the way the run command picks them: each
// format's record, demo, loss and drop lines, and which formats keep stdout for
// records alone.
#include "demo/demo_event.h"
#include "output/library_log.h"
#include "output/sink.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace movra_cli;

namespace {

movra_demo_event CallEvent()
{
    movra_demo_event ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.magic = MOVRA_DEMO_MAGIC;
    ev.kind = MOVRA_DEMO_CALL;
    ev.pid = 7;
    ev.ppid = 1;
    ev.value = 0xff;
    std::strcpy(ev.comm, "sh");
    return ev;
}

struct SinkCase {
    const char* pszName;
    Format format;
    bool bMachineReadable;
    const char* pszRecord;   // of the bytes "hi\n"
    const char* pszLost;     // cpu 2 lost 9
    const char* pszDropped;  // 12 dropped
    const char* pszDemo;     // CallEvent() decoded
};

TEST(CliSink, EachFormatFromTheOptions)
{
    const SinkCase cases[] = {
        {"text", Format::kText, false, "cpu=1 size=3: 68 69 0a  |hi.|\n", "lost cpu=2 count=9\n",
         "dropped count=12\n", "call pid=7 ppid=1 comm=sh arg=0xff\n"},
        {"json", Format::kJson, true, "{\"cpu\":1,\"size\":3,\"data\":\"68690a\"}\n",
         "{\"cpu\":2,\"lost\":9}\n", "{\"dropped\":12}\n",
         "{\"cpu\":0,\"size\":296,\"event\":\"call\",\"pid\":7,\"ppid\":1,\"comm\":\"sh\","
         "\"arg\":255}\n"},
    };
    const movra_demo_event ev = CallEvent();
    for (const SinkCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        SinkConfig config;
        config.format = c.format;
        config.decoding.strObject = MOVRA_DEMO_OBJECT_FILE;  // its BTF decodes demo records
        std::string strError;
        for (bool bDecode : {false, true}) {
            config.decoding.bDemo = bDecode;
            std::unique_ptr<RecordSink> pSink = MakeSink(config, strError);
            ASSERT_NE(nullptr, pSink) << strError;
            EXPECT_EQ(c.bMachineReadable, pSink->IsMachineReadable());

            OutBuffer buf;
            RecordView rec;
            rec.nCpu = 1;
            rec.pData = "hi\n";
            rec.uSize = 3;
            pSink->Record(rec, buf);  // not a demo record: dumped either way
            EXPECT_EQ(c.pszRecord, buf.View());

            buf.Clear();
            pSink->Lost(2, 9, 0, buf);
            EXPECT_EQ(c.pszLost, buf.View());

            buf.Clear();
            pSink->Dropped(12, 0, buf);
            EXPECT_EQ(c.pszDropped, buf.View());

            // Lines append; the sink never clears what is already there.
            buf.Clear();
            buf.Append("x\n");
            rec.nCpu = 0;
            rec.pData = &ev;
            rec.uSize = sizeof(ev);
            pSink->Record(rec, buf);
            const std::string strLine(buf.View().substr(2));
            EXPECT_EQ("x\n", buf.View().substr(0, 2));
            if (bDecode) {
                EXPECT_EQ(c.pszDemo, strLine);
            } else {
                EXPECT_EQ(0u, strLine.find(c.format == Format::kText ? "cpu=0 size=296: "
                                                                     : "{\"cpu\":0,\"size\":296,"))
                    << strLine;
            }
        }
    }
}

}  // namespace

namespace {

// The library's lines as run passes them on: its notes on how uprobes went
// on only with -v (in the library's own words), the rest always.
TEST(CliLibraryLog, PlacementNotesOnlyWhenVerbose)
{
    struct Line {
        const char* pszLine;
        bool bNote;
    };
    const Line lines[] = {
        {"cannot attach program 'on_call' at /lib/x86_64-linux-gnu/libc.so.6:0x8f0a0: the kernel cannot "
         "probe the instruction there (ENOTSUPP); the others are placed",
         true},
        {"program 'on_call': this kernel has no uprobe-multi links; 3513 probes placed one link each",
         true},
        {"libbpf: prog 'on_call': failed to create uprobe; the others are placed?", false},
        {"get uprobe name:on_call|/lib/libc.so.6|0x10", false},
        {"on stop work.", false},
        {"libbpf: prog 'p': -- BEGIN PROG LOAD LOG --", false},
        {"0: (b7) r0 = 0", false},
        {"program 'p': loaded", false},
    };
    for (const Line& l : lines) {
        EXPECT_EQ(l.bNote, IsPlacementNote(l.pszLine)) << l.pszLine;
    }
}

}  // namespace
