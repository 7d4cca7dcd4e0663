// TImageIO: the I/O component bound to one image buffer. It picks a reader
// or writer by the file name's extension, prepares the stream and progress
// record around the codec, and finishes every operation the same way.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "image/px_mask.h"
#include "image/attached_view.h"
#include "io/format_table.h"
#include "base/decode_limits.h"
#include "base/progress.h"
#include "base/stream.h"

namespace glassmere {

class TImageIO : public TIOParamsOwner {
 public:
  explicit TImageIO(TPxBitmap* bitmap = nullptr, TAttachedView* view = nullptr);
  ~TImageIO();
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  TPxBitmap* Bitmap() const { return fPxBitmap; }
  void AttachBitmap(TPxBitmap* bitmap) { fPxBitmap = bitmap; }
  TAttachedView* AttachedView() const { return fImageView; }
  void AttachView(TAttachedView* view) { fImageView = view; }
  TIOParamsVals& Params() { return *fParams; }
  const TIOParamsVals& Params() const { return *fParams; }

  // The view's background colour, or fBackground without a view.
  TColor Background() const;
  void SetBackground(TColor color);

  // --- the program's commands ----------------------------------------------
  // Success is fAborting false afterwards. Raise EStreamError when the file
  // cannot be opened or created.
  void LoadFromFile(const std::filesystem::path& fileName);
  void SaveToFile(const std::filesystem::path& fileName);
  // Fills only the parameter record (readers run with Preview true); the
  // buffer is left as it is.
  void ParamsFromFile(const std::filesystem::path& fileName);
  // Tells the attached view that the buffer changed.
  void Update();

  // --- per-format load methods and their stream twins -----------------------
  int LoadFromFileTIFF(const std::filesystem::path& fileName);
  int LoadFromStreamTIFF(TStream& stream);
  int LoadFromFileGIF(const std::filesystem::path& fileName);
  int LoadFromStreamGIF(TStream& stream);
  void LoadFromFileJpeg(const std::filesystem::path& fileName);
  void LoadFromStreamJpeg(TStream& stream);
  void LoadFromFilePCX(const std::filesystem::path& fileName);
  void LoadFromStreamPCX(TStream& stream);
  void LoadFromFileDCX(const std::filesystem::path& fileName);
  void LoadFromStreamDCX(TStream& stream);
  void LoadFromFileBMP(const std::filesystem::path& fileName);
  void LoadFromStreamBMP(TStream& stream);
  void LoadFromFileICO(const std::filesystem::path& fileName);
  void LoadFromStreamICO(TStream& stream);
  void LoadFromFileCUR(const std::filesystem::path& fileName);
  void LoadFromStreamCUR(TStream& stream);
  void LoadFromFilePNG(const std::filesystem::path& fileName);
  void LoadFromStreamPNG(TStream& stream);
  void LoadFromFileTGA(const std::filesystem::path& fileName);
  void LoadFromStreamTGA(TStream& stream);
  void LoadFromFileWBMP(const std::filesystem::path& fileName);
  void LoadFromStreamWBMP(TStream& stream);
  void LoadFromFileJP2(const std::filesystem::path& fileName);
  void LoadFromStreamJP2(TStream& stream);
  void LoadFromFileJ2K(const std::filesystem::path& fileName);
  void LoadFromStreamJ2K(TStream& stream);
  void LoadFromFilePSD(const std::filesystem::path& fileName);
  void LoadFromStreamPSD(TStream& stream);
  // Runs the stream twin of the load method of a file type (ftPNG, ...);
  // sets fAborting for a type without one.
  void LoadFromStreamOfType(int fileType, TStream& stream);
  // Rasterises a WMF or EMF file (width/height -1: the metafile's own size).
  void ImportMetafile(const std::filesystem::path& fileName, int width, int height, bool withAlpha);

  // --- per-format save methods and their stream twins -----------------------
  // A stream twin records neither file name nor type.
  void SaveToFilePNG(const std::filesystem::path& fileName);
  void SaveToStreamPNG(TStream& stream);
  void SaveToFileGIF(const std::filesystem::path& fileName);
  void SaveToStreamGIF(TStream& stream);
  void SaveToFilePSD(const std::filesystem::path& fileName);
  void SaveToStreamPSD(TStream& stream);
  void SaveToFileJpeg(const std::filesystem::path& fileName);
  void SaveToStreamJpeg(TStream& stream);
  void SaveToFileBMP(const std::filesystem::path& fileName);
  void SaveToStreamBMP(TStream& stream);
  void SaveToFileTGA(const std::filesystem::path& fileName);
  void SaveToStreamTGA(TStream& stream);
  void SaveToFileICO(const std::filesystem::path& fileName);
  void SaveToStreamICO(TStream& stream);
  void SaveToFileWBMP(const std::filesystem::path& fileName);
  void SaveToStreamWBMP(TStream& stream);
  void SaveToFileTIFF(const std::filesystem::path& fileName);
  void SaveToStreamTIFF(TStream& stream);
  // The buffer as a page of an existing TIFF file: inserted before page
  // fTIFF_ImageIndex (past the last page: appended), or replacing it. The
  // file is rewritten through a temporary file like every save.
  void InsertToFileTIFF(const std::filesystem::path& fileName);
  void ReplaceToFileTIFF(const std::filesystem::path& fileName);

