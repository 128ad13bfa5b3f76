#pragma once
// A unit (a document or a scene) whose text could not be read, as the sync and the parse
// commands report it.
#include <string>

#include "readers/source_read.h"

namespace qc::readers {

struct UnreadableUnit {
  std::string external_id;
  std::string message;  // the read failure's display text
  std::string code;     // source_error_code of the failure, else "source_unreadable"
};

inline constexpr const char* kSourceUnreadable = "source_unreadable";

// The one constructor of an unreadable unit from a failed read.
UnreadableUnit unreadable_unit_from_error(std::string external_id, const FsError& error);

}  // namespace qc::readers
