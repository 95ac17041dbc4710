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

private:
    std::string m_strDir;
};

}  // namespace movra_test

#endif
