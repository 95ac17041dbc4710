/*
 * Joins the names of an object's programs or maps into one string, walking them with libbpf's
 * iterators and handing each name to AppendListed.
 */
#include "object_names.h"

#include "listed.h"

#include <bpf/libbpf.h>

namespace movra {

std::string ProgramNamesOf(const bpf_object* pObj)
{
    std::string str;
    if (pObj == nullptr) {
        return str;
    }
    bpf_program* pProg = nullptr;
    // Programs with autoload turned off are walked too.
    bpf_object__for_each_program(pProg, pObj)
    {
        AppendListed(str, bpf_program__name(pProg));
    }
    return str;
}

std::string MapNamesOf(const bpf_object* pObj)
{
    std::string str;
    if (pObj == nullptr) {
        return str;
    }
    bpf_map* pMap = nullptr;
    bpf_object__for_each_map(pMap, pObj)
    {
        AppendListed(str, bpf_map__name(pMap));
    }
    return str;
}

}  // namespace movra
