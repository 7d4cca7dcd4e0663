// TIOParamsVals: the per-image record of what a file says about an image
// beyond its pixels, and of every option a writer obeys.
//
// Readers fill the information fields while they load, writers read the
// option fields. Fields are public and in declaration order. Fields that move
// together are written through their setters (SetDpiX, SetImageIndex, ...);
// a field written directly moves alone.
//
// One internal table (io_params_table.cpp) lists every field once with its
// key, default and flags; it drives SetDefaultParams, ResetInfo, ResetEXIF,
// Assign, AssignCompressionInfo, SetProperty and GetProperty.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/io_metadata.h"
#include "image/lzw_types.h"
#include "image/rgb.h"

namespace glassmere {

class TPxBitmap;  // src/image/px_bitmap.h
class TStream;    // src/io/stream.h

// ---- enumerations (ordinal order is the stored value) ---------------------

enum TIOTIFFCompression : uint8_t {
  ioTIFF_UNCOMPRESSED,
  ioTIFF_CCITT1D,
  ioTIFF_G3FAX1D,
  ioTIFF_G3FAX2D,
  ioTIFF_G4FAX,
  ioTIFF_LZW,
  ioTIFF_OLDJPEG,
  ioTIFF_JPEG,
  ioTIFF_PACKBITS,
  ioTIFF_ZIP,
  ioTIFF_DEFLATE,
  ioTIFF_UNKNOWN,
};

enum TIOTIFFPhotometInterpret : uint8_t {
  ioTIFF_WHITEISZERO,
  ioTIFF_BLACKISZERO,
  ioTIFF_RGB,
  ioTIFF_RGBPALETTE,
  ioTIFF_TRANSPMASK,
  ioTIFF_CMYK,
  ioTIFF_YCBCR,
  ioTIFF_CIELAB,
};

enum TIOByteOrder : uint8_t { ioBigEndian, ioLittleEndian };

enum TPxGIFAction : uint8_t { ioGIF_None, ioGIF_DontRemove, ioGIF_DrawBackground, ioGIF_RestorePrev };

enum TIOJPEGColorspace : uint8_t { ioJPEG_RGB, ioJPEG_GRAYLEV, ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_YCbCrK };
enum TIOJPEGDctMethod : uint8_t { ioJPEG_ISLOW, ioJPEG_IFAST, ioJPEG_FLOAT };
enum TIOJPEGCromaSubsampling : uint8_t { ioJPEG_MEDIUM, ioJPEG_HIGH, ioJPEG_NONE };
enum TIOJPEGScale : uint8_t { ioJPEG_AUTOCALC, ioJPEG_FULLSIZE, ioJPEG_HALF, ioJPEG_QUARTER, ioJPEG_EIGHTH };

enum TIOJ2000ColorSpace : uint8_t { ioJ2000_GRAYLEV, ioJ2000_RGB, ioJ2000_YCbCr };
enum TIOJ2000ScalableBy : uint8_t { ioJ2000_Rate, ioJ2000_Resolution };

enum TIOPCXCompression : uint8_t { ioPCX_UNCOMPRESSED, ioPCX_RLE };

enum TIOBMPVersion : uint8_t { ioBMP_BM, ioBMP_BM3, ioBMP_BMOS2V1, ioBMP_BMOS2V2 };
enum TIOBMPCompression : uint8_t { ioBMP_UNCOMPRESSED, ioBMP_RLE };

enum TIOPNGFilter : uint8_t { ioPNG_FILTER_NONE, ioPNG_FILTER_SUB, ioPNG_FILTER_PAETH };

enum TIOPSCompression : uint8_t { ioPS_RLE, ioPS_G4FAX, ioPS_G3FAX2D, ioPS_JPEG };
enum TIOPDFCompression : uint8_t {
  ioPDF_UNCOMPRESSED,
  ioPDF_RLE,
  ioPDF_G4FAX,
  ioPDF_G3FAX2D,
  ioPDF_JPEG,
  ioPDF_LZW,
};

enum TIOBMPRAWChannelOrder : uint8_t { coRGB, coBGR };
enum TIOBMPRAWPlanes : uint8_t { plInterleaved, plPlanar };
enum TIOBMPRAWDataFormat : uint8_t { dfBinary, dfTextDecimal, dfTextHex };

// Date and time, to the second, as UTC-free calendar time (no zone is ever
// applied). The text interface writes "YYYY-MM-DD", followed by " HH:MM:SS"
// when the time of day is not midnight, and reads both forms.
using TDateTime = std::chrono::sys_seconds;

// One icon size for the icon writer.
struct TICOSize {
  int Width = 0;
  int Height = 0;
  friend bool operator==(const TICOSize&, const TICOSize&) = default;
};

// Value kinds of the text interface (see TIOParamsVals::PropertyKeys).
enum class TIOParamKind : uint8_t { Int, Bool, Double, Enum, String, RGB, Date };

struct TIOPropertyKey {
  std::string Key;    // upper case, as SetProperty/GetProperty take it
  TIOParamKind Kind;  // value kind
  bool ReadOnly;      // SetProperty ignores it
  int EnumCount;      // number of values of an Enum key, else 0
};

// ---- the record -----------------------------------------------------------

// What the parameter record needs of the I/O component that owns it: the
// resolution passed on to the attached view, the image (for the EXIF
// thumbnail), the abort flag behind the key "ABORTING", and the names of
// the file types behind "FILETYPESTR".
class TIOParamsOwner {
 public:
  virtual void ResolutionChanged(int dpiX, int dpiY) = 0;
  virtual const TPxBitmap* OwnedImage() const = 0;
  virtual bool& AbortingFlag() = 0;
  virtual const char* FileTypeName(int fileType) const = 0;

