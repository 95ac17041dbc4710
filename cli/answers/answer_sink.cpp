/*
 * Puts the answers in front of a printer: each record is first handed to Answers, then passed on
 * to the wrapped sink if records are to be printed. Reports of lost and dropped records reach the
 * printer either way, and the questions about format and time are answered by it too.
 */
#include "answers/answer_sink.h"

namespace movra_cli {
namespace {

class AnswerSink final : public RecordSink {
public:
    AnswerSink(std::unique_ptr<RecordSink> pPrinter, Answers& answers, bool bPrint)
        : m_pPrinter(std::move(pPrinter)),
          m_answers(answers),
          m_bPrint(bPrint)
    {}

    void Record(const RecordView& rec, OutBuffer& out) override
    {
        m_answers.Take(rec.nCpu, rec.pData, rec.uSize);
        if (m_bPrint) {
            m_pPrinter->Record(rec, out);
        }
    }
    void Lost(int nCpu, uint64_t ullCount, uint64_t ullTimeNs, OutBuffer& out) override
    {
        m_pPrinter->Lost(nCpu, ullCount, ullTimeNs, out);
    }
    void Dropped(uint64_t ullCount, uint64_t ullTimeNs, OutBuffer& out) override
    {
        m_pPrinter->Dropped(ullCount, ullTimeNs, out);
    }
    bool IsMachineReadable() const override { return m_pPrinter->IsMachineReadable(); }
    bool NeedsTime() const override { return m_pPrinter->NeedsTime(); }

private:
    std::unique_ptr<RecordSink> m_pPrinter;
    // Held by reference, so the Answers object must outlive the sink, while the printer is owned.
    Answers& m_answers;
    bool m_bPrint;
};

}  // namespace

std::unique_ptr<RecordSink> MakeAnswerSink(std::unique_ptr<RecordSink> pPrinter, Answers& answers,
                                           bool bPrint)
{
    return std::make_unique<AnswerSink>(std::move(pPrinter), answers, bPrint);
}

}  // namespace movra_cli
