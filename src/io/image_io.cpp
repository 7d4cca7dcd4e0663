/*
 * TImageIO loads an image into one bound TPxBitmap and saves it back out, choosing a reader or
 * writer from the file name's extension. A format either has a record of its own (TFormatRecord)
 * or is a registered one (TPxFileFormatInfo). Both kinds run the same shared steps: a progress
 * record tied to fAborting and fFailure, a decode-limit scope, resolution fixes after a read, and
 * an EndOperation call as the last step. A failure sets fAborting and leaves a reason in fFailure;
 * open and create errors also rethrow EStreamError. File saves go to a temporary file beside the
 * target and are renamed over it only when the writer succeeded.
 */
#include "io/image_io.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <system_error>

#include "image/resample.h"

namespace glassmere {

namespace {

// Runs `action` when the scope ends, also by an exception: the finishing step
// of every load and save.
template <typename F>
class TFinally {
 public:
  explicit TFinally(F f) : f_(std::move(f)) {}
  ~TFinally() { f_(); }
  // Copying is deleted so that each action runs exactly once, from the one object that owns it.
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F f_;
};

bool StartsWith(const std::string& text, const char* prefix) {
  // With a start position of 0, rfind can only match at the very start, so this tests the prefix
  // without searching the rest of the text.
  return text.rfind(prefix, 0) == 0;
}

std::string LowerString(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127, which a plain char
  // may hold as negative values.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// --- construction -------------------------------------------------------------

TImageIO::TImageIO(TPxBitmap* bitmap, TAttachedView* view) : fPxBitmap(bitmap), fImageView(view) {
  // Every constructor calls this; after the first call, the static guard in InitializeImageIO
  // makes it a no-op.
  InitializeImageIO();
  // The record gets this component as its owner, so its callbacks (ResolutionChanged,
  // AbortingFlag, OwnedImage) reach back here.
  fParams = std::make_unique<TIOParamsVals>(this);
}

TImageIO::~TImageIO() = default;

TColor TImageIO::Background() const {
  // With a view attached, the view's colour is used and fBackground is ignored in both directions.
  return fImageView != nullptr ? fImageView->Background() : fBackground;
}

void TImageIO::SetBackground(TColor color) {
  if (fImageView != nullptr) {
    fImageView->SetBackground(color);
  } else {
    fBackground = color;
  }
}

void TImageIO::ResolutionChanged(int dpiX, int dpiY) {
  // Without a view, the new resolution stays only in the parameter record.
  if (fImageView != nullptr) fImageView->SetDpi(dpiX, dpiY);
}

void TImageIO::Update() {
  if (fImageView != nullptr) fImageView->Update();
}

// --- shared steps -------------------------------------------------------------

void TImageIO::IntProgress(int percent) {
  // With no handler set, progress reports go nowhere.
  if (fOnProgress) fOnProgress(this, percent);
}

TProgressRec TImageIO::MakeProgress() {
  TProgressRec progress;
  // The codec's sender argument is ignored: every report goes through IntProgress, so fOnProgress
  // always sees this component as sender. The lambda captures this, so the record must not outlive
  // the component.
  progress.fOnProgress = [this](void*, int percent) { IntProgress(percent); };
  progress.Sender = this;
  // Codecs abort and record their failure reason through these two pointers, straight into this
  // component's state.
  progress.Aborting = &fAborting;
  progress.Failure = &fFailure;
  return progress;
}

void TImageIO::EndOperation() {
  // 100 is reported on every finish, failed or cancelled ones included.
  IntProgress(100);
  if (fOnFinishWork) fOnFinishWork();
}

void TImageIO::ApplyDefaultDpi() {
  TIOParamsVals& p = Params();
  // Each axis is fixed on its own: dpiX 0 and dpiY 300 become DefaultDpi() and 300.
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
  // Equal, zero or negative resolutions leave the image as it is.
  if (dpiX == dpiY || dpiX <= 0 || dpiY <= 0) return;
  if (fPxBitmap->Width() <= 0 || fPxBitmap->Height() <= 0 || p.fWidth <= 0 || p.fHeight <= 0) return;
  int newWidth = fPxBitmap->Width(), newHeight = fPxBitmap->Height();
  // The shorter side of the record is stretched. For a 300x200 image at 300x150 dpi: 200 / 150 *
  // 300 gives a new height of 400, and dpiY becomes 300.
  if (p.fHeight < p.fWidth) {
    newHeight = int(double(fPxBitmap->Height()) / dpiY * dpiX);
    p.SetDpiY(dpiX);
  } else {
    newWidth = int(double(fPxBitmap->Width()) / dpiX * dpiY);
    p.SetDpiX(dpiY);
  }
  // An image that would shrink to nothing is not resampled, although the record's resolution has
  // already been set equal.
  if (newWidth < 1 || newHeight < 1) return;
  if (fFilteredAdjustDPI) {
    // Which filter is left open; the triangle filter, as for thumbnails,
    // smooths the stretched axis without the ringing of the sharper ones.
    if (fPxBitmap->PixelFormat() != px24RGB) fPxBitmap->SetPixelFormat(px24RGB);
    ResampleFiltered(*fPxBitmap, newWidth, newHeight, rfTriangle);
  } else {
    ResampleNearest(*fPxBitmap, newWidth, newHeight);
  }
  // The record's size follows the resampled buffer, so later steps see the stretched dimensions.
  p.fWidth = newWidth;
  p.fHeight = newHeight;
}

// --- failure reasons ----------------------------------------------------------

void TImageIO::Fail(TIOStatus status, std::string message) {
  // Every failure also raises the abort flag, which is what callers test for success.
  fAborting = true;
  fFailure.Set(status, std::move(message));
}

void TImageIO::Cancel() { Fail(iosCancelled, "cancelled"); }

void TImageIO::NoReader(const TFormatRecord& format) {
  // The reason is cleared first, so this one replaces any reason left by an earlier operation.
  fFailure.Clear();
  Fail(iosNoReader, std::string(format.Description) + " files cannot be read: this format has no reader");
  EndOperation();
}

void TImageIO::NoWriter(const TFormatRecord& format) {
  fFailure.Clear();
  Fail(iosNoWriter, std::string(format.Description) + " files cannot be written: this format has no writer");
}

void TImageIO::ExplainFailure(TStream& stream, bool writing, const TFormatRecord* format) {
  // A successful operation keeps whatever fFailure already holds.
  if (!fAborting) return;
  // A failed system read or write explains the failure better than what a
  // codec made of the short data it got.
  if (const int error = stream.LastError(); error != 0) {
    fFailure.Clear();
    // The stream's error code is turned into text with strerror, for example "reading failed: "
    // followed by the system message.
    fFailure.Set(iosIOError, std::string(writing ? "writing" : "reading") + " failed: " + std::strerror(error));
    return;
  }
  // Registered formats pass no record, which gives the generic "The data could not be read".
  const std::string name = format != nullptr ? format->Description : "The";
  fFailure.Set(iosCorrupt, name + (writing ? " writer could not write this image" : " data could not be read"));
}

// --- the common load steps ----------------------------------------------------

void TImageIO::RunLoadSteps(TStream& stream, const TFormatRecord& format) {
  // The abort flag is cleared right before the reader, so only an abort raised by the reader or a
  // progress callback counts as failure.
  fAborting = false;
  fPxBitmap->RemoveAlphaChannel(false);
  TProgressRec progress = MakeProgress();
  std::unique_ptr<TPxMask> mask;
  // A reader may hand back a separate transparency mask; it becomes the bitmap's alpha channel
  // below and is then freed.
  format.Read(*this, stream, progress, mask, TReadOptions{.Preview = fPreviewOnly});
  // The defaults are filled in before equalizing, so EqualizeDpi works on the completed
  // resolutions.
  ApplyDefaultDpi();
  if (mask) {
    fPxBitmap->AlphaChannel().CopyFromTPxMask(mask.get());
    mask.reset();
  }
  if (format.Steps.EqualizeAndPassDpi) EqualizeDpi();
  // The file type is recorded even when the read failed.
  Params().fFileType = format.Id;
  ExplainFailure(stream, false, &format);
}

bool TImageIO::BeginLoad(const TFormatRecord& format) {
  fFailure.Clear();
  // This start value only matters if PrepareBuffer fails; RunLoadSteps clears the flag before
  // reading.
  fAborting = !format.Steps.AbortingStartsFalse;
  if (!PrepareBuffer()) {
    EndOperation();
    return false;
  }
  // Earlier file information is reset only once a buffer is known to exist.
  Params().ResetInfo();
  return true;
}

void TImageIO::ReadAndFinish(TStream& stream, const TFormatRecord& format, const std::string& fileName) {
  if (format.Steps.BufferedRead) {
    // The buffered wrapper lives only for the read. ExplainFailure then queries the wrapper's
    // LastError, not the underlying stream's.
    TBufferedReadStream buffered(stream);
    RunLoadSteps(buffered, format);
  } else {
    RunLoadSteps(stream, format);
  }
  // The name is recorded whether or not the read succeeded; stream loads pass an empty one.
  Params().fFileName = fileName;
  if (format.Steps.EqualizeAndPassDpi) PassDpiToView();
  Update();
}

// There are three paths. A format with its own LoadFile does everything itself. One with
// LoadStream gets an opened file. Otherwise the generic Read runs through BeginLoad and
// ReadAndFinish.
void TImageIO::LoadFileAs(const TFormatRecord& format, const std::filesystem::path& fileName) {
  // The limits apply for the whole call; LoadStreamAs below opens a nested scope of its own.
  TDecodeLimitScope limits(fDecodeLimits, fFailure);
  if (format.LoadFile != nullptr) {
    fFailure.Clear();
    format.LoadFile(*this, fileName);
    return;
  }
  if (format.LoadStream != nullptr) {
    std::unique_ptr<TFileStream> file;
    try {
      // An open failure records the reason, finishes the operation and rethrows, as the header
      // promises for files that cannot be opened.
      file = std::make_unique<TFileStream>(fileName, fmOpenRead);
    } catch (const EStreamError& error) {
      Fail(iosIOError, error.what());
      EndOperation();
      throw;
    }
    LoadStreamAs(format, *file);
    // The file name is set after LoadStreamAs, which records none itself.
    Params().fFileName = fileName.string();
    return;
  }
  if (format.Read == nullptr) {
    NoReader(format);
    return;
  }
  if (!BeginLoad(format)) return;
  // This is registered only after BeginLoad succeeded, because BeginLoad's failure path calls
  // EndOperation itself. From here on, every exit, thrown ones included, finishes exactly once.
  TFinally end([this] { EndOperation(); });
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(fileName, fmOpenRead);
  } catch (const EStreamError& error) {
    Fail(iosIOError, error.what());
    // No EndOperation call here: `end` runs it while the exception unwinds.
    throw;
  }
  ReadAndFinish(*file, format, fileName.string());
}

void TImageIO::LoadStreamAs(const TFormatRecord& format, TStream& stream) {
  TDecodeLimitScope limits(fDecodeLimits, fFailure);
  if (format.LoadStream != nullptr) {
    fFailure.Clear();
    format.LoadStream(*this, stream);
    // A format's own stream loader also gets a fallback reason when it aborted without one.
    ExplainFailure(stream, false, &format);
    return;
  }
  if (format.Read == nullptr) {
    NoReader(format);
    return;
  }
  if (!BeginLoad(format)) return;
  TFinally end([this] { EndOperation(); });
  ReadAndFinish(stream, format, std::string());
}

// --- the common save steps ----------------------------------------------------

void TImageIO::SaveFileWith(const std::filesystem::path& fileName, int fileType, const TFormatRecord* format,
                            const TWriteCall& write) {
  fFailure.Clear();
  // The flag stays raised until the writer starts, so an early exit counts as a failed save.
  fAborting = true;
  if (!PrepareBuffer()) {
    EndOperation();
    return;
  }
  TFinally end([this] { EndOperation(); });
  std::filesystem::path tempPath;
  std::unique_ptr<TFileStream> file;
  try {
    // CreateBeside fills tempPath with the temporary file that the writer actually writes to.
    file = TFileStream::CreateBeside(fileName, tempPath);
  } catch (const EStreamError& error) {
    Fail(iosIOError, error.what());
    throw;
  }
  bool written = false;
  // This is declared after `end`, so it runs first on the way out. It closes the file and deletes
  // the temporary one before EndOperation fires. Errors from the removal are ignored.
  TFinally dropPartial([&] {
    if (!written) {
      file.reset();
      std::error_code ignored;
      std::filesystem::remove(tempPath, ignored);
    }
  });
  fAborting = false;
  TProgressRec progress = MakeProgress();
  // The target name is visible to the writer only while it runs, and `forgetTarget` clears it on
  // every exit.
  fSaveTarget = fileName;
  TFinally forgetTarget([this] { fSaveTarget.clear(); });
  write(*file, progress);
  ExplainFailure(*file, true, format);
  // The temporary file is closed before the rename so that all of its data is in place.
  file.reset();
  if (!fAborting) {
    std::error_code error;
    // The rename replaces any existing file of that name.
    std::filesystem::rename(tempPath, fileName, error);
    if (error) {
      Fail(iosIOError, "Cannot create file \"" + fileName.string() + "\". " + error.message());
      // Because `written` is still false, `dropPartial` removes the temporary file while this
      // exception unwinds.
      throw EStreamError("Cannot create file \"" + fileName.string() + "\". " + error.message());
    }
    written = true;
  }
  // Name and type are recorded even after a failed write, which left the old file untouched.
  Params().fFileName = fileName.string();
  Params().fFileType = fileType;
}

void TImageIO::SaveFileAs(const TFormatRecord& format, const std::filesystem::path& fileName) {
  if (format.Write == nullptr) {
    NoWriter(format);
    return;
  }
  SaveFileWith(fileName, format.Id, &format,
               [&](TStream& stream, TProgressRec& progress) { format.Write(*this, stream, progress); });
}

void TImageIO::SaveStreamWith(TStream& stream, const TFormatRecord& format) {
  // Same sequence as SaveFileWith, but writing straight into the caller's stream, with no
  // temporary file and no name or type recorded.
  fFailure.Clear();
  fAborting = true;
  if (!PrepareBuffer()) {
    EndOperation();
    return;
  }
  TFinally end([this] { EndOperation(); });
  fAborting = false;
  TProgressRec progress = MakeProgress();
  format.Write(*this, stream, progress);
  ExplainFailure(stream, true, &format);
}

void TImageIO::SaveStreamAs(const TFormatRecord& format, TStream& stream) {
  if (format.Write == nullptr) {
    NoWriter(format);
    return;
  }
  SaveStreamWith(stream, format);
}

// --- dispatch -----------------------------------------------------------------

void TImageIO::LoadFromFile(const std::filesystem::path& fileName) {
  // Without a bound bitmap nothing happens: there is no reason, no EndOperation, and fAborting
  // keeps its old value.
  if (fPxBitmap == nullptr) return;
  fFailure.Clear();
  const std::string name = fileName.string();
  if (name.empty()) {
    Fail(iosNoReader, "no file name was given");
    EndOperation();
    return;
  }
  const std::string lower = LowerString(name);
  // Network loading and video frames are not offered: such names fail like
  // an unknown format instead of reaching out to the network.
  if (StartsWith(lower, "http://") || StartsWith(lower, "https://") || StartsWith(lower, "ftp://")) {
    Fail(iosNoReader, "network addresses are not opened; save the file first");
    EndOperation();
    return;
  }
  const std::string ext = ExtractLowerExtension(name);
  // ".avi" is never looked up in the table. It can only open through a save record, otherwise it
  // fails as an unknown extension.
  const TPxFileFormatInfo* info = ext == ".avi" ? nullptr : FindFormatByExtension(ext);
  // A name this program writes outside the table's extensions (".pam",
  // ".win") opens with the reader of the format it was written in.
  if (const TFormatRecord* written = info == nullptr ? FindSaveRecord(ext) : nullptr;
      written != nullptr && written->Read != nullptr) {
    LoadFileAs(*written, fileName);
    return;
  }
  if (info == nullptr) {
    // "photo" gets the no-extension message; "photo.xyz" gets: no reader knows the extension
    // ".xyz".
    Fail(iosNoReader, ext.empty() ? std::string("the file name has no extension to choose a reader by")
                                  : "no reader knows the extension \"" + ext + "\"");
    EndOperation();
    return;
  }
  // Formats that are not internal are read through their registered ReadFunction.
  if (!info->InternalFormat) {
    LoadRegistered(fileName, *info);
    return;
  }
  // An internal format is expected to have a format record for its file type.
  LoadFileAs(*FindFormatRecord(info->FileType), fileName);
}

void TImageIO::LoadRegistered(const std::filesystem::path& fileName, const TPxFileFormatInfo& info) {
  TDecodeLimitScope limits(fDecodeLimits, fFailure);
  TIOParamsVals& p = Params();
  // Name, type and information are cleared first, so a failed registered load leaves no earlier
  // file's details behind.
  p.fFileName.clear();
  p.fFileType = ftUnknown;
  p.ResetInfo();
  if (!info.ReadFunction) {
    Fail(iosNoReader, info.FullName + " files cannot be read: this format has no reader");
    EndOperation();
    return;
  }
  fAborting = true;
  // Without a buffer, fAborting stays true and nothing else happens.
  if (!PrepareBuffer()) return;
  TFinally end([this] { EndOperation(); });
  // If opening throws EStreamError, `end` still finishes the operation, with fAborting still true.
  TFileStream file(fileName, fmOpenRead);
  fAborting = false;
  TProgressRec progress = MakeProgress();
  p.fFileName = fileName.string();
  p.fFileType = info.FileType;
  // An exception from the registered reader becomes an iosCorrupt reason instead of escaping to
  // the caller.
  try {
    info.ReadFunction(file, *fPxBitmap, p, progress, fPreviewOnly);
  } catch (const std::exception& error) {
    Fail(iosCorrupt, error.what());
  }
  ExplainFailure(file, false, nullptr);
  // Resolution fixes and the view update of resolution happen only after a successful read; the
  // view update of content happens in every case.
  if (!fAborting) {
    EqualizeDpi();
    PassDpiToView();
  }
  Update();
}

void TImageIO::LoadFromStreamOfType(int fileType, TStream& stream) {
  // A type with no record, or whose record cannot read from a stream, fails with the type number
  // in the message.
  const TFormatRecord* format = FindFormatRecord(fileType);
  if (format == nullptr || !format->CanReadStream()) {
    fFailure.Clear();
    Fail(iosNoReader, "file type " + std::to_string(fileType) + " has no stream reader");
    EndOperation();
    return;
  }
  LoadStreamAs(*format, stream);
}

void TImageIO::ParamsFromFile(const std::filesystem::path& fileName) {
  // The load runs on a throwaway bitmap with no view and with preview on, so only the parameter
  // record receives results. `restore` puts everything back even if LoadFromFile throws, and
  // leaves fPreviewOnly false rather than its earlier value.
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

void TImageIO::SaveToFile(const std::filesystem::path& fileName) {
  const std::string name = fileName.string();
  // An empty name returns without recording any reason.
  if (name.empty()) return;
  const std::string ext = ExtractLowerExtension(name);
  // Save records are tried first; they include names such as ".pam" that the table's extensions do
  // not cover.
  if (const TFormatRecord* format = FindSaveRecord(ext)) {
    SaveFileAs(*format, fileName);
    return;
  }
  const TPxFileFormatInfo* info = FindFormatByExtension(ext);
  // Internal formats and registered ones without a WriteFunction cannot be saved through the
  // table.
  if (info == nullptr || info->InternalFormat || !info->WriteFunction) {
    fFailure.Clear();
    Fail(iosNoWriter, ext.empty() ? std::string("the file name has no extension to choose a writer by")
                                  : "no writer knows the extension \"" + ext + "\"");
    return;
  }
  SaveRegistered(fileName, *info);
}

void TImageIO::SaveRegistered(const std::filesystem::path& fileName, const TPxFileFormatInfo& info) {
  if (!PrepareBuffer()) {
    fAborting = true;
    return;
  }
  // Any pixel format other than 24-bit RGB and px1g is converted to 24-bit RGB before the
  // registered writer sees it.
  if (fPxBitmap->PixelFormat() != px24RGB && fPxBitmap->PixelFormat() != px1g) {
    fPxBitmap->SetPixelFormat(px24RGB);
  }
  // A null format record makes a writer failure read "The writer could not write this image".
  SaveFileWith(fileName, info.FileType, nullptr, [&](TStream& stream, TProgressRec& progress) {
    info.WriteFunction(stream, *fPxBitmap, Params(), progress);
  });
}

// --- content recognition ------------------------------------------------------

int FindFileFormat(const std::filesystem::path& fileName) {
  // Open errors give ftUnknown instead of throwing; the content test itself runs through a read
  // buffer.
  try {
    TFileStream file(fileName, fmOpenRead);
    TBufferedReadStream buffered(file);
    return FindFileFormat(buffered);
  } catch (const EStreamError&) {
    return ftUnknown;
  }
}

}  // namespace glassmere
