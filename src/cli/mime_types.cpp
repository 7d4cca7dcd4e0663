/*
 * Builds the MIME type list of every readable format by joining the format records with a fixed
 * extension table. ReadableExtensions walks FormatRecords, keeps the records that can read, and
 * splits each one's ";"-separated extension list. ReadableMimeTypes looks each extension up in
 * kMimeTable, splits that entry's types and keeps each type once, in first-seen order.
 * UnmappedReadableExtensions lists the readable extensions that have no table entry. Lookups
 * compare the strings exactly and are case-sensitive, so the table's upper-case extensions match
 * only upper-case names from the records.
 */
#include "cli/mime_types.h"

#include <algorithm>
#include <sstream>
#include <string_view>

#include "io/format_table.h"

namespace glassmere {
namespace {

// The types the freedesktop.org shared MIME database gives each extension
// (its main name first, then the older names programs still announce).
struct TExtensionMime {
  // Compared byte for byte with the extensions from the format records, so "tif" would not match
  // "TIF".
  std::string_view Extension;
  // The first type is the one listed first in the output. An entry with several types adds each of
  // them.
  std::string_view Types;  // separated by ";"
};

// Searched linearly in order, so if an extension appeared twice only its first entry would ever be
// found.
constexpr TExtensionMime kMimeTable[] = {
    {"TIF", "image/tiff"},         {"TIFF", "image/tiff"},
    {"FAX", "image/fax-g3"},       {"G3N", "image/fax-g3"},
    {"G3F", "image/fax-g3"},       {"XIF", "image/tiff"},
    {"GIF", "image/gif"},          {"JPG", "image/jpeg"},
    {"JPEG", "image/jpeg"},        {"JPE", "image/jpeg"},
    {"JIF", "image/jpeg"},         {"PCX", "image/vnd.zbrush.pcx;image/x-pcx"},
    {"DCX", "image/x-dcx"},        {"BMP", "image/bmp;image/x-bmp"},
    {"DIB", "image/bmp"},          {"RLE", "image/bmp"},
    {"ICO", "image/vnd.microsoft.icon;image/x-icon"},
    {"CUR", "image/x-win-bitmap"}, {"PNG", "image/png"},
    {"WMF", "image/wmf;image/x-wmf"},
    {"EMF", "image/emf;image/x-emf"},
    {"TGA", "image/x-tga"},        {"TARGA", "image/x-tga"},
    {"VDA", "image/x-tga"},        {"ICB", "image/x-tga"},
    {"VST", "image/x-tga"},        {"PIX", "image/x-tga"},
    {"WBMP", "image/vnd.wap.wbmp"},
    {"JP2", "image/jp2"},          {"J2K", "image/x-jp2-codestream"},
    {"JPC", "image/x-jp2-codestream"},
    {"J2C", "image/x-jp2-codestream"},
    {"PSD", "image/vnd.adobe.photoshop;image/x-psd"},
    {"PXM", "image/x-portable-anymap"},
    {"PPM", "image/x-portable-pixmap"},
    {"PGM", "image/x-portable-graymap"},
    {"PBM", "image/x-portable-bitmap"},
};

// Empty pieces are dropped: "a;;b;" gives {"a", "b"} and an empty view gives no parts.
std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in{std::string(text)};
  while (std::getline(in, part, ';')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// Returns the first entry with an exact match, or nullptr when there is none. Callers skip or
// report that case instead of dereferencing it.
const TExtensionMime* FindMime(std::string_view extension) {
  for (const TExtensionMime& entry : kMimeTable) {
    if (entry.Extension == extension) return &entry;
  }
  return nullptr;
}

// The readable extensions, in table order.
std::vector<std::string> ReadableExtensions() {
  std::vector<std::string> extensions;
  for (const TFormatRecord* record : FormatRecords()) {
    if (!record->CanRead()) continue;
    // The strings are moved out of Split's temporary vector, which is discarded right after this
    // loop.
    for (std::string& ext : Split(record->Extensions)) extensions.push_back(std::move(ext));
  }
  return extensions;
}

}  // namespace

std::string ReadableMimeTypes() {
  std::vector<std::string> types;
  for (const std::string& ext : ReadableExtensions()) {
    const TExtensionMime* entry = FindMime(ext);
    if (entry == nullptr) continue;
    for (std::string& type : Split(entry->Types)) {
      // Deduplicates by a linear search. TIF, TIFF and XIF all add only one "image/tiff", at the
      // position of the first of them.
      if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(std::move(type));
    }
  }
  std::string list;
  // Every type gets a trailing ";", the last one included. With no mapped extensions the result is
  // an empty string.
  for (const std::string& type : types) list += type + ";";
  return list;
}

std::vector<std::string> UnmappedReadableExtensions() {
  std::vector<std::string> missing;
  for (const std::string& ext : ReadableExtensions()) {
    // Each readable extension that the table lacks is reported. An extension listed by two
    // readable records appears twice.
    if (FindMime(ext) == nullptr) missing.push_back(ext);
  }
  return missing;
}

}  // namespace glassmere
