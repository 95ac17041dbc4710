/*
 * Forwards the public calls to the ProbesImpl that m_impl owns, after checking that a move has not
 * left it null. Calls that switch programs go through Told, so their log lines reach the host once
 * the work is over. Option structs are cut to the size the caller compiled with on the way in, and
 * DescribeMap does the same on the way out.
 */
#include "probes/probes_impl.h"
#include "probes/sized_struct.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace movra {
namespace {

Status Moved()
{
    return Status::Error("this Probes was moved from", EINVAL);
}

// A call that logs tells on_log once it is done, with none of the
// instance's locks held: the callback may call the instance again.
template <class Fn>
Status Told(detail::ProbesImpl& impl, Fn&& fn)
{
    core::LogHold hold(impl.LogOf());
    // Locks fn takes, such as the one in ProbesImpl::Switch, are released by the time it returns.
    Status st = fn();
    // The host's on_log may throw from here; the switch has been made by then, and the caller gets
    // the exception instead of st.
    hold.Deliver();
    return st;
}

}  // namespace

Probes::Probes() : m_impl(std::make_unique<detail::ProbesImpl>()) {}
// Frees the ProbesImpl, whose own destructor runs Stop(), so whatever is still attached comes down
// here.
Probes::~Probes() = default;
Probes::Probes(Probes&& other) noexcept = default;
// Assigning over a running instance stops it, since its old ProbesImpl is destroyed.
Probes& Probes::operator=(Probes&& other) noexcept = default;

Status Probes::Start(const Options& options, std::size_t options_size)
{
    // Not wrapped in Told: ProbesImpl::Start makes a new log from options.on_log and holds and
    // delivers that one itself.
    return m_impl ? m_impl->Start(options, options_size) : Moved();
}

bool Probes::Running() const
{
    return m_impl && m_impl->Running();
}

// Enabling a program that is on already succeeds and adds no second link.
Status Probes::Enable(const std::string& program)
{
    return m_impl ? Told(*m_impl, [&] { return m_impl->Switch(program, true); }) : Moved();
}

// Disabling a program that exists but is not on succeeds and does nothing; an unknown name is
// still an error.
Status Probes::Disable(const std::string& program)
{
    return m_impl ? Told(*m_impl, [&] { return m_impl->Switch(program, false); }) : Moved();
}

Status Probes::EnableUprobe(const std::string& program, const std::string& target,
                            const UprobeOptions& options, std::size_t options_size)
{
    return m_impl ? Told(*m_impl,
                         [&] {
                             // SizedIn takes only options_size bytes' worth of members, so a
                             // caller built with a shorter UprobeOptions gets defaults for the
                             // rest.
                             return m_impl->SwitchUprobe(
                                 program, target, detail::SizedIn(options, options_size), true);
                         })
                  : Moved();
}

// The options count here as well: direction and pid are part of the key, so they must match those
// the probe was enabled with.
Status Probes::DisableUprobe(const std::string& program, const std::string& target,
                             const UprobeOptions& options, std::size_t options_size)
{
    return m_impl ? Told(*m_impl,
                         [&] {
                             return m_impl->SwitchUprobe(
                                 program, target, detail::SizedIn(options, options_size), false);
                         })
                  : Moved();
}

Status Probes::EnableUprobeAt(const std::string& program, const std::string& file, uint64_t offset,
                              const UprobeOptions& options, std::size_t options_size)
{
    return m_impl ? Told(*m_impl,
                         [&] {
                             return m_impl->SwitchUprobeAt(program, file, offset,
                                                           detail::SizedIn(options, options_size),
                                                           true);
                         })
                  : Moved();
}

Status Probes::DisableUprobeAt(const std::string& program, const std::string& file, uint64_t offset,
                               const UprobeOptions& options, std::size_t options_size)
{
    return m_impl ? Told(*m_impl,
                         [&] {
                             return m_impl->SwitchUprobeAt(program, file, offset,
                                                           detail::SizedIn(options, options_size),
                                                           false);
                         })
                  : Moved();
}

// Success may cover only some of the offsets: those the kernel refuses are told to on_log and left
// out, and the call fails only when none is placed.
Status Probes::EnableUprobesAt(const std::string& program, const std::string& file,
                               const std::vector<uint64_t>& offsets, const UprobeOptions& options,
                               std::size_t options_size, std::vector<uint64_t>* cookies)
{
    return m_impl ? Told(*m_impl,
                         [&] {
                             return m_impl->EnableUprobesAt(program, file, offsets,
                                                            detail::SizedIn(options, options_size),
                                                            cookies);
                         })
                  : Moved();
}

Status Probes::LookupCookie(uint64_t cookie, UprobeSite& site, std::size_t site_size) const
{
    return m_impl ? m_impl->LookupCookie(cookie, site, site_size) : Moved();
}

int Probes::Poll(int timeout_ms)
{
    // An int has no room for a Status, so a moved-from instance answers -EINVAL, as one that is
    // not running does. ProbesImpl::Poll holds and delivers the log itself.
    return m_impl ? m_impl->Poll(timeout_ms) : -EINVAL;
}

Status Probes::UpdateMap(const std::string& map, const void* key, std::size_t key_size,
                         const void* value, std::size_t value_size)
{
    return m_impl ? m_impl->UpdateMap(map, key, key_size, value, value_size) : Moved();
}

Status Probes::LookupMap(const std::string& map, const void* key, std::size_t key_size, void* value,
                         std::size_t value_size)
{
    return m_impl ? m_impl->LookupMap(map, key, key_size, value, value_size) : Moved();
}

Status Probes::DeleteMap(const std::string& map, const void* key, std::size_t key_size)
{
    return m_impl ? m_impl->DeleteMap(map, key, key_size) : Moved();
}

Status Probes::ForEachEntry(const std::string& map,
                            const std::function<void(const MapEntry& entry)>& fn)
{
    return m_impl ? m_impl->ForEachEntry(map, fn) : Moved();
}

Status Probes::DescribeMap(const std::string& map, MapInfo& info, std::size_t info_size) const
{
    if (!m_impl) {
        return Moved();
    }
    // Filled at this library's full size first, then copied out up to info_size; on failure the
    // caller's info is left as it was.
    MapInfo full;
    const Status st = m_impl->DescribeMap(map, full);
    if (st) {
        detail::SizedOut(full, info, info_size);
    }
    return st;
}

const btf* Probes::Btf() const
{
    return m_impl ? m_impl->Btf() : nullptr;
}

Status Probes::FilterProcess(int pid, bool descendants)
{
    // Told is needed because following descendants switches programs on, which logs.
    return m_impl ? Told(*m_impl, [&] { return m_impl->FilterProcess(pid, descendants); })
                  : Moved();
}

void Probes::Stop()
{
    if (m_impl) {
        m_impl->Stop();
    }
}

}  // namespace movra
