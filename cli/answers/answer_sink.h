// The sink of a run with answers: each record goes to the answers, and to
// the sink that prints records when they are printed too; loss and drop
// reports always reach it.
#ifndef MOVRA_CLI_ANSWER_SINK_H
#define MOVRA_CLI_ANSWER_SINK_H

#include "answers/answers.h"
#include "output/sink.h"

#include <memory>

namespace movra_cli {

// bPrint: the records are printed through pPrinter as well.
std::unique_ptr<RecordSink> MakeAnswerSink(std::unique_ptr<RecordSink> pPrinter, Answers& answers,
                                           bool bPrint);

}  // namespace movra_cli

#endif
