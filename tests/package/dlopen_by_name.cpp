// Loads the library the way hosts are meant to, dlopen("libmovraebpf.so")
// by name through the loader's search path, and prints the file it got.
// Exits 0 when the entry points are there.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>

int main()
{
    void* pLib = dlopen("libmovraebpf.so", RTLD_NOW | RTLD_LOCAL);
    if (pLib == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    link_map* pMap = nullptr;
    if (dlinfo(pLib, RTLD_DI_LINKMAP, &pMap) != 0 || pMap == nullptr) {
        std::fprintf(stderr, "dlinfo: %s\n", dlerror());
        return 1;
    }
    const bool bEntryPoints =
        dlsym(pLib, "EbpfGetModuleBase") != nullptr && dlsym(pLib, "EbpfRemoveModule") != nullptr;
    std::printf("%s\n", pMap->l_name);
    dlclose(pLib);
    return bEntryPoints ? 0 : 1;
}
