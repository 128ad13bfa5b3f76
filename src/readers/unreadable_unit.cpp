/*
 * Turns a failed read into a reportable record, with a fixed code as fallback.
 */
#include "readers/unreadable_unit.h"

namespace qc::readers {

UnreadableUnit unreadable_unit_from_error(std::string external_id, const FsError& error) {
  return UnreadableUnit{std::move(external_id), error.message, source_error_code(error).value_or(kSourceUnreadable)};
}

}  // namespace qc::readers
