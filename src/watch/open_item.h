#pragma once
// open_in_native_app: a watched manuscript's item opened in the writing application through the
// desktop's shell open (the application registered for the file's type or the link's scheme).
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "core/app.h"

namespace qc::watch {

Result<Json> open_in_native_app(App& app, const std::string& bundle_path, const std::string& uuid);

}  // namespace qc::watch
