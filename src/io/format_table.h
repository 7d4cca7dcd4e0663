// The process-wide table of file formats: ids, names, extensions, pages.
// Built once from the format records; lookups walk it from the start.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress.h"
#include "base/stream.h"
#include "io/format_record.h"

namespace glassmere {

class TPxBitmap;
class TIOParamsVals;

// File-type ids. 15 (ftAVI) is the type of a frame read from a video file.
enum : int {
  ftUnknown = 0, ftTIFF = 1, ftGIF = 2, ftJPEG = 3, ftPCX = 4, ftBMP = 5, ftICO = 6, ftCUR = 7,
  ftPNG = 8, ftWMF = 9, ftEMF = 10, ftTGA = 11, ftPXM = 12, ftJP2 = 13, ftJ2K = 14, ftAVI = 15,
  ftWBMP = 16, ftPS = 17, ftPDF = 18, ftDCX = 19, ftRAW = 20, ftBMPRAW = 21, ftPSD = 24,
  ftVOBJ = 25, ftLYR = 26, ftALL = 27, ftDICOM = 28, ftHDP = 29,
};

// Option pages of the save dialog's advanced options.
enum TPreviewParams : uint16_t {
  ppNone = 0, ppJPEG = 1, ppTIFF = 2, ppGIF = 4, ppBMP = 8, ppPCX = 16, ppPNG = 32, ppTGA = 64,
  ppJ2000 = 128,
};

// Registered-format contract.
using TReadFunction =
    std::function<void(TStream&, TPxBitmap&, TIOParamsVals&, TProgressRec&, bool preview)>;
using TWriteFunction = std::function<void(TStream&, TPxBitmap&, TIOParamsVals&, TProgressRec&)>;
using TTryFunction = std::function<bool(TStream&)>;

struct TPxFileFormatInfo {
  int FileType = ftUnknown;
  std::string FullName;
  std::string Extensions;  // upper case, no dots, separated by ";"
  bool InternalFormat = false;
  uint16_t DialogPage = ppNone;
  TReadFunction ReadFunction;    // empty: none
  TWriteFunction WriteFunction;  // empty: none
  TTryFunction TryFunction;
};

// The table in list order (built on first use).
const std::vector<TPxFileFormatInfo>& FileFormats();

// Lower-cased extension with its dot (".png"); empty when the name has none.
std::string ExtractLowerExtension(std::string_view fileName);
// Extension with or without the dot, any case. nullptr when none matches.
const TPxFileFormatInfo* FindFormatByExtension(std::string_view extension);
const TPxFileFormatInfo* FindFormatById(int fileType);

// Description of a file type id ("TIFF Bitmap", "Portable Network Graphics",
// ...); empty for an unknown id.
const char* FileTypeDescription(int fileType);

// The built-in formats' records, in table order.
const std::vector<const TFormatRecord*>& FormatRecords();
// The record of a built-in format; nullptr for an id without one.
const TFormatRecord* FindFormatRecord(int fileType);
// The record whose writer a typed save name with this extension selects
// (lower case, with the dot); nullptr when none.
const TFormatRecord* FindSaveRecord(std::string_view lowerExtension);

// Adds a format an application reads or writes itself (InternalFormat false).
void RegisterFileFormat(TPxFileFormatInfo info);
// Drops formats added by RegisterFileFormat (tests).
void UnregisterFileFormats();

}  // namespace glassmere
