/*
 * Writes the epochs before and after an account transition as a JSON object.
 */
#include "core/result_forms.h"

namespace qc {

Json account_transition_json(const AccountTransition& t) {
  Json out = Json::object();
  out["previousEpoch"] = t.previous_epoch;
  out["currentEpoch"] = t.current_epoch;
  return out;
}

}  // namespace qc
