/*
 * Turns one command line into words in a single pass. Blanks outside quotes end a word, while
 * quoted, escaped and plain characters all add to the word being built, so a"b c"'d' gives the one
 * word ab cd. The result reaches out only once the whole text has parsed; a failure sets strError
 * and leaves out as it was.
 */
#include "process/split_words.h"

#include <cstring>

namespace movra_cli {

bool SplitWords(const std::string& strText, std::vector<std::string>& out, std::string& strError)
{
    std::vector<std::string> vecWords;
    std::string strWord;
    bool bInWord = false;
    for (size_t i = 0; i < strText.size(); ++i) {
        const char c = strText[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (bInWord) {
                vecWords.push_back(strWord);
                strWord.clear();
                bInWord = false;
            }
            continue;
        }
        // Set before the quotes are looked at, so that an empty pair still makes a word: '' gives
        // one empty argument.
        bInWord = true;
        if (c == '\'') {
            const size_t nEnd = strText.find('\'', i + 1);
            if (nEnd == std::string::npos) {
                strError = "unterminated single quote";
                return false;
            }
            // For 'ab' at i = 0, nEnd is 3 and the length 3 - 0 - 1 = 2.
            strWord += strText.substr(i + 1, nEnd - i - 1);
            i = nEnd;
        } else if (c == '"') {
            size_t j = i + 1;
            for (; j < strText.size() && strText[j] != '"'; ++j) {
                // Inside double quotes a backslash escapes only these, as in sh.
                if (strText[j] == '\\' && j + 1 < strText.size() &&
                    std::strchr("\"\\$`", strText[j + 1]) != nullptr) {
                    ++j;
                }
                strWord += strText[j];
            }
            if (j >= strText.size()) {
                strError = "unterminated double quote";
                return false;
            }
            i = j;
        } else if (c == '\\') {
            if (i + 1 >= strText.size()) {
                strError = "a backslash ends the command";
                return false;
            }
            strWord += strText[++i];
        } else {
            strWord += c;
        }
    }
    if (bInWord) {
        vecWords.push_back(strWord);
    }
    out = vecWords;
    return true;
}

}  // namespace movra_cli
