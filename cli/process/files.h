// File checks shared by the run command's lookups.
#ifndef MOVRA_CLI_FILES_H
#define MOVRA_CLI_FILES_H

#include <string>

namespace movra_cli {

// The same inode, whatever the paths look like.
bool SameFile(const std::string& strA, const std::string& strB);
// The directory of the running executable, or "" when it cannot be read.
std::string ExeDir();

}  // namespace movra_cli

#endif