  // --- shared steps, also used by the per-format method files ----------------
  bool PrepareBuffer() const { return fPxBitmap != nullptr; }
  // Progress 100, then fOnFinishWork.
  void EndOperation();
  // A resolution below 2 on either axis becomes the process default.
  void ApplyDefaultDpi();
  // Only when fAutoAdjustDPI: makes the two resolutions equal by resampling.
  void EqualizeDpi();
  // A progress record pointing at fAborting and forwarding to fOnProgress.
  TProgressRec MakeProgress();
  // Passes the record's resolution to the attached view.
  void PassDpiToView();

  // --- what the parameter record asks of its owner ---------------------------
  void ResolutionChanged(int dpiX, int dpiY) override;
  const TPxBitmap* OwnedImage() const override { return fPxBitmap; }
  bool& AbortingFlag() override { return fAborting; }
  const char* FileTypeName(int fileType) const override { return FileTypeDescription(fileType); }

  // --- the format records' load and save --------------------------------------
  // The whole load of a format from a file or a caller's stream, and its
  // save; the per-format methods above forward here.
  void LoadFileAs(const TFormatRecord& format, const std::filesystem::path& fileName);
  void LoadStreamAs(const TFormatRecord& format, TStream& stream);
  void SaveFileAs(const TFormatRecord& format, const std::filesystem::path& fileName);
  void SaveStreamAs(const TFormatRecord& format, TStream& stream);

  // A format whose codec is not available: fAborting set with the "no
  // reader" or "no writer" reason, nothing read or written.
  void NoReader(const TFormatRecord& format);
  void NoWriter(const TFormatRecord& format);

  // Stops the running operation at the user's request (from a progress
  // callback); the operation ends with the "cancelled" reason.
  void Cancel();

  // Why the last load or save failed (iosOK after a success).
  const TIOFailure& Failure() const { return fFailure; }
  // Records a failure found outside a codec (file names, limits).
  void Fail(TIOStatus status, std::string message);

  bool PreviewOnly() const { return fPreviewOnly; }
  // The file name a save is writing to, for writers whose form follows the
  // typed extension; empty while saving to a caller's stream.
  const std::filesystem::path& SaveTarget() const { return fSaveTarget; }

  // --- state ----------------------------------------------------------------
  bool fAborting = false;
  TProgressEvent fOnProgress;
  std::function<void()> fOnFinishWork;
  TColor fBackground = 0;
  bool fChangeBackground = false;
  bool fAutoAdjustDPI = false;
  bool fFilteredAdjustDPI = false;
  bool fAsyncMode = false;
  // What one load may allocate for an image (area and block size).
  TDecodeLimits fDecodeLimits;

 private:
  using TWriteCall = std::function<void(TStream& stream, TProgressRec& progress)>;

  void IntProgress(int percent);
  void InsertOrReplaceTIFF(const std::filesystem::path& fileName, bool replace);
  void LoadRegistered(const std::filesystem::path& fileName, const TPxFileFormatInfo& info);
  void SaveRegistered(const std::filesystem::path& fileName, const TPxFileFormatInfo& info);
  // fAborting, PrepareBuffer, ResetInfo; false when there is no buffer.
  bool BeginLoad(const TFormatRecord& format);
  void RunLoadSteps(TStream& stream, const TFormatRecord& format);
  // The reader (through a read buffer when asked) and the finishing steps.
  void ReadAndFinish(TStream& stream, const TFormatRecord& format, const std::string& fileName);
  // Gives a failed operation a reason when its codec gave none.
  void ExplainFailure(TStream& stream, bool writing, const TFormatRecord* format);
  // The common save steps around a writer. The output is written beside the
  // target and moved over it only when the writer succeeded, so a failed
  // save never leaves a half-written or empty file in place of the user's.
  void SaveFileWith(const std::filesystem::path& fileName, int fileType, const TFormatRecord* format,
                    const TWriteCall& write);
  void SaveStreamWith(TStream& stream, const TFormatRecord& format);

  TPxBitmap* fPxBitmap = nullptr;
  std::unique_ptr<TIOParamsVals> fParams;
  TAttachedView* fImageView = nullptr;
  bool fPreviewOnly = false;
  std::filesystem::path fSaveTarget;
  TIOFailure fFailure;
};

// Recognises a stream by its content, trying the codecs' content tests in
// turn; the stream position is restored. ftUnknown when none matches.
int FindFileFormat(TStream& stream);
int FindFileFormat(const std::filesystem::path& fileName);

// Builds the format table and installs the default LZW coders. Called by
// TImageIO's constructor; safe to call more than once.
void InitializeImageIO();

}  // namespace glassmere
