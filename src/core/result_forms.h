#pragma once
// JSON forms of the core's own command results: compact, keys in declared order. Writing a record
// never fails here; text that is not valid UTF-8 is caught when the answer is written
// (core/json_write.h). The results of other subsystems' commands are written by their owners.
#include "common/json.h"
#include "core/state.h"

namespace qc {

Json account_transition_json(const AccountTransition& transition);

}  // namespace qc
