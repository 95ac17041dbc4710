#ifndef MOVRA_TEST_TEMP_DIR_H
#define MOVRA_TEST_TEMP_DIR_H

#include <string>

namespace movra_test {

// A fresh directory under /tmp, removed with all it holds at the end.
class TempDir {
public:
    explicit TempDir(const std::string& strTag = "movra");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Ok() const { return !m_strDir.empty(); }
    const std::string& Dir() const { return m_strDir; }
    std::string Path(const std::string& strName) const { return m_strDir + "/" + strName; }
    // Files that are not regular, for refusals: each returns its path.
    std::string Fifo(const std::string& strName) const;
    // A bound Unix socket; the file stays once its descriptor is closed.
    std::string Socket(const std::string& strName) const;

private:
    std::string m_strDir;
};

}  // namespace movra_test

#endif