 protected:
  ~TIOParamsOwner() = default;
};

class TIOParamsVals {
 public:
  // Creates the owned lists and takes the defaults. owner may be null.
  explicit TIOParamsVals(TIOParamsOwner* owner = nullptr);
  ~TIOParamsVals();
  TIOParamsVals(const TIOParamsVals&) = delete;             // use Assign
  TIOParamsVals& operator=(const TIOParamsVals&) = delete;  // use Assign

  // Every option and information field to its default. fWidth and fHeight
  // keep their values unless a plain bitmap is attached to the I/O component;
  // the resolution takes DefaultDpi() (through the setters) only when there
  // is an I/O component.
  void SetDefaultParams();
  // Empties the per-file lists and texts before a load (runs ResetEXIF). No
  // numeric field, option or the colour map changes.
  void ResetInfo();
  // The EXIF block to its empty state (integers -1, doubles -1 or -1000, GPS
  // numbers 0, strings empty, thumbnail and tags freed) and the JPEG marker
  // list emptied.
  void ResetEXIF();
  void FreeColorMap();
  // Replaces the colour map by count entries copied from colors (count <= 0
  // or colors null: no map); fColorMapCount follows.
  void SetColorMap(const TRGB* colors, int count);
  // Copies every field from source deeply; fImageIO is not copied. The view
  // attached to this record's I/O component gets the copied resolution.
  void Assign(const TIOParamsVals& source);
  // Copies only the writers' compression settings of every format.
  void AssignCompressionInfo(const TIOParamsVals& source);
  // fEXIF_Bitmap (created when missing) becomes the I/O component's image
  // resampled to 160 pixels wide with a triangle filter, the height keeping
  // the aspect ratio. Nothing happens without an attached image.
  void UpdateEXIFThumbnail();

  // Text interface: control characters are removed from key and value, the
  // key is compared in upper case. Unknown or read-only keys are ignored by
  // SetProperty; GetProperty gives "INVALID PROPERTY" for an unknown key.
  // A number that cannot be read gives the key's default value (the field is
  // left alone when it has none).
  void SetProperty(const std::string& key, const std::string& value);
  std::string GetProperty(const std::string& key) const;
  // Every key of the text interface (array elements expanded, without the
  // "COLORMAPITEM<n>" family), in record order.
  static std::vector<TIOPropertyKey> PropertyKeys();

  // ---- setters of fields that move together --------------------------------
  void SetDpiX(int value);  // fDpiX, fEXIF_XResolution, the attached view
  void SetDpiY(int value);  // fDpiY, fEXIF_YResolution, the attached view
  void SetDpi(int x, int y);
  void SetEXIF_XResolution(double value);  // SetDpiX(trunc), exact EXIF value kept
  void SetEXIF_YResolution(double value);
  void SetImageIndex(int value);  // every *_ImageIndex field
  void SetImageCount(int value);  // fImageCount, TIFF, AVI, GIF, MEDIAFILE counts
  void SetEnableAdjustOrientation(bool value);  // common, TIFF, JPEG
  void SetGetThumbnail(bool value);             // common, JPEG, RAW
  void SetJPEG_GetExifThumbnail(bool value);    // fGetThumbnail, fJPEG_GetExifThumbnail
  void SetRAW_GetExifThumbnail(bool value);     // fRAW_GetExifThumbnail only
  void SetTIFF_Orientation(int value);          // fTIFF_Orientation, fEXIF_Orientation
  void SetIsResource(bool value);               // fIsResource only

