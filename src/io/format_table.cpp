/*
 * Builds the format table from the records listed in format_list.h, expanding GLASSMERE_FORMAT
 * twice: once to declare each record, once to collect pointers to them in list order. The
 * TPxFileFormatInfo descriptors are made from those records on first use. RegisterFileFormat can
 * add to them, and UnregisterFileFormats cuts back to the built-in count, which works because the
 * built-ins come first. Lookups scan from the start and return the first match, so list order
 * decides between duplicate ids or extensions.
 */
#include "io/format_table.h"

#include <algorithm>
#include <cctype>

namespace glassmere {

// Declares one extern record per listed format; the records are defined in each format's own file.
#define GLASSMERE_FORMAT(name) extern const TFormatRecord k##name##Format;
#include "io/formats/format_list.h"
#undef GLASSMERE_FORMAT

namespace {

// The built-in records in table order. HD Photo needs the platform's imaging
// component, which is absent here, so its entry is left out as the table
// allows.
const std::vector<const TFormatRecord*>& Records() {
  static const std::vector<const TFormatRecord*> records = {
#define GLASSMERE_FORMAT(name) &k##name##Format,
#include "io/formats/format_list.h"
#undef GLASSMERE_FORMAT
  };
  return records;
}

// Built-in descriptors carry an empty procedure or none, as the table shows;
// their real readers and writers are the records' own.
TPxFileFormatInfo DescriptorOf(const TFormatRecord& record) {
  TPxFileFormatInfo info;
  info.FileType = record.Id;
  info.FullName = record.Description;
  info.Extensions = record.Extensions;
  info.InternalFormat = true;
  info.DialogPage = record.DialogPage;
  // A built-in gets a do-nothing callable instead of an empty one, so a non-empty function tells
  // table users that the procedure exists.
  if (record.TableRead == tpEmpty) info.ReadFunction = [](TStream&, TPxBitmap&, TIOParamsVals&, TProgressRec&, bool) {};
  if (record.TableWrite == tpEmpty) info.WriteFunction = [](TStream&, TPxBitmap&, TIOParamsVals&, TProgressRec&) {};
  // Always false: built-in content recognition goes through the records' IsContent, not through
  // the table.
  info.TryFunction = [](TStream&) { return false; };
  return info;
}

std::vector<TPxFileFormatInfo>& Table() {
  static std::vector<TPxFileFormatInfo> table = [] {
    std::vector<TPxFileFormatInfo> t;
    for (const TFormatRecord* record : Records()) t.push_back(DescriptorOf(*record));
    return t;
  }();
  return table;
}

size_t BuiltInCount() { return Records().size(); }

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// wanted must already be lower case. Empty parts are skipped. For "BMP;DIB;RLE" and "dib", the
// second part matches.
bool ListHas(std::string_view list, char separator, std::string_view wanted) {
  while (!list.empty()) {
    const size_t cut = list.find(separator);
    const std::string_view part = list.substr(0, cut);
    if (!part.empty() && Lower(part) == wanted) return true;
    if (cut == std::string_view::npos) break;
    list.remove_prefix(cut + 1);
  }
  return false;
}

}  // namespace

const std::vector<TPxFileFormatInfo>& FileFormats() { return Table(); }

const std::vector<const TFormatRecord*>& FormatRecords() { return Records(); }

const TFormatRecord* FindFormatRecord(int fileType) {
  for (const TFormatRecord* record : Records()) {
    if (record->Id == fileType) return record;
  }
  return nullptr;
}

const char* FileTypeDescription(int fileType) {
  if (const TFormatRecord* record = FindFormatRecord(fileType)) return record->Description;
  // Types that name what a frame came from rather than a format of the table.
  switch (fileType) {
    case ftAVI: return "Video frame";
    case ftHDP: return "Microsoft HD Photo";
    default: return "";
  }
}

const TFormatRecord* FindSaveRecord(std::string_view lowerExtension) {
  // Needs a dot and at least one character. Extensions holds bare names, so the dot is dropped for
  // it, while ExtraSaveExtensions is compared with the dot.
  if (lowerExtension.size() < 2 || lowerExtension.front() != '.') return nullptr;
  const std::string_view bare = lowerExtension.substr(1);
  for (const TFormatRecord* record : Records()) {
    if (ListHas(record->Extensions, ';', bare) || ListHas(record->ExtraSaveExtensions, ';', lowerExtension)) {
      return record;
    }
  }
  return nullptr;
}

std::string ExtractLowerExtension(std::string_view fileName) {
  // Only '/' separates folders. In "a.b/c" the dot lies before the start of the name, so the
  // result is empty.
  const size_t slash = fileName.find_last_of('/');
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string_view::npos || dot < start) return {};
  return Lower(fileName.substr(dot));
}

const TPxFileFormatInfo* FindFormatByExtension(std::string_view extension) {
  std::string ext = Lower(extension);
  // One leading dot is dropped, so ".png" and "PNG" both become "png".
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  for (const TPxFileFormatInfo& info : Table()) {
    if (ListHas(info.Extensions, ';', ext)) return &info;
  }
  return nullptr;
}

const TPxFileFormatInfo* FindFormatById(int fileType) {
  for (const TPxFileFormatInfo& info : Table()) {
    if (info.FileType == fileType) return &info;
  }
  return nullptr;
}

void RegisterFileFormat(TPxFileFormatInfo info) {
  // Registered formats are always marked external, whatever the caller passed.
  info.InternalFormat = false;
  Table().push_back(std::move(info));
}

// Keeps the first BuiltInCount entries, which are the built-ins.
void UnregisterFileFormats() { Table().resize(BuiltInCount()); }

}  // namespace glassmere
