#pragma once
// JSON forms of the command results: compact, keys in declared order, every key present with
// null for an absent optional value.
#include "common/json.h"
#include "core/state.h"

namespace qc {

Json account_transition_json(const AccountTransition& transition);

}  // namespace qc
