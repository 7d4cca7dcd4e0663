// WMF and EMF: the format records and the metafile import of TImageIO.
#include <algorithm>
#include <span>
#include <vector>

#include "image/px_dibbitmap.h"
#include "io/format_table.h"
#include "io/formats/content_tests.h"
#include "io/image_io.h"
#include "io/metafile/metafile.h"

namespace glassmere {

namespace {

// The largest side of an imported picture; larger ones are scaled to fit.
constexpr int kMaxImportSide = 8000;
// The colour that no drawing is expected to use: what keeps it after the
// second pass is blank background.
constexpr TColor kKeyColor = 3 | (2 << 8) | (1 << 16);

// The size the caller asks for: both positive, that size; one negative, the
// other side follows the picture's proportions; both negative, the
// picture's own size. Integer division throughout, as the sizes are pixels.
void RequestedSize(const TMetafileHeader& header, int width, int height, int64_t& w, int64_t& h) {
  w = header.Width;
  h = header.Height;
  if (width >= 1 && height >= 1) {
    w = width;
    h = height;
  } else if (width < 0 && height >= 1) {
    h = height;
    w = int64_t(height) * header.Width / header.Height;
  } else if (height < 0 && width >= 1) {
    w = width;
    h = int64_t(header.Height) * width / header.Width;
  }
  if (w > kMaxImportSide || h > kMaxImportSide) {
    if (w < h) {
      w = w * kMaxImportSide / h;
      h = kMaxImportSide;
    } else {
      h = h * kMaxImportSide / w;
      w = kMaxImportSide;
    }
  }
  // A very slender picture would scale to no pixels at all; it keeps one.
  w = std::max<int64_t>(w, 1);
  h = std::max<int64_t>(h, 1);
}

// Marks in the buffer's alpha channel every pixel that the drawing left at
// the key colour as transparent, every other one as opaque.
void KeyToAlpha(const TPxDibbitmap& keyed, TPxBitmap& bitmap) {
  TPxBitmap& alpha = bitmap.AlphaChannel();
  const TRGB key = ColorToTRGB(kKeyColor);
  for (int y = 0; y < keyed.Height(); ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(keyed.ScanLine(y));
    uint8_t* out = alpha.ScanLine(y);
    for (int x = 0; x < keyed.Width(); ++x) out[x] = row[x] == key ? 0 : 255;
  }
}

// The import from the file's bytes (steps 1 to 9 of the import); the
// caller ends the operation.
void ImportMetafileBytes(TImageIO& io, std::span<const uint8_t> data, int width, int height, bool withAlpha) {
  TMetafileHeader header;
  std::string error;
  if (!ReadMetafileHeader(data, header, error)) {
    io.Fail(iosCorrupt, "metafile: " + error);
    return;
  }
  io.fAborting = false;
  if (header.Width == 0 || header.Height == 0) {
    io.Fail(iosCorrupt, "metafile: the picture's size is " + std::to_string(header.Width) + " x " +
                            std::to_string(header.Height) + " pixels");
    return;
  }
  if (!io.PrepareBuffer() || width == 0 || height == 0) return;
  io.Params().ResetInfo();
  int64_t w = 0, h = 0;
  RequestedSize(header, width, height, w, h);

  TPxBitmap& bitmap = *io.Bitmap();
  TPxDibbitmap surface;
  if (!surface.Allocate(int(w), int(h), 24)) {
    io.Fail(iosTooLarge, "metafile: a drawing surface of " + std::to_string(w) + " x " + std::to_string(h) +
                             " pixels cannot be made");
    return;
  }
  TProgressRec progress = io.MakeProgress();
  PlayMetafile(data, header, io.Background(), surface, progress);
  if (!CopyFromTDibBitmap(surface, bitmap)) {
    if (io.Failure().Status == iosOK) io.Fail(iosTooLarge, "metafile: the image buffer cannot be allocated");
    io.fAborting = true;
    return;
  }
  bitmap.RemoveAlphaChannel();

  TIOParamsVals& p = io.Params();
  p.fFileName.clear();
  p.fFileType = header.Kind == mkEMF ? ftEMF : ftWMF;
  p.fBitsPerSample = 8;
  p.fSamplesPerPixel = 3;
  p.fWidth = p.fOriginalWidth = surface.Width();
  p.fHeight = p.fOriginalHeight = surface.Height();
  p.SetDpiX(DefaultDpi());
  p.SetDpiY(DefaultDpi());
  p.FreeColorMap();
  io.PassDpiToView();

  if (withAlpha && !io.fAborting) {
    TProgressRec quiet = progress.Silent();
    PlayMetafile(data, header, kKeyColor, surface, quiet);
    KeyToAlpha(surface, bitmap);
  }
  io.Update();
}

// Opening a metafile draws it at its own size, with the blank background
// transparent.
void ImportAtOwnSize(TImageIO& io, const std::filesystem::path& fileName) { io.ImportMetafile(fileName, -1, -1, true); }

// The same from a caller's stream (memory loads and the fuzz targets).
void ImportStreamAtOwnSize(TImageIO& io, TStream& stream) {
  const int64_t size = stream.Size() - stream.Position();
  std::vector<uint8_t> data(size_t(std::max<int64_t>(size, 0)));
  data.resize(size_t(std::max<int64_t>(stream.Read(data.data(), int64_t(data.size())), 0)));
  ImportMetafileBytes(io, data, -1, -1, true);
  io.EndOperation();
}

bool IsWMFContent(TStream& stream) {
  uint8_t h[4] = {};
  if (PeekBytes(stream, h, 4) < 4) return false;
  // The placeable key, or a standard header (type 1 or 2, nine words).
  return (h[0] == 0xD7 && h[1] == 0xCD && h[2] == 0xC6 && h[3] == 0x9A) ||
         ((h[0] == 1 || h[0] == 2) && h[1] == 0 && h[2] == 9 && h[3] == 0);
}

bool IsEMFContent(TStream& stream) {
  uint8_t h[44] = {};
  if (PeekBytes(stream, h, 44) < 44) return false;
  return h[0] == 1 && h[1] == 0 && h[2] == 0 && h[3] == 0 && h[40] == ' ' && h[41] == 'E' && h[42] == 'M' &&
         h[43] == 'F';
}

}  // namespace

extern constinit const TFormatRecord kWMFFormat{
    .Id = ftWMF,
    .Name = "wmf",
    .Description = "Windows Metafile",
    .Extensions = "WMF",
    .InOpenDialog = true,
    .TableWrite = tpNone,
    .IsContent = IsWMFContent,
    .LoadStream = ImportStreamAtOwnSize,
    .LoadFile = ImportAtOwnSize,
};

extern constinit const TFormatRecord kEMFFormat{
    .Id = ftEMF,
    .Name = "emf",
    .Description = "Enhanced Windows Metafile",
    .Extensions = "EMF",
    .TableWrite = tpNone,
    .IsContent = IsEMFContent,
    .LoadStream = ImportStreamAtOwnSize,
    .LoadFile = ImportAtOwnSize,
};

void TImageIO::ImportMetafile(const std::filesystem::path& fileName, int width, int height, bool withAlpha) {
  fFailure.Clear();
  std::vector<uint8_t> data;
  try {
    TFileStream file(fileName, fmOpenRead);
    data.resize(size_t(std::max<int64_t>(file.Size(), 0)));
    data.resize(size_t(std::max<int64_t>(file.Read(data.data(), int64_t(data.size())), 0)));
  } catch (const EStreamError& e) {
    Fail(iosIOError, e.what());
    EndOperation();
    throw;
  }
  ImportMetafileBytes(*this, data, width, height, withAlpha);
  if (!fAborting) Params().fFileName = fileName.string();
  EndOperation();
}

}  // namespace glassmere