  // ---- fields, in declaration order -----------------------------------------
  // Defaults live in the field table (io_params_table.cpp); the constructor
  // applies them.
  TIOParamsOwner* fImageIO{};
  int fBitsPerSample{};
  std::string fFileName;
  int fSamplesPerPixel{};
  int fWidth{};
  int fHeight{};
  int fDpiX{};
  int fDpiY{};
  int fFileType{};
  int fImageIndex{};
  int fImageCount{};
  bool fGetThumbnail{};
  bool fIsResource{};
  bool fEnableAdjustOrientation{};
  int fOriginalWidth{};
  int fOriginalHeight{};

  // TIFF
  TIOTIFFCompression fTIFF_Compression{};
  int fTIFF_ImageIndex{};
  int fTIFF_SubIndex{};
  TIOTIFFPhotometInterpret fTIFF_PhotometInterpret{};
  int fTIFF_PlanarConf{};
  int fTIFF_XPos{};
  int fTIFF_YPos{};
  int fTIFF_GetTile{};
  std::string fTIFF_DocumentName;
  std::string fTIFF_ImageDescription;
  std::string fTIFF_PageName;
  int fTIFF_PageNumber{};
  int fTIFF_PageCount{};
  int fTIFF_Orientation{};
  TTIFFLZWDecompFunc fTIFF_LZWDecompFunc{};
  TTIFFLZWCompFunc fTIFF_LZWCompFunc{};
  bool fTIFF_EnableAdjustOrientation{};
  int fTIFF_JPEGQuality{};
  TIOJPEGColorspace fTIFF_JPEGColorSpace{};
  int fTIFF_ZIPCompression{};
  int fTIFF_ImageCount{};
  int fTIFF_FillOrder{};
  TIOByteOrder fTIFF_ByteOrder{};

  // Multipage PCX
  int fDCX_ImageIndex{};

  // GIF
  std::string fGIF_Version{};
  int fGIF_ImageIndex{};
  int fGIF_XPos{};
  int fGIF_YPos{};
  int fGIF_DelayTime{};
  bool fGIF_FlagTranspColor{};
  TRGB fGIF_TranspColor{};
  bool fGIF_Interlaced{};
  int fGIF_WinWidth{};
  int fGIF_WinHeight{};
  TRGB fGIF_Background{};
  int fGIF_Ratio{};
  TIOStringList fGIF_Comments;
  TPxGIFAction fGIF_Action{};
  TGIFLZWDecompFunc fGIF_LZWDecompFunc{};
  TGIFLZWCompFunc fGIF_LZWCompFunc{};
  int fGIF_ImageCount{};

  // JPEG
  TIOJPEGColorspace fJPEG_ColorSpace{};
  int fJPEG_Quality{};
  TIOJPEGDctMethod fJPEG_DCTMethod{};
  TIOJPEGCromaSubsampling fJPEG_CromaSubsampling{};
  bool fJPEG_OptimalHuffman{};
  int fJPEG_Smooth{};
  bool fJPEG_Progressive{};
  TIOJPEGScale fJPEG_Scale{};
  TIOMarkerList fJPEG_MarkerList;
  int fJPEG_Scale_Used{};
  int fJPEG_WarningTot{};
  int fJPEG_WarningCode{};
  bool fJPEG_EnableAdjustOrientation{};
  bool fJPEG_GetExifThumbnail{};

  // JPEG 2000
  TIOJ2000ColorSpace fJ2000_ColorSpace{};
  double fJ2000_Rate{};
  TIOJ2000ScalableBy fJ2000_ScalableBy{};

  // PCX
  int fPCX_Version{};
  TIOPCXCompression fPCX_Compression{};

  // BMP
  TIOBMPVersion fBMP_Version{};
  TIOBMPCompression fBMP_Compression{};
  bool fBMP_HandleTransparency{};

  // Icon
  int fICO_ImageIndex{};
  TRGB fICO_Background{};

  // Cursor
  int fCUR_ImageIndex{};
  int fCUR_XHotSpot{};
  int fCUR_YHotSpot{};
  TRGB fCUR_Background{};

