#include "singleton/movra_ebpf.h"

extern "C" IEbpfInterfaceBase* EbpfGetModuleBase()
{
    if (CMovraEbpf* pInstance = CMovraEbpf::GetInstance()) {
        return pInstance;
    }
    return CMovraEbpf::NewInstance();
}

extern "C" void EbpfRemoveModule()
{
    if (CMovraEbpf::GetInstance() != nullptr) {
        CMovraEbpf::RemoveInstance();
    }
}
