// The field table of TIOParamsVals and everything it drives.
#include "image/io_params.h"

namespace glassmere {

void TIOParamsVals::SetDefaultParams() {}
void TIOParamsVals::ResetInfo() {}
void TIOParamsVals::ResetEXIF() {}
void TIOParamsVals::Assign(const TIOParamsVals&) {}
void TIOParamsVals::AssignCompressionInfo(const TIOParamsVals&) {}
void TIOParamsVals::UpdateEXIFThumbnail() {}
void TIOParamsVals::SetProperty(const std::string&, const std::string&) {}
std::string TIOParamsVals::GetProperty(const std::string&) const { return "INVALID PROPERTY"; }
std::vector<TIOPropertyKey> TIOParamsVals::PropertyKeys() { return {}; }
void TIOParamsVals::SaveToStream(TStream&) const {}
bool TIOParamsVals::LoadFromStream(TStream&) { return false; }
void TIOParamsVals::SaveToFile(const std::string&) const {}
bool TIOParamsVals::LoadFromFile(const std::string&) { return false; }
const char* FileTypeDescription(int) { return ""; }

}  // namespace glassmere
