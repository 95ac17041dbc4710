// The structs a host passes with their size: one built against an older
// header passes fewer bytes, and what lies past them is not its, neither to
// read nor to write.  Each struct lists its members once, in order; a new
// member goes at the end of the struct and of its list.
#ifndef MOVRA_PROBES_SIZED_STRUCT_H
#define MOVRA_PROBES_SIZED_STRUCT_H

#include <movraebpf/probes.h>

#include <cstddef>
#include <tuple>

namespace movra::detail {

template <class T>
struct SizedMembers;

template <>
struct SizedMembers<Options> {
    static constexpr auto kAll =
        std::make_tuple(&Options::object, &Options::on_record, &Options::on_lost, &Options::on_log,
                        &Options::events, &Options::pages, &Options::programs,
                        &Options::multi_programs, &Options::on_record_fn, &Options::on_record_ctx,
                        &Options::consts, &Options::object_bytes, &Options::log_each_uprobe);
};

template <>
struct SizedMembers<UprobeOptions> {
    static constexpr auto kAll =
        std::make_tuple(&UprobeOptions::retprobe, &UprobeOptions::pid, &UprobeOptions::fd);
};

template <>
struct SizedMembers<UprobeSite> {
    static constexpr auto kAll = std::make_tuple(
        &UprobeSite::program, &UprobeSite::file, &UprobeSite::offset, &UprobeSite::symbol,
        &UprobeSite::retprobe, &UprobeSite::pid, &UprobeSite::multi_link);
};

template <>
struct SizedMembers<MapInfo> {
    static constexpr auto kAll = std::make_tuple(
        &MapInfo::type, &MapInfo::key_size, &MapInfo::value_size, &MapInfo::max_entries,
        &MapInfo::cpus, &MapInfo::key_type_id, &MapInfo::value_type_id);
};

// Whether a T of nSize bytes holds the whole of member (libbpf's OPTS_HAS).
template <class T, class M>
bool SizeHas(std::size_t nSize, M T::*pMember)
{
    static const T reference{};
    const auto nEnd =
        static_cast<std::size_t>(reinterpret_cast<const char*>(&(reference.*pMember)) -
                                 reinterpret_cast<const char*>(&reference)) +
        sizeof(M);
    return nSize >= nEnd;
}

// The host's T read as far as its size; the members past it keep their
// defaults (libbpf's OPTS_GET with the default as fallback).
template <class T>
T SizedIn(const T& given, std::size_t nSize)
{
    T copy{};
    std::apply(
        [&](auto... pMembers) {
            ((SizeHas(nSize, pMembers) ? void(copy.*pMembers = given.*pMembers) : void()), ...);
        },
        SizedMembers<T>::kAll);
    return copy;
}

// full written into the host's T as far as its size; nothing past it is
// touched.
template <class T>
void SizedOut(const T& full, T& into, std::size_t nSize)
{
    std::apply(
        [&](auto... pMembers) {
            ((SizeHas(nSize, pMembers) ? void(into.*pMembers = full.*pMembers) : void()), ...);
        },
        SizedMembers<T>::kAll);
}

}  // namespace movra::detail

#endif
