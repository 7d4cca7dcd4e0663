#include "io/format_table.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace glassmere {

namespace {

enum TCodecPresence : uint8_t { kNone, kEmpty };

struct TBuiltIn {
  int id;
  const char* name;
  const char* extensions;
  uint16_t page;
  TCodecPresence reader;
  TCodecPresence writer;
};

// Built-in entries carry an empty procedure or none; their real readers and
// writers are the I/O component's own load and save methods.
constexpr TBuiltIn kBuiltIns[] = {
    {ftTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", ppTIFF, kEmpty, kEmpty},
    {ftGIF, "CompuServe Bitmap", "GIF", ppGIF, kEmpty, kEmpty},
    {ftJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", ppJPEG, kEmpty, kEmpty},
    {ftPCX, "PaintBrush", "PCX", ppPCX, kEmpty, kEmpty},
    {ftBMP, "Windows Bitmap", "BMP;DIB;RLE", ppBMP, kEmpty, kEmpty},
    {ftBMPRAW, "Raw Bitmap", "", ppNone, kEmpty, kEmpty},
    {ftICO, "Windows Icon", "ICO", ppNone, kEmpty, kEmpty},
    {ftCUR, "Windows Cursor", "CUR", ppNone, kEmpty, kNone},
    {ftPNG, "Portable Network Graphics", "PNG", ppPNG, kEmpty, kEmpty},
    {ftDICOM, "DICOM Bitmap", "DCM;DIC;DICOM;V2", ppNone, kEmpty, kNone},
    {ftWMF, "Windows Metafile", "WMF", ppNone, kEmpty, kNone},
    {ftEMF, "Enhanced Windows Metafile", "EMF", ppNone, kEmpty, kNone},
    {ftTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", ppTGA, kEmpty, kEmpty},
    {ftPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", ppNone, kEmpty, kEmpty},
    {ftWBMP, "Wireless Bitmap", "WBMP", ppNone, kEmpty, kEmpty},
    {ftJP2, "JPEG2000", "JP2", ppJ2000, kEmpty, kEmpty},
    {ftJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", ppJ2000, kEmpty, kEmpty},
    {ftPS, "PostScript Level 2", "PS;EPS", ppNone, kNone, kEmpty},
    {ftPDF, "Adobe PDF", "PDF", ppNone, kNone, kEmpty},
    {ftDCX, "Multipage PCX", "DCX", ppNone, kEmpty, kEmpty},
    {ftRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", ppNone, kEmpty, kNone},
    {ftPSD, "Photoshop PSD", "PSD", ppNone, kEmpty, kEmpty},
    {ftVOBJ, "Vectorial objects", "VOBJ", ppNone, kEmpty, kEmpty},
    {ftLYR, "Layers", "LYR", ppNone, kEmpty, kEmpty},
    {ftALL, "Layers and objects", "ALL", ppNone, kEmpty, kEmpty},
    // HD Photo needs the platform's imaging component, which is absent here,
    // so its entry is left out as the table allows.
};

std::vector<TPxFileFormatInfo>& Table() {
  static std::vector<TPxFileFormatInfo> table = [] {
    std::vector<TPxFileFormatInfo> t;
    for (const TBuiltIn& b : kBuiltIns) {
      TPxFileFormatInfo info;
      info.FileType = b.id;
      info.FullName = b.name;
      info.Extensions = b.extensions;
      info.InternalFormat = true;
      info.DialogPage = b.page;
      if (b.reader == kEmpty) info.ReadFunction = [](TStream&, TPxBitmap&, TIOParamsVals&, TProgressRec&, bool) {};
      if (b.writer == kEmpty) info.WriteFunction = [](TStream&, TPxBitmap&, TIOParamsVals&, TProgressRec&) {};
      info.TryFunction = [](TStream&) { return false; };
      t.push_back(std::move(info));
    }
    return t;
  }();
  return table;
}

size_t BuiltInCount() { return std::size(kBuiltIns); }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const std::vector<TPxFileFormatInfo>& FileFormats() { return Table(); }

std::string ExtractLowerExtension(std::string_view fileName) {
  const size_t slash = fileName.find_last_of('/');
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string_view::npos || dot < start) return {};
  return Lower(fileName.substr(dot));
}

const TPxFileFormatInfo* FindFormatByExtension(std::string_view extension) {
  std::string ext = Lower(extension);
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  for (const TPxFileFormatInfo& info : Table()) {
    std::string_view list = info.Extensions;
    while (!list.empty()) {
      const size_t semi = list.find(';');
      const std::string_view part = list.substr(0, semi);
      if (!part.empty() && Lower(part) == ext) return &info;
      if (semi == std::string_view::npos) break;
      list.remove_prefix(semi + 1);
    }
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
  info.InternalFormat = false;
  Table().push_back(std::move(info));
}

void UnregisterFileFormats() { Table().resize(BuiltInCount()); }

}  // namespace glassmere
