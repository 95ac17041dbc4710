// The Probes face's wording of the core's failures: one line that names the
// file, program, map or target and the reason.
#ifndef MOVRAEBPF_PROBES_REASONS_H
#define MOVRAEBPF_PROBES_REASONS_H

#include "core/failure.h"

#include <movraebpf/probes.h>

#include <string>

namespace movra::probes {

Status StatusOf(const core::Failure& failure, const std::string& strObject);

}  // namespace movra::probes

#endif
