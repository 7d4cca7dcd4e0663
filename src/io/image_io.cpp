#include "io/image_io.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <system_error>

#include "io/resample.h"

namespace glassmere {

namespace {

// Runs `action` when the scope ends, also by an exception: the finishing step
// of every load and save.
template <typename F>
class TFinally {
 public:
  explicit TFinally(F f) : f_(std::move(f)) {}
  ~TFinally() { f_(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F f_;
};

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::string LowerString(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// --- hooks the parameter record calls back through --------------------------

void NotifyViewDpi(TImageIO* io, int dpiX, int dpiY) {
  if (io != nullptr && io->AttachedView() != nullptr) io->AttachedView()->SetDpi(dpiX, dpiY);
}

bool AttachedBitmapSize(TImageIO* /*io*/, int& /*w*/, int& /*h*/) {
  // No platform bitmap is ever attached here; the buffer is a TPxBitmap.
  return false;
}

bool* AbortingFlagOf(TImageIO* io) { return io != nullptr ? &io->fAborting : nullptr; }

const TPxBitmap* AttachedBitmap(TImageIO* io) { return io != nullptr ? io->Bitmap() : nullptr; }

// --- construction -------------------------------------------------------------

TImageIO::TImageIO(TPxBitmap* bitmap, TAttachedView* view) : fPxBitmap(bitmap), fImageView(view) {
  InitializeImageIO();
  fParams = std::make_unique<TIOParamsVals>(this);
}

TImageIO::~TImageIO() = default;

TColor TImageIO::Background() const {
  return fImageView != nullptr ? fImageView->Background() : fBackground;
}

void TImageIO::SetBackground(TColor color) {
  if (fImageView != nullptr) {
    fImageView->SetBackground(color);
  } else {
    fBackground = color;
  }
}

void TImageIO::Update() {
  if (fImageView != nullptr) fImageView->Update();
}

// --- shared steps -------------------------------------------------------------

void TImageIO::IntProgress(int percent) {
  if (fOnProgress) fOnProgress(this, percent);
}

TProgressRec TImageIO::MakeProgress() {
  TProgressRec progress;
  progress.fOnProgress = [this](void*, int percent) { IntProgress(percent); };
  progress.Sender = this;
  progress.Aborting = &fAborting;
  return progress;
}

void TImageIO::EndOperation() {
  IntProgress(100);
  if (fOnFinishWork) fOnFinishWork();
}

void TImageIO::ApplyDefaultDpi() {
  TIOParamsVals& p = Params();
  if (p.fDpiX < 2 || p.fDpiY < 2) {
    p.SetDpiX(p.fDpiX < 2 ? DefaultDpi() : p.fDpiX);
    p.SetDpiY(p.fDpiY < 2 ? DefaultDpi() : p.fDpiY);
  }
}

void TImageIO::PassDpiToView() {
  if (fImageView != nullptr) fImageView->SetDpi(Params().fDpiX, Params().fDpiY);
}

void TImageIO::EqualizeDpi() {
  if (!fAutoAdjustDPI || fPxBitmap == nullptr) return;
  TIOParamsVals& p = Params();
  const int dpiX = p.fDpiX, dpiY = p.fDpiY;
  if (dpiX == dpiY || dpiX <= 0 || dpiY <= 0) return;
  if (fPxBitmap->Width() <= 0 || fPxBitmap->Height() <= 0 || p.fWidth <= 0 || p.fHeight <= 0) return;
  int newWidth = fPxBitmap->Width(), newHeight = fPxBitmap->Height();
  if (p.fHeight < p.fWidth) {
    newHeight = int(double(fPxBitmap->Height()) / dpiY * dpiX);
    p.SetDpiY(dpiX);
  } else {
    newWidth = int(double(fPxBitmap->Width()) / dpiX * dpiY);
    p.SetDpiX(dpiY);
  }
  if (newWidth < 1 || newHeight < 1) return;
  if (fFilteredAdjustDPI && fPxBitmap->PixelFormat() != px24RGB) fPxBitmap->SetPixelFormat(px24RGB);
  ResampleNearest(*fPxBitmap, newWidth, newHeight);
  p.fWidth = newWidth;
  p.fHeight = newHeight;
}

void TImageIO::NoReader() {
  fAborting = true;
  EndOperation();
}

void TImageIO::NoWriter() { fAborting = true; }

// --- the common load steps ----------------------------------------------------

void TImageIO::RunLoadSteps(TStream& stream, const TLoadSteps& steps, const TReadCall& read) {
  fAborting = false;
  fPxBitmap->RemoveAlphaChannel(false);
  TProgressRec progress = MakeProgress();
  std::unique_ptr<TPxMask> mask;
  read(stream, progress, mask, fPreviewOnly);
  ApplyDefaultDpi();
  if (mask) {
    fPxBitmap->AlphaChannel().CopyFromTPxMask(mask.get());
    mask.reset();
  }
  if (steps.EqualizeAndPassDpi) EqualizeDpi();
  Params().fFileType = steps.FileType;
}

bool TImageIO::BeginLoad(const TLoadSteps& steps) {
  fAborting = !steps.AbortingStartsFalse;
  if (!PrepareBuffer()) {
    EndOperation();
    return false;
  }
  Params().ResetInfo();
  return true;
}

void TImageIO::ReadAndFinish(TStream& stream, const TLoadSteps& steps, const TReadCall& read,
                             const std::string& fileName) {
  if (steps.BufferedRead) {
    TBufferedReadStream buffered(stream);
    RunLoadSteps(buffered, steps, read);
  } else {
    RunLoadSteps(stream, steps, read);
  }
  Params().fFileName = fileName;
  if (steps.EqualizeAndPassDpi) PassDpiToView();
  Update();
}

void TImageIO::LoadFileWith(const std::filesystem::path& fileName, const TLoadSteps& steps,
                            const TReadCall& read) {
  if (!BeginLoad(steps)) return;
  TFinally end([this] { EndOperation(); });
  TFileStream file(fileName, fmOpenRead);
  ReadAndFinish(file, steps, read, fileName.string());
}

void TImageIO::LoadStreamWith(TStream& stream, const TLoadSteps& steps, const TReadCall& read) {
  if (!BeginLoad(steps)) return;
  TFinally end([this] { EndOperation(); });
  ReadAndFinish(stream, steps, read, std::string());
}

// --- the common save steps ----------------------------------------------------

void TImageIO::SaveFileWith(const std::filesystem::path& fileName, int fileType, const TWriteCall& write) {
  fAborting = true;
  if (!PrepareBuffer()) {
    EndOperation();
    return;
  }
  TFinally end([this] { EndOperation(); });
  std::filesystem::path tempPath;
  std::unique_ptr<TFileStream> file = TFileStream::CreateBeside(fileName, tempPath);
  bool written = false;
  TFinally dropPartial([&] {
    if (!written) {
      file.reset();
      std::error_code ignored;
      std::filesystem::remove(tempPath, ignored);
    }
  });
  fAborting = false;
  TProgressRec progress = MakeProgress();
  write(*file, progress);
  file.reset();
  if (!fAborting) {
    std::error_code error;
    std::filesystem::rename(tempPath, fileName, error);
    if (error) {
      fAborting = true;
      throw EStreamError("Cannot create file \"" + fileName.string() + "\". " + error.message());
    }
    written = true;
  }
  Params().fFileName = fileName.string();
  Params().fFileType = fileType;
}

void TImageIO::SaveStreamWith(TStream& stream, const TWriteCall& write) {
  fAborting = true;
  if (!PrepareBuffer()) {
    EndOperation();
    return;
  }
  TFinally end([this] { EndOperation(); });
  fAborting = false;
  TProgressRec progress = MakeProgress();
  write(stream, progress);
}

// --- dispatch -----------------------------------------------------------------

void TImageIO::LoadFromFile(const std::filesystem::path& fileName) {
  if (fPxBitmap == nullptr) return;
  const std::string name = fileName.string();
  if (name.empty()) {
    fAborting = true;
    EndOperation();
    return;
  }
  const std::string lower = LowerString(name);
  // Network loading and video frames are not offered: such names fail like
  // an unknown format instead of reaching out to the network.
  if (StartsWith(lower, "http://") || StartsWith(lower, "https://") || StartsWith(lower, "ftp://") ||
      ExtractLowerExtension(name) == ".avi") {
    fAborting = true;
    EndOperation();
    return;
  }
  const TPxFileFormatInfo* info = FindFormatByExtension(ExtractLowerExtension(name));
  if (info == nullptr) {
    fAborting = true;
    EndOperation();
    return;
  }
  LoadByDescriptor(fileName, *info);
}

void TImageIO::LoadByDescriptor(const std::filesystem::path& fileName, const TPxFileFormatInfo& info) {
  if (info.InternalFormat) {
    switch (info.FileType) {
      case ftTIFF: LoadFromFileTIFF(fileName); return;
      case ftGIF: LoadFromFileGIF(fileName); return;
      case ftJPEG: LoadFromFileJpeg(fileName); return;
      case ftPCX: LoadFromFilePCX(fileName); return;
      case ftBMP: LoadFromFileBMP(fileName); return;
      case ftICO: LoadFromFileICO(fileName); return;
      case ftCUR: LoadFromFileCUR(fileName); return;
      case ftPNG: LoadFromFilePNG(fileName); return;
      case ftWMF:
      case ftEMF: ImportMetafile(fileName, -1, -1, true); return;
      case ftTGA: LoadFromFileTGA(fileName); return;
      case ftJP2: LoadFromFileJP2(fileName); return;
      case ftJ2K: LoadFromFileJ2K(fileName); return;
      case ftWBMP: LoadFromFileWBMP(fileName); return;
      case ftDCX: LoadFromFileDCX(fileName); return;
      case ftPSD: LoadFromFilePSD(fileName); return;
      case ftPXM:
      case ftRAW:
      case ftVOBJ:
      case ftLYR:
      case ftALL:
      case ftDICOM:
      case ftHDP:
        // Readers of these formats are not part of this library.
        NoReader();
        return;
      default: break;  // 17, 18, 21: the registered-format path
    }
  }
  // The registered-format path.
  TIOParamsVals& p = Params();
  p.fFileName.clear();
  p.fFileType = ftUnknown;
  p.ResetInfo();
  if (!info.ReadFunction) {
    fAborting = true;
    EndOperation();
    return;
  }
  fAborting = true;
  if (!PrepareBuffer()) return;
  TFinally end([this] { EndOperation(); });
  TFileStream file(fileName, fmOpenRead);
  fAborting = false;
  TProgressRec progress = MakeProgress();
  p.fFileName = fileName.string();
  p.fFileType = info.FileType;
  try {
    info.ReadFunction(file, *fPxBitmap, p, progress, fPreviewOnly);
  } catch (const std::exception&) {
    fAborting = true;
  }
  if (!fAborting) {
    EqualizeDpi();
    PassDpiToView();
  }
  Update();
}

void TImageIO::LoadFromStreamOfType(int fileType, TStream& stream) {
  switch (fileType) {
    case ftTIFF: LoadFromStreamTIFF(stream); return;
    case ftGIF: LoadFromStreamGIF(stream); return;
    case ftJPEG: LoadFromStreamJpeg(stream); return;
    case ftPCX: LoadFromStreamPCX(stream); return;
    case ftBMP: LoadFromStreamBMP(stream); return;
    case ftICO: LoadFromStreamICO(stream); return;
    case ftCUR: LoadFromStreamCUR(stream); return;
    case ftPNG: LoadFromStreamPNG(stream); return;
    case ftTGA: LoadFromStreamTGA(stream); return;
    case ftJP2: LoadFromStreamJP2(stream); return;
    case ftJ2K: LoadFromStreamJ2K(stream); return;
    case ftWBMP: LoadFromStreamWBMP(stream); return;
    case ftDCX: LoadFromStreamDCX(stream); return;
    case ftPSD: LoadFromStreamPSD(stream); return;
    default: NoReader(); return;
  }
}

void TImageIO::ParamsFromFile(const std::filesystem::path& fileName) {
  TPxBitmap scratch;
  TPxBitmap* kept = fPxBitmap;
  TAttachedView* keptView = fImageView;
  fPxBitmap = &scratch;
  fImageView = nullptr;
  fPreviewOnly = true;
  TFinally restore([&] {
    fPxBitmap = kept;
    fImageView = keptView;
    fPreviewOnly = false;
  });
  LoadFromFile(fileName);
}

namespace {

enum TSaveTarget : uint8_t { stJpeg, stGIF, stPNG, stBMP, stTGA, stICO, stWBMP, stPSD, stNone };

struct TSaveRoute {
  std::array<const char*, 6> extensions;
  TSaveTarget target;
};

// The save methods by extension, in the order they are compared. Writers
// this library does not have (JPEG 2000, PCX, DCX, TIFF, PXM, PostScript,
// PDF, HD Photo) end as a format without a writer.
constexpr TSaveRoute kSaveRoutes[] = {
    {{".jpg", ".jpeg", ".jpe", ".jif"}, stJpeg},
    {{".jp2"}, stNone},
    {{".j2k", ".jpc", ".j2c"}, stNone},
    {{".pcx"}, stNone},
    {{".dcx"}, stNone},
    {{".gif"}, stGIF},
    {{".tif", ".tiff", ".fax", ".g3f", ".g3n"}, stNone},
    {{".png"}, stPNG},
    {{".bmp", ".dib", ".rle"}, stBMP},
    {{".tga", ".targa", ".vda", ".icb", ".vst", ".win"}, stTGA},
    {{".pxm", ".pbm", ".pgm", ".ppm"}, stNone},
    {{".ico"}, stICO},
    {{".wbmp"}, stWBMP},
    {{".ps", ".eps"}, stNone},
    {{".pdf"}, stNone},
    {{".psd"}, stPSD},
    {{".hdp", ".wdp"}, stNone},
};

const TSaveRoute* FindSaveRoute(const std::string& ext) {
  for (const TSaveRoute& route : kSaveRoutes) {
    for (const char* e : route.extensions) {
      if (e != nullptr && ext == e) return &route;
    }
  }
  return nullptr;
}

}  // namespace

void TImageIO::SaveToFile(const std::filesystem::path& fileName) {
  const std::string name = fileName.string();
  if (name.empty()) return;
  const std::string ext = ExtractLowerExtension(name);
  TSaveTarget target = stNone;
  if (const TSaveRoute* route = FindSaveRoute(ext)) {
    target = route->target;
  } else {
    const TPxFileFormatInfo* info = FindFormatByExtension(ext);
    if (info == nullptr || !info->WriteFunction) {
      fAborting = true;
      return;
    }
    if (!info->InternalFormat) {
      SaveByDescriptor(fileName, *info);
      return;
    }
    // A built-in format reached by one of its other extensions (".pix" is
    // Targa): written by that format's own writer where there is one.
    if (info->FileType == ftTGA) target = stTGA;
  }
  switch (target) {
    case stJpeg: SaveToFileJpeg(fileName); return;
    case stGIF: SaveToFileGIF(fileName); return;
    case stPNG: SaveToFilePNG(fileName); return;
    case stBMP: SaveToFileBMP(fileName); return;
    case stTGA: SaveToFileTGA(fileName); return;
    case stICO: SaveToFileICO(fileName); return;
    case stWBMP: SaveToFileWBMP(fileName); return;
    case stPSD: SaveToFilePSD(fileName); return;
    case stNone: NoWriter(); return;
  }
}

void TImageIO::SaveByDescriptor(const std::filesystem::path& fileName, const TPxFileFormatInfo& info) {
  if (!PrepareBuffer()) {
    fAborting = true;
    return;
  }
  if (fPxBitmap->PixelFormat() != px24RGB && fPxBitmap->PixelFormat() != px1g) {
    fPxBitmap->SetPixelFormat(px24RGB);
  }
  SaveFileWith(fileName, info.FileType, [&](TStream& stream, TProgressRec& progress) {
    info.WriteFunction(stream, *fPxBitmap, Params(), progress);
  });
}

// --- content recognition ------------------------------------------------------

int FindFileFormat(const std::filesystem::path& fileName) {
  try {
    TFileStream file(fileName, fmOpenRead);
    TBufferedReadStream buffered(file);
    return FindFileFormat(buffered);
  } catch (const EStreamError&) {
    return ftUnknown;
  }
}

}  // namespace glassmere