  // PNG
  bool fPNG_Interlaced{};
  TRGB fPNG_Background{};
  TIOPNGFilter fPNG_Filter{};
  int fPNG_Compression{};
  TIOStringList fPNG_TextKeys;
  TIOStringList fPNG_TextValues;

  TDICOMTagList fDICOM_Tags;

  // Targa
  int fTGA_XPos{};
  int fTGA_YPos{};
  bool fTGA_Compressed{};
  std::string fTGA_Descriptor;
  std::string fTGA_Author;
  TDateTime fTGA_Date{};
  std::string fTGA_ImageName;
  TRGB fTGA_Background{};
  double fTGA_AspectRatio{};
  double fTGA_Gamma{};
  bool fTGA_GrayLevel{};

  TIPTCList fIPTC_Info;
  std::optional<TImagingAnnot> fImagingAnnot;  // created on demand
  TIOStringList fPXM_Comments;

  // EXIF
  TEXIFTagList fEXIF_Tags;
  bool fEXIF_HasEXIFData{};
  std::unique_ptr<TPxBitmap> fEXIF_Bitmap;  // thumbnail, created on demand
  TEXIFMakerNote fEXIF_MakerNote;
  int fEXIF_Orientation{};
  int fEXIF_ResolutionUnit{};
  int fEXIF_YCbCrPositioning{};
  int fEXIF_ExposureProgram{};
  int fEXIF_MeteringMode{};
  int fEXIF_LightSource{};
  int fEXIF_Flash{};
  int fEXIF_ColorSpace{};
  int fEXIF_ExifImageWidth{};
  int fEXIF_ExifImageHeight{};
  int fEXIF_FocalPlaneResolutionUnit{};
  int fEXIF_SensingMethod{};
  int fEXIF_FileSource{};
  int fEXIF_SceneType{};
  int fEXIF_XPRating{};
  int fEXIF_ExposureMode{};
  int fEXIF_WhiteBalance{};
  int fEXIF_FocalLengthIn35mmFilm{};
  int fEXIF_SceneCaptureType{};
  int fEXIF_GainControl{};
  int fEXIF_Contrast{};
  int fEXIF_Saturation{};
  int fEXIF_Sharpness{};
  int fEXIF_SubjectDistanceRange{};
  std::array<int, 2> fEXIF_ISOSpeedRatings{};
  double fEXIF_XResolution{};
  double fEXIF_YResolution{};
  double fEXIF_ExposureTime{};
  double fEXIF_FNumber{};
  double fEXIF_CompressedBitsPerPixel{};
  double fEXIF_ShutterSpeedValue{};
  double fEXIF_ApertureValue{};
  double fEXIF_BrightnessValue{};
  double fEXIF_ExposureBiasValue{};
  double fEXIF_MaxApertureValue{};
  double fEXIF_SubjectDistance{};
  double fEXIF_FocalLength{};
  double fEXIF_FocalPlaneXResolution{};
  double fEXIF_FocalPlaneYResolution{};
  double fEXIF_ExposureIndex{};
  double fEXIF_DigitalZoomRatio{};
  double fEXIF_GPSLatitudeDegrees{};
  double fEXIF_GPSLatitudeMinutes{};
  double fEXIF_GPSLatitudeSeconds{};
  double fEXIF_GPSLongitudeDegrees{};
  double fEXIF_GPSLongitudeMinutes{};
  double fEXIF_GPSLongitudeSeconds{};
  double fEXIF_GPSAltitude{};
  double fEXIF_GPSTimeStampHour{};
  double fEXIF_GPSTimeStampMinute{};
  double fEXIF_GPSTimeStampSecond{};
  double fEXIF_GPSDOP{};
  double fEXIF_GPSSpeed{};
  double fEXIF_GPSTrack{};
  double fEXIF_GPSImgDirection{};
  double fEXIF_GPSDestLatitudeDegrees{};
  double fEXIF_GPSDestLatitudeMinutes{};
  double fEXIF_GPSDestLatitudeSeconds{};
  double fEXIF_GPSDestLongitudeDegrees{};
  double fEXIF_GPSDestLongitudeMinutes{};
  double fEXIF_GPSDestLongitudeSeconds{};
  double fEXIF_GPSDestBearing{};
  double fEXIF_GPSDestDistance{};
  std::array<double, 2> fEXIF_WhitePoint{};
  std::array<double, 6> fEXIF_PrimaryChromaticities{};
  std::array<double, 3> fEXIF_YCbCrCoefficients{};
  std::array<double, 6> fEXIF_ReferenceBlackWhite{};
  std::string fEXIF_ImageDescription;
  std::string fEXIF_Make;
  std::string fEXIF_Model;
  std::string fEXIF_Software;
  std::string fEXIF_Artist;
  std::string fEXIF_DateTime;
  std::string fEXIF_Copyright;
  std::string fEXIF_ExifVersion;
  std::string fEXIF_DateTimeOriginal;
  std::string fEXIF_DateTimeDigitized;
  std::string fEXIF_SubsecTime;
  std::string fEXIF_SubsecTimeOriginal;
  std::string fEXIF_SubsecTimeDigitized;
  std::string fEXIF_FlashPixVersion;
  std::string fEXIF_RelatedSoundFile;
  std::string fEXIF_UserCommentCode;
  std::string fEXIF_ImageUniqueID;
  std::string fEXIF_GPSVersionID;
  std::string fEXIF_GPSLatitudeRef;
  std::string fEXIF_GPSLongitudeRef;
  std::string fEXIF_GPSAltitudeRef;
  std::string fEXIF_GPSSatellites;
  std::string fEXIF_GPSStatus;
  std::string fEXIF_GPSMeasureMode;
  std::string fEXIF_GPSSpeedRef;
  std::string fEXIF_GPSTrackRef;
  std::string fEXIF_GPSImgDirectionRef;
  std::string fEXIF_GPSMapDatum;
  std::string fEXIF_GPSDestLatitudeRef;
  std::string fEXIF_GPSDestLongitudeRef;
  std::string fEXIF_GPSDestBearingRef;
  std::string fEXIF_GPSDestDistanceRef;
  std::string fEXIF_GPSDateStamp;
  std::string fEXIF_UserComment;  // wide strings (UTF-8 here)
  std::string fEXIF_XPTitle;
  std::string fEXIF_XPComment;
  std::string fEXIF_XPAuthor;
  std::string fEXIF_XPKeywords;
  std::string fEXIF_XPSubject;

