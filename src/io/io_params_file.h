// Storing a parameter record as "KEY=value" lines (UTF-8) and reading it
// back. Lists, profiles and owned objects are not stored, nor the abort flag.
#pragma once

#include <filesystem>

#include "base/stream.h"
#include "image/io_params.h"

namespace glassmere {

void SaveParamsToStream(const TIOParamsVals& params, TStream& stream);
// False when the stream holds no such text.
bool LoadParamsFromStream(TIOParamsVals& params, TStream& stream);
void SaveParamsToFile(const TIOParamsVals& params, const std::filesystem::path& fileName);  // throws EStreamError
bool LoadParamsFromFile(TIOParamsVals& params, const std::filesystem::path& fileName);      // throws EStreamError

}  // namespace glassmere
