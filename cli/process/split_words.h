// A command line into the words a process is started with.
#ifndef MOVRA_CLI_SPLIT_WORDS_H
#define MOVRA_CLI_SPLIT_WORDS_H

#include <string>
#include <vector>

namespace movra_cli {

// Splits a command line into words as sh would, without expanding
// anything: blanks separate, quotes and backslashes protect.
bool SplitWords(const std::string& strText, std::vector<std::string>& out, std::string& strError);

}  // namespace movra_cli

#endif