  // Video
  int fAVI_FrameCount{};
  int fAVI_FrameDelayTime{};
  int fMEDIAFILE_FrameCount{};
  int fMEDIAFILE_FrameDelayTime{};

  // PostScript and PDF output
  int fPS_PaperWidth{};
  int fPS_PaperHeight{};
  TIOPSCompression fPS_Compression{};
  std::string fPS_Title{};
  int fPDF_PaperWidth{};
  int fPDF_PaperHeight{};
  TIOPDFCompression fPDF_Compression{};
  std::string fPDF_Title;
  std::string fPDF_Author;
  std::string fPDF_Subject;
  std::string fPDF_Keywords;
  std::string fPDF_Creator;
  std::string fPDF_Producer;

  // Camera RAW
  bool fRAW_HalfSize{};
  double fRAW_Gamma{};
  double fRAW_Bright{};
  double fRAW_RedScale{};
  double fRAW_BlueScale{};
  bool fRAW_QuickInterpolate{};
  bool fRAW_UseAutoWB{};
  bool fRAW_UseCameraWB{};
  bool fRAW_FourColorRGB{};
  std::string fRAW_Camera;
  bool fRAW_GetExifThumbnail{};
  bool fRAW_AutoAdjustColors{};
  std::string fRAW_ExtraParams;

  // Raw bitmap
  TIOBMPRAWChannelOrder fBMPRAW_ChannelOrder{};
  TIOBMPRAWPlanes fBMPRAW_Planes{};
  int fBMPRAW_RowAlign{};
  int fBMPRAW_HeaderSize{};
  TIOBMPRAWDataFormat fBMPRAW_DataFormat{};

  // PSD
  bool fPSD_LoadLayers{};
  bool fPSD_ReplaceLayers{};
  bool fPSD_HasPremultipliedAlpha{};

  // HD Photo
  double fHDP_ImageQuality{};
  bool fHDP_Lossless{};

  std::string fXMP_Info;
  bool IsNativePixelFormat{};
  std::vector<TRGB> fColorMap;  // fColorMapCount entries; empty when none
  int fColorMapCount{};
  std::array<TICOSize, 16> ICO_Sizes{};
  std::array<int, 16> ICO_BitCount{};
  TIOICCProfile fInputICC;  // empty: no profile
  TIOICCProfile fOutputICC;
  TIOICCProfile fDefaultICC;
};

// ---- process-wide settings ------------------------------------------------

// The resolution given to files that store none, 300 dpi at start.
int& DefaultDpi();



}  // namespace glassmere
