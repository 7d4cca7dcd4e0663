#include "io/io_params_file.h"

#include <cctype>
#include <string>
#include <vector>

namespace glassmere {

namespace {

// The abort flag belongs to the running component, not to what is stored.
// Keys compare as the text interface compares them: control characters
// dropped, upper case.
bool IsAbortingKey(const std::string& key) {
  std::string k;
  for (char c : key) {
    if (static_cast<unsigned char>(c) >= 32 && c != 127) k += char(std::toupper(static_cast<unsigned char>(c)));
  }
  return k == "ABORTING";
}

}  // namespace

void SaveParamsToStream(const TIOParamsVals& params, TStream& stream) {
  std::string text;
  for (const TIOPropertyKey& k : TIOParamsVals::PropertyKeys()) {
    if (k.ReadOnly || k.Key == "ABORTING") continue;
    text += k.Key + "=" + params.GetProperty(k.Key) + "\n";
  }
  stream.WriteExact(text.data(), int64_t(text.size()));
}

bool LoadParamsFromStream(TIOParamsVals& params, TStream& stream) {
  std::vector<uint8_t> data;
  if (!ReadRest(stream, data, uint64_t(1) << 24)) return false;
  const std::string text(data.begin(), data.end());
  bool any = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    if (IsAbortingKey(key)) continue;
    params.SetProperty(key, line.substr(eq + 1));  // a trailing "\r" is a control character
    any = true;
  }
  return any;
}

void SaveParamsToFile(const TIOParamsVals& params, const std::filesystem::path& fileName) {
  TFileStream stream(fileName, fmCreate);
  SaveParamsToStream(params, stream);
}

bool LoadParamsFromFile(TIOParamsVals& params, const std::filesystem::path& fileName) {
  TFileStream stream(fileName, fmOpenRead);
  return LoadParamsFromStream(params, stream);
}

}  // namespace glassmere
