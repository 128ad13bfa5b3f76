#pragma once
// The two-pass RTF conversion, kept as a reference for the one-pass one (see rtf_oracle.cpp).
#include <string>
#include <string_view>
#include <variant>

#include "readers/rtf.h"
#include "readers/rtf_reader.h"

namespace qc::readers::oracle {

RtfResult rtf_to_text(std::string_view rtf);
RtfPrepass rewrite_rtf_for_reader(std::string_view rtf);
std::variant<std::string, RtfReaderError> read_rtf_plain_text(std::string_view rtf);

}  // namespace qc::readers::oracle
