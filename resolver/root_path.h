// Paths as a process with another root (a container, a chroot) sees them.
// Read through /proc/PID/root, an absolute symbolic link inside that root
// would be followed from ours: a library that is a link to
// /lib/x86_64-linux-gnu/... would name our file, not the process's, and a
// hostile container could point us at any file here.  So links are followed
// by hand, each absolute target starting again at the process's root and
// ".." stopping there, the way the process itself resolves them.
#ifndef MOVRA_RESOLVER_ROOT_PATH_H
#define MOVRA_RESOLVER_ROOT_PATH_H

#include <string>

namespace movra {

// strPath (absolute, as seen under strRoot) with every symbolic link
// resolved inside strRoot: the path, as seen there, of the same file, with
// no link left in it.  Components past one that does not exist are kept as
// written, so that opening the result fails as opening strPath would.
// False on a link loop (strWhy then says so).  strRoot "" is our own root.
bool PathInRoot(const std::string& strRoot, const std::string& strPath, std::string& strOut,
                std::string& strWhy);

// The same walk done descriptor by descriptor from nRootFd (a directory,
// such as /proc/PID/root opened O_PATH), each component opened relative to
// the one before it: a link swapped in meanwhile is still followed inside
// the root, never from ours, and what is returned is the file the walk
// reached.  An O_PATH descriptor of it (which the caller closes), with
// strInside its path under the root; -1 with strWhy "cannot open: ERROR"
// when a component is missing, is not a directory, or links loop.
int OpenInRoot(int nRootFd, const std::string& strPath, std::string& strInside,
               std::string& strWhy);

// strRoot + PathInRoot(strRoot, strPath): the path to open from here; ""
// on a link loop, which opens nothing.  strPath itself for strRoot "".
std::string OpenablePath(const std::string& strRoot, const std::string& strPath);

}  // namespace movra

#endif
