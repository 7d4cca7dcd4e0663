// The field table of TIOParamsVals and what it drives here: defaults, resets
// and copying. The text interface by key is in io_params_text.cpp.
//
// Every field appears once here, in record order, with its default and flags.
// The key of a field is its name without the leading "f", upper-cased, unless
// the entry names another; array fields with a key expand to one key per
// element ("EXIF_WHITEPOINT0", "EXIF_WHITEPOINT1").
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <variant>

#include "image/io_params.h"
#include "image/io_params_fields.h"
#include "image/px_bitmap.h"

namespace glassmere {

using namespace io_params_fields;

namespace {

// Number of values of each enumeration, for range checks on SetProperty.
template <class E> constexpr int kEnumCount = 0;
// Each count is the last enumerator's ordinal plus one, which holds only while the enumerators
// start at 0 and run without gaps. For example, ioTIFF_UNKNOWN is the twelfth value, ordinal 11,
// so the count is 12. A value appended after the current last one needs the count moved to it. The
// primary template gives 0, which is what every non-enumeration field gets in enumCount.
template <> constexpr int kEnumCount<TIOTIFFCompression> = ioTIFF_UNKNOWN + 1;
template <> constexpr int kEnumCount<TIOTIFFPhotometInterpret> = ioTIFF_CIELAB + 1;
template <> constexpr int kEnumCount<TIOByteOrder> = ioLittleEndian + 1;
template <> constexpr int kEnumCount<TPxGIFAction> = ioGIF_RestorePrev + 1;
template <> constexpr int kEnumCount<TIOJPEGColorspace> = ioJPEG_YCbCrK + 1;
template <> constexpr int kEnumCount<TIOJPEGDctMethod> = ioJPEG_FLOAT + 1;
template <> constexpr int kEnumCount<TIOJPEGCromaSubsampling> = ioJPEG_NONE + 1;
template <> constexpr int kEnumCount<TIOJPEGScale> = ioJPEG_EIGHTH + 1;
template <> constexpr int kEnumCount<TIOJ2000ColorSpace> = ioJ2000_YCbCr + 1;
template <> constexpr int kEnumCount<TIOJ2000ScalableBy> = ioJ2000_Resolution + 1;
template <> constexpr int kEnumCount<TIOPCXCompression> = ioPCX_RLE + 1;
template <> constexpr int kEnumCount<TIOBMPVersion> = ioBMP_BMOS2V2 + 1;
template <> constexpr int kEnumCount<TIOBMPCompression> = ioBMP_RLE + 1;
template <> constexpr int kEnumCount<TIOPNGFilter> = ioPNG_FILTER_PAETH + 1;
template <> constexpr int kEnumCount<TIOPSCompression> = ioPS_JPEG + 1;
template <> constexpr int kEnumCount<TIOPDFCompression> = ioPDF_LZW + 1;
template <> constexpr int kEnumCount<TIOBMPRAWChannelOrder> = coBGR + 1;
template <> constexpr int kEnumCount<TIOBMPRAWPlanes> = plPlanar + 1;
template <> constexpr int kEnumCount<TIOBMPRAWDataFormat> = dfTextHex + 1;

// ---- value kinds --------------------------------------------------------------

template <class T> struct TArrayTraits {
  // Scalars report 0 elements and are their own element type, so TOps treats them as one value and
  // MakeField stores elements = 0.
  static constexpr int kCount = 0;
  using Elem = T;
};
// A std::array field yields N element keys of type U. For example, fEXIF_WhitePoint, a
// std::array<double, 2>, gives kCount 2 and Elem double, hence keys EXIF_WHITEPOINT0 and
// EXIF_WHITEPOINT1.
template <class U, size_t N> struct TArrayTraits<std::array<U, N>> {
  static constexpr int kCount = int(N);
  using Elem = U;
};

// Only these types travel through TValue. Any other element type (string lists, the thumbnail
// pointer, the optional annotation, ICC profiles, LZW coders, TICOSize) counts as owned: MakeField
// gives it no key, Get yields monostate, Put ignores the value and Reset calls ClearOwned.
template <class T> constexpr bool kIsPlain =
    std::is_same_v<T, int> || std::is_same_v<T, bool> || std::is_same_v<T, double> ||
    std::is_same_v<T, std::string> || std::is_same_v<T, TRGB> || std::is_same_v<T, TDateTime> ||
    std::is_enum_v<T>;

// The checks are ordered so that anything left over is reported as Enum. This holds only because
// MakeField calls it for plain types, where the leftover case is an enumeration.
template <class T> constexpr TIOParamKind KindOf() {
  if constexpr (std::is_same_v<T, int>) return TIOParamKind::Int;
  else if constexpr (std::is_same_v<T, bool>) return TIOParamKind::Bool;
  else if constexpr (std::is_same_v<T, double>) return TIOParamKind::Double;
  else if constexpr (std::is_same_v<T, std::string>) return TIOParamKind::String;
  else if constexpr (std::is_same_v<T, TRGB>) return TIOParamKind::RGB;
  else if constexpr (std::is_same_v<T, TDateTime>) return TIOParamKind::Date;
  else return TIOParamKind::Enum;
}

// TValue has no enumeration alternative, so an enum travels as its ordinal int; fJPEG_Scale at
// ioJPEG_FULLSIZE reads as 1.
template <class T> TValue ToValue(const T& v) {
  if constexpr (std::is_enum_v<T>) return int(v);
  else return TValue(v);
}

// The field is written only when the variant holds exactly the field's alternative; anything else,
// monostate included, leaves it unchanged. That is why kNone defaults leave a field alone, and why
// a double default must be spelled 1.0: an int 1 would silently not apply. Enumerations accept an
// int and cast it as given, and enumCount is what bounds it.
template <class T> void FromValue(T& v, const TValue& x) {
  if constexpr (std::is_enum_v<T>) {
    if (const int* i = std::get_if<int>(&x)) v = static_cast<T>(*i);
  } else {
    if (const T* t = std::get_if<T>(&x)) v = *t;
  }
}

// Owned objects: copying is deep, the default is "none" or "empty".
template <class T> void CopyDeep(T& d, const T& s) { d = s; }
// Each record owns its own thumbnail. The source bitmap is copy-constructed into a new object, and
// a null source makes the destination null, freeing any bitmap it held. A member copied onto
// itself returns without allocating.
void CopyDeep(std::unique_ptr<TPxBitmap>& d, const std::unique_ptr<TPxBitmap>& s) {
  if (&d == &s) return;
  d = s ? std::make_unique<TPxBitmap>(*s) : nullptr;
}

// Value-initialising gives the empty state: an empty list or vector, a null pointer, an empty
// optional.
template <class T> void ClearOwned(T& v) { v = T{}; }
// The LZW coders default to the process-wide ones.
void ClearOwned(TGIFLZWDecompFunc& v) { v = DefaultGIFLZWDecompFunc(); }
// As non-template overloads these win over the template for the four coder types, so a reset
// restores the process-wide coder instead of a value-initialised one.
void ClearOwned(TGIFLZWCompFunc& v) { v = DefaultGIFLZWCompFunc(); }
void ClearOwned(TTIFFLZWDecompFunc& v) { v = DefaultTIFFLZWDecompFunc(); }
void ClearOwned(TTIFFLZWCompFunc& v) { v = DefaultTIFFLZWCompFunc(); }

// ---- the table ----------------------------------------------------------------

struct TFieldOptions {
  // key replaces the name-derived key, alias adds a second key, setter is kept in the entry, and
  // custom replaces the plain reset when defaults are applied.
  const char* key = nullptr;
  const char* alias = nullptr;
  TSetterFn setter = nullptr;
  TCustomDefaultFn custom = nullptr;
};

// The leading "f" is stripped only before an upper-case letter: "fDpiX" gives "DPIX" and
// "fTIFF_Compression" gives "TIFF_COMPRESSION", while "IsNativePixelFormat" and "ICO_Sizes" keep
// their first letter. The unsigned char cast keeps toupper defined for bytes above 127.
std::string KeyFromName(const char* name) {
  std::string key(name);
  if (key.size() > 1 && key[0] == 'f' && key[1] >= 'A' && key[1] <= 'Z') key.erase(0, 1);
  for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// There is one instantiation per member pointer. Its static functions have exactly the TGetFn,
// TPutFn, TCopyFn and TResetFn shapes, so the table holds them as plain function pointers with no
// hand-written per-field code.
template <auto M> struct TOps {
  using T = std::remove_cvref_t<decltype(std::declval<P&>().*M)>;
  using Elem = typename TArrayTraits<T>::Elem;
  static constexpr int kCount = TArrayTraits<T>::kCount;
  static constexpr bool kPlain = kIsPlain<Elem>;

  // The element index is clamped into the array. For the two-element white point, i = 5 reaches
  // element 1 and i = -1 reaches element 0; scalars ignore the index.
  static Elem& At(P& p, int i) {
    if constexpr (kCount > 0) return (p.*M)[size_t(std::clamp(i, 0, kCount - 1))];
    else return p.*M;
  }
  // Casting away const only reuses the overload above; the reference handed back is const, so
  // nothing is written through it.
  static const Elem& At(const P& p, int i) { return At(const_cast<P&>(p), i); }

  // Owned fields have no text value and yield monostate.
  static TValue Get(const P& p, int i) {
    if constexpr (kPlain) return ToValue(At(p, i));
    else return {};
  }
  // This is a direct write: no setter runs, so companion fields do not follow.
  static void Put(P& p, const TValue& v, int i) {
    if constexpr (kPlain) FromValue(At(p, i), v);
  }
  // Copies the whole member, arrays included, through CopyDeep, so the thumbnail overload applies
  // and every other type is assigned.
  static void Copy(P& d, const P& s) { CopyDeep(d.*M, s.*M); }
  // Array fields take the default in every element, so fEXIF_ISOSpeedRatings with -1 becomes {-1,
  // -1}. Owned fields ignore def and are emptied, so kNone on an owned field means "empty",
  // whereas on a plain field it means "keep".
  static void Reset(P& p, const TValue& def) {
    if constexpr (kPlain) {
      if constexpr (kCount > 0) {
        for (auto& e : p.*M) FromValue(e, def);
      } else {
        FromValue(p.*M, def);
      }
    } else {
      ClearOwned(p.*M);
    }
  }
};

template <auto M>
TField MakeField(const char* name, TValue def, uint16_t flags, TFieldOptions opt = {}) {
  using Ops = TOps<M>;
  TField f{};
  f.name = name;
  // A field whose element type cannot travel through TValue never gets a key, whatever flags the
  // entry passed.
  if (!Ops::kPlain) flags |= kNoKey;
  // Precedence runs in this order: kNoKey gives an empty key, then an explicit key, then the key
  // derived from the name.
  f.key = (flags & kNoKey) ? std::string() : (opt.key ? std::string(opt.key) : KeyFromName(name));
  f.alias = opt.alias;
  // For owned fields kind and enumCount stay value-initialised from f{}, so their kind carries no
  // meaning.
  if constexpr (Ops::kPlain) {
    f.kind = KindOf<typename Ops::Elem>();
    f.enumCount = kEnumCount<typename Ops::Elem>;
  }
  // This is 0 for scalars and N for std::array members; element keys are built from this count.
  f.elements = Ops::kCount;
  f.flags = flags;
  f.def = std::move(def);
  f.get = &Ops::Get;
  f.put = &Ops::Put;
  f.copy = &Ops::Copy;
  f.reset = &Ops::Reset;
  // No operation in this file calls the setter: defaults go through custom or reset, and Assign
  // goes through copy.
  f.setter = opt.setter;
  f.custom = opt.custom;
  return f;
}

// A key that is not a stored field.
TField MakeVirtual(const char* key, TIOParamKind kind, uint16_t flags, TGetFn get, TPutFn put) {
  // Virtual keys have no copy, reset or custom function, so Assign and every default pass skip
  // them; only get and put reach them.
  TField f{};
  f.name = key;
  f.key = key;
  f.kind = kind;
  f.flags = flags;
  f.get = get;
  f.put = put;
  return f;
}

// Stringising the member keeps the stored name and the member pointer in step. The remaining
// arguments are the default, the flags and optional TFieldOptions.
#define F(member, ...) MakeField<&P::member>(#member, __VA_ARGS__)

// kNone is monostate, which FromValue never applies, so plain fields with it keep their value on
// every reset; kEmpty is an explicit empty string.
const TValue kNone{};
const TValue kEmpty{std::string()};
constexpr TRGB kBlack{0, 0, 0};
constexpr TRGB kWhite{255, 255, 255};

// Setters, in the shape the table keeps them.
void SetDpiXV(P& p, const TValue& v) { p.SetDpiX(std::get<int>(v)); }
// std::get throws std::bad_variant_access when the value holds another alternative, so each
// wrapper needs a value of the field's own kind (int, double or bool).
void SetDpiYV(P& p, const TValue& v) { p.SetDpiY(std::get<int>(v)); }
void SetExifXResV(P& p, const TValue& v) { p.SetEXIF_XResolution(std::get<double>(v)); }
void SetExifYResV(P& p, const TValue& v) { p.SetEXIF_YResolution(std::get<double>(v)); }
void SetImageIndexV(P& p, const TValue& v) { p.SetImageIndex(std::get<int>(v)); }
void SetImageCountV(P& p, const TValue& v) { p.SetImageCount(std::get<int>(v)); }
void SetAdjustOrientationV(P& p, const TValue& v) { p.SetEnableAdjustOrientation(std::get<bool>(v)); }
void SetGetThumbnailV(P& p, const TValue& v) { p.SetGetThumbnail(std::get<bool>(v)); }
void SetJpegExifThumbV(P& p, const TValue& v) { p.SetJPEG_GetExifThumbnail(std::get<bool>(v)); }
void SetRawExifThumbV(P& p, const TValue& v) { p.SetRAW_GetExifThumbnail(std::get<bool>(v)); }
void SetOrientationV(P& p, const TValue& v) { p.SetTIFF_Orientation(std::get<int>(v)); }
void SetIsResourceV(P& p, const TValue& v) { p.SetIsResource(std::get<bool>(v)); }

// Runs in place of the plain reset. With an I/O component the resolution goes through SetDpiX, so
// the EXIF value and the attached view follow; without one, fDpiX keeps its value just as the
// kNone default would.
const TFieldOptions kDpiX{.setter = SetDpiXV, .custom = [](P& p) {
                            if (p.fImageIO) p.SetDpiX(DefaultDpi());
                          }};
const TFieldOptions kDpiY{.setter = SetDpiYV, .custom = [](P& p) {
                            if (p.fImageIO) p.SetDpiY(DefaultDpi());
                          }};
// These option sets are shared, so every member of a group carries the same group setter.
const TFieldOptions kIndex{.setter = SetImageIndexV};
const TFieldOptions kCount{.setter = SetImageCountV};
const TFieldOptions kAdjust{.setter = SetAdjustOrientationV};
const TFieldOptions kOrient{.setter = SetOrientationV};

// Truncates the current system-clock time to whole days, giving midnight of today, so the date
// text form writes only "YYYY-MM-DD".
TDateTime Today() {
  return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

std::vector<TField> BuildTable() {
  // Flag shorthands: D is defaulted only, DI is also reset by ResetInfo, and DE is also reset by
  // ResetEXIF.
  const int D = kDef;
  const int DI = kDef | kInfo;
  const int DE = kDef | kExif;
  std::vector<TField> t;
  // This sets capacity only; more entries just reallocate.
  t.reserve(320);
  auto add = [&](TField f) { t.push_back(std::move(f)); };

  // kComp puts the sample layout among the settings AssignCompressionInfo copies.
  add(F(fBitsPerSample, 8, D | kComp));
  // Read-only through the text interface, but still defaulted and copied like any other field.
  add(F(fFileName, kEmpty, D | kRO));
  add(F(fSamplesPerPixel, 3, D | kComp));
  // The defaults leave fWidth and fHeight as they are: they would take the
  // size of a platform bitmap attached to the I/O component, and the
  // component here only ever holds a TPxBitmap.
  add(F(fWidth, kNone, D));
  add(F(fHeight, kNone, D));
  // The custom function takes precedence over the reset, so the kNone default is never applied
  // here.
  add(F(fDpiX, kNone, D, kDpiX));
  add(F(fDpiY, kNone, D, kDpiY));
  add(F(fFileType, 0, D | kRO));
  // A computed key with no stored field. It asks the owner for the name of fFileType and yields an
  // empty string without an owner; kRO keeps SetProperty off it, and it has no put.
  add(MakeVirtual("FILETYPESTR", TIOParamKind::String, kRO,
                  [](const P& p, int) {
                    return TValue(std::string(p.fImageIO != nullptr ? p.fImageIO->FileTypeName(p.fFileType) : ""));
                  },
                  nullptr));
  // The same SetImageIndex setter sits on every *_ImageIndex entry, yet each entry still resets on
  // its own to 0 here.
  add(F(fImageIndex, 0, D, kIndex));
  add(F(fImageCount, 0, D, kCount));
  add(F(fGetThumbnail, false, D, {.setter = SetGetThumbnailV}));
  add(F(fIsResource, false, D, {.setter = SetIsResourceV}));
  add(F(fEnableAdjustOrientation, false, D, kAdjust));
  // The alias gives the field a second key, so ORIGINALWIDTH and JPEG_ORIGINALWIDTH reach the same
  // int.
  add(F(fOriginalWidth, 0, D, {.alias = "JPEG_ORIGINALWIDTH"}));
  add(F(fOriginalHeight, 0, D, {.alias = "JPEG_ORIGINALHEIGHT"}));

  // Enumeration defaults are written as int because FromValue reads only an int for them.
  add(F(fTIFF_Compression, int(ioTIFF_UNCOMPRESSED), D | kComp));
  add(F(fTIFF_ImageIndex, 0, D, kIndex));
  add(F(fTIFF_SubIndex, -1, D));
  // The explicit key replaces the derived one, so only this spelling reaches the field by text.
  add(F(fTIFF_PhotometInterpret, int(ioTIFF_RGB), D | kComp, {.key = "TIFF_PHOTOMETINTEPRET"}));
  add(F(fTIFF_PlanarConf, 1, D));
  add(F(fTIFF_XPos, 0, D));
  add(F(fTIFF_YPos, 0, D));
  add(F(fTIFF_GetTile, -1, D));
  // DI means these texts are emptied again by ResetInfo before each load, unlike the plain
  // options.
  add(F(fTIFF_DocumentName, kEmpty, DI));
  add(F(fTIFF_ImageDescription, kEmpty, DI));
  add(F(fTIFF_PageName, kEmpty, DI));
  add(F(fTIFF_PageNumber, -1, D));
  add(F(fTIFF_PageCount, -1, D));
  add(F(fTIFF_Orientation, 1, D, kOrient));
  // The coders are owned types, so the kNone default is ignored and reset installs the
  // process-wide coder (see ClearOwned).
  add(F(fTIFF_LZWDecompFunc, kNone, D));
  add(F(fTIFF_LZWCompFunc, kNone, D));
  add(F(fTIFF_EnableAdjustOrientation, false, D, kAdjust));
  add(F(fTIFF_JPEGQuality, 80, D | kComp));
  add(F(fTIFF_JPEGColorSpace, int(ioJPEG_YCbCr), D | kComp));
  add(F(fTIFF_ZIPCompression, 1, D | kComp));
  add(F(fTIFF_ImageCount, 0, D | kRO));
  add(F(fTIFF_FillOrder, 1, D));
  add(F(fTIFF_ByteOrder, int(ioLittleEndian), D));

  add(F(fDCX_ImageIndex, 0, D, kIndex));

  add(F(fGIF_Version, std::string("GIF89a"), D));
  add(F(fGIF_ImageIndex, 0, D, kIndex));
  add(F(fGIF_XPos, 0, D));
  add(F(fGIF_YPos, 0, D));
  add(F(fGIF_DelayTime, 0, D));
  // The key is replaced, so the flag is reached by GIF_TRANSPARENT, not GIF_FLAGTRANSPCOLOR.
  add(F(fGIF_FlagTranspColor, false, D, {.key = "GIF_TRANSPARENT"}));
  add(F(fGIF_TranspColor, kBlack, D));
  add(F(fGIF_Interlaced, false, D | kComp));
  add(F(fGIF_WinWidth, 0, D));
  add(F(fGIF_WinHeight, 0, D));
  add(F(fGIF_Background, kBlack, D));
  add(F(fGIF_Ratio, 0, D));
  add(F(fGIF_Comments, kNone, DI));
  // A plain enumeration that still gets no key; it is defaulted and copied like the others.
  add(F(fGIF_Action, int(ioGIF_DrawBackground), D | kNoKey));
  add(F(fGIF_LZWDecompFunc, kNone, D));
  add(F(fGIF_LZWCompFunc, kNone, D));
  add(F(fGIF_ImageCount, 0, D | kRO));

  add(F(fJPEG_ColorSpace, int(ioJPEG_YCbCr), D | kComp));
  add(F(fJPEG_Quality, 80, D | kComp));
  add(F(fJPEG_DCTMethod, int(ioJPEG_ISLOW), D | kComp));
  add(F(fJPEG_CromaSubsampling, int(ioJPEG_HIGH), D | kComp));
  add(F(fJPEG_OptimalHuffman, false, D | kComp));
  add(F(fJPEG_Smooth, 0, D | kComp));
  add(F(fJPEG_Progressive, false, D | kComp));
  add(F(fJPEG_Scale, int(ioJPEG_FULLSIZE), D));
  // This entry has both kInfo and kExif. ResetInfo empties the list directly and again through
  // ResetEXIF, which is also how ResetEXIF alone empties it.
  add(F(fJPEG_MarkerList, kNone, DI | kExif));
  add(F(fJPEG_Scale_Used, 1, D));
  // With flags 0, no default, ResetInfo or ResetEXIF pass touches these warning counters; only
  // Assign and the keys reach them.
  add(F(fJPEG_WarningTot, kNone, 0));
  add(F(fJPEG_WarningCode, kNone, 0));
  add(F(fJPEG_EnableAdjustOrientation, false, D, kAdjust));
  add(F(fJPEG_GetExifThumbnail, false, D, {.setter = SetJpegExifThumbV}));

  add(F(fJ2000_ColorSpace, int(ioJ2000_RGB), D | kComp));
  add(F(fJ2000_Rate, 1.0, D | kComp));
  add(F(fJ2000_ScalableBy, int(ioJ2000_Rate), D | kComp));

  add(F(fPCX_Version, 5, D));
  add(F(fPCX_Compression, int(ioPCX_RLE), D | kComp));

  add(F(fBMP_Version, int(ioBMP_BM3), D));
  add(F(fBMP_Compression, int(ioBMP_UNCOMPRESSED), D | kComp));
  add(F(fBMP_HandleTransparency, false, D));

  add(F(fICO_ImageIndex, 0, D, kIndex));
  add(F(fICO_Background, kWhite, D));

  add(F(fCUR_ImageIndex, 0, D, kIndex));
  add(F(fCUR_XHotSpot, 0, D));
  add(F(fCUR_YHotSpot, 0, D));
  add(F(fCUR_Background, kWhite, D));

  add(F(fPNG_Interlaced, false, D | kComp));
  add(F(fPNG_Background, kBlack, D));
  add(F(fPNG_Filter, int(ioPNG_FILTER_NONE), D | kComp));
  add(F(fPNG_Compression, 5, D | kComp));
  add(F(fPNG_TextKeys, kNone, DI));
  add(F(fPNG_TextValues, kNone, DI));

  add(F(fDICOM_Tags, kNone, DI));

  add(F(fTGA_XPos, 0, D));
  add(F(fTGA_YPos, 0, D));
  // Defaults to true and is copied by AssignCompressionInfo.
  add(F(fTGA_Compressed, true, D | kComp));
  add(F(fTGA_Descriptor, kEmpty, DI));
  add(F(fTGA_Author, kEmpty, DI));
  // Each SetDefaultParams stamps today's date at midnight. Without kInfo, ResetInfo keeps whatever
  // date is already there.
  add(F(fTGA_Date, kNone, D, {.custom = [](P& p) { p.fTGA_Date = Today(); }}));
  add(F(fTGA_ImageName, kEmpty, DI));
  add(F(fTGA_Background, kBlack, D));
  add(F(fTGA_AspectRatio, 1.0, D));
  add(F(fTGA_Gamma, 2.2, D));
  add(F(fTGA_GrayLevel, false, D));

  add(F(fIPTC_Info, kNone, DI));
  // ClearOwned leaves the optional empty; a value is created on demand.
  add(F(fImagingAnnot, kNone, DI));
  add(F(fPXM_Comments, kNone, DI));

  // EXIF block; ResetEXIF gives these their "no data" values.
  add(F(fEXIF_Tags, kNone, DE));
  add(F(fEXIF_HasEXIFData, false, DE, {.key = "EXIF_HASEXIF"}));
  // ResetEXIF frees the thumbnail, because the pointer is value-initialised to null.
  add(F(fEXIF_Bitmap, kNone, DE));
  add(F(fEXIF_MakerNote, kNone, DE));
  // Only kDef is set, so ResetEXIF leaves the orientation in place, unlike the rest of this block.
  // It shares SetTIFF_Orientation with fTIFF_Orientation.
  add(F(fEXIF_Orientation, 1, D, kOrient));
  add(F(fEXIF_ResolutionUnit, 0, DE));
  // The initializer list holds const entries, so each auto f is a copy and std::move only moves
  // that copy into the table. fEXIF_ISOSpeedRatings, a two-element array, gets -1 in both elements
  // and the keys EXIF_ISOSPEEDRATINGS0 and EXIF_ISOSPEEDRATINGS1.
  for (auto f : {F(fEXIF_YCbCrPositioning, -1, DE), F(fEXIF_ExposureProgram, -1, DE),
                 F(fEXIF_MeteringMode, -1, DE), F(fEXIF_LightSource, -1, DE), F(fEXIF_Flash, -1, DE),
                 F(fEXIF_ColorSpace, -1, DE), F(fEXIF_ExifImageWidth, 0, DE),
                 F(fEXIF_ExifImageHeight, 0, DE), F(fEXIF_FocalPlaneResolutionUnit, -1, DE),
                 F(fEXIF_SensingMethod, -1, DE), F(fEXIF_FileSource, -1, DE),
                 F(fEXIF_SceneType, -1, DE), F(fEXIF_XPRating, -1, DE),
                 F(fEXIF_ExposureMode, -1, DE), F(fEXIF_WhiteBalance, -1, DE),
                 F(fEXIF_FocalLengthIn35mmFilm, -1, DE), F(fEXIF_SceneCaptureType, -1, DE),
                 F(fEXIF_GainControl, -1, DE), F(fEXIF_Contrast, -1, DE),
                 F(fEXIF_Saturation, -1, DE), F(fEXIF_Sharpness, -1, DE),
                 F(fEXIF_SubjectDistanceRange, -1, DE), F(fEXIF_ISOSpeedRatings, -1, DE)})
    add(std::move(f));
  // This entry comes after fDpiX, so a kDef pass first sets the resolution through SetDpiX, which
  // writes this field too, and then overwrites this field with 0.0. After SetDefaultParams with an
  // I/O component, fDpiX is DefaultDpi() and fEXIF_XResolution is 0.0; the same holds for Y.
  add(F(fEXIF_XResolution, 0.0, DE, {.setter = SetExifXResV}));
  add(F(fEXIF_YResolution, 0.0, DE, {.setter = SetExifYResV}));
  // Most of these take -1, but fEXIF_BrightnessValue, fEXIF_ExposureBiasValue and
  // fEXIF_MaxApertureValue take -1000.
  for (auto f : {F(fEXIF_ExposureTime, -1.0, DE), F(fEXIF_FNumber, -1.0, DE),
                 F(fEXIF_CompressedBitsPerPixel, -1.0, DE), F(fEXIF_ShutterSpeedValue, -1.0, DE),
                 F(fEXIF_ApertureValue, -1.0, DE), F(fEXIF_BrightnessValue, -1000.0, DE),
                 F(fEXIF_ExposureBiasValue, -1000.0, DE), F(fEXIF_MaxApertureValue, -1000.0, DE),
                 F(fEXIF_SubjectDistance, -1.0, DE), F(fEXIF_FocalLength, -1.0, DE),
                 F(fEXIF_FocalPlaneXResolution, -1.0, DE), F(fEXIF_FocalPlaneYResolution, -1.0, DE),
                 F(fEXIF_ExposureIndex, -1.0, DE), F(fEXIF_DigitalZoomRatio, -1.0, DE)})
    add(std::move(f));
  // GPS numbers reset to 0 rather than -1.
  for (auto f :
       {F(fEXIF_GPSLatitudeDegrees, 0.0, DE), F(fEXIF_GPSLatitudeMinutes, 0.0, DE),
        F(fEXIF_GPSLatitudeSeconds, 0.0, DE), F(fEXIF_GPSLongitudeDegrees, 0.0, DE),
        F(fEXIF_GPSLongitudeMinutes, 0.0, DE), F(fEXIF_GPSLongitudeSeconds, 0.0, DE),
        F(fEXIF_GPSAltitude, 0.0, DE), F(fEXIF_GPSTimeStampHour, 0.0, DE),
        F(fEXIF_GPSTimeStampMinute, 0.0, DE), F(fEXIF_GPSTimeStampSecond, 0.0, DE),
        F(fEXIF_GPSDOP, 0.0, DE), F(fEXIF_GPSSpeed, 0.0, DE), F(fEXIF_GPSTrack, 0.0, DE),
        F(fEXIF_GPSImgDirection, 0.0, DE), F(fEXIF_GPSDestLatitudeDegrees, 0.0, DE),
        F(fEXIF_GPSDestLatitudeMinutes, 0.0, DE), F(fEXIF_GPSDestLatitudeSeconds, 0.0, DE),
        F(fEXIF_GPSDestLongitudeDegrees, 0.0, DE), F(fEXIF_GPSDestLongitudeMinutes, 0.0, DE),
        F(fEXIF_GPSDestLongitudeSeconds, 0.0, DE), F(fEXIF_GPSDestBearing, 0.0, DE),
        F(fEXIF_GPSDestDistance, 0.0, DE)})
    add(std::move(f));
  // Array defaults fill every element. The white point keys two elements and the YCbCr
  // coefficients three, while the primaries and reference black/white have no key but are still
  // reset and copied.
  add(F(fEXIF_WhitePoint, -1.0, DE));
  add(F(fEXIF_PrimaryChromaticities, -1.0, DE | kNoKey));
  add(F(fEXIF_YCbCrCoefficients, -1.0, DE));
  add(F(fEXIF_ReferenceBlackWhite, -1.0, DE | kNoKey));
  for (auto f :
       {F(fEXIF_ImageDescription, kEmpty, DE), F(fEXIF_Make, kEmpty, DE), F(fEXIF_Model, kEmpty, DE),
        F(fEXIF_Software, kEmpty, DE), F(fEXIF_Artist, kEmpty, DE), F(fEXIF_DateTime, kEmpty, DE),
        F(fEXIF_Copyright, kEmpty, DE), F(fEXIF_ExifVersion, kEmpty, DE),
        F(fEXIF_DateTimeOriginal, kEmpty, DE), F(fEXIF_DateTimeDigitized, kEmpty, DE),
        F(fEXIF_SubsecTime, kEmpty, DE), F(fEXIF_SubsecTimeOriginal, kEmpty, DE),
        F(fEXIF_SubsecTimeDigitized, kEmpty, DE), F(fEXIF_FlashPixVersion, kEmpty, DE),
        F(fEXIF_RelatedSoundFile, kEmpty, DE), F(fEXIF_UserCommentCode, kEmpty, DE),
        F(fEXIF_ImageUniqueID, kEmpty, DE), F(fEXIF_GPSVersionID, kEmpty, DE),
        F(fEXIF_GPSLatitudeRef, kEmpty, DE), F(fEXIF_GPSLongitudeRef, kEmpty, DE),
        F(fEXIF_GPSAltitudeRef, kEmpty, DE), F(fEXIF_GPSSatellites, kEmpty, DE),
        F(fEXIF_GPSStatus, kEmpty, DE), F(fEXIF_GPSMeasureMode, kEmpty, DE),
        F(fEXIF_GPSSpeedRef, kEmpty, DE), F(fEXIF_GPSTrackRef, kEmpty, DE),
        F(fEXIF_GPSImgDirectionRef, kEmpty, DE), F(fEXIF_GPSMapDatum, kEmpty, DE),
        F(fEXIF_GPSDestLatitudeRef, kEmpty, DE), F(fEXIF_GPSDestLongitudeRef, kEmpty, DE),
        F(fEXIF_GPSDestBearingRef, kEmpty, DE), F(fEXIF_GPSDestDistanceRef, kEmpty, DE),
        F(fEXIF_GPSDateStamp, kEmpty, DE), F(fEXIF_UserComment, kEmpty, DE),
        F(fEXIF_XPTitle, kEmpty, DE), F(fEXIF_XPComment, kEmpty, DE), F(fEXIF_XPAuthor, kEmpty, DE),
        F(fEXIF_XPKeywords, kEmpty, DE), F(fEXIF_XPSubject, kEmpty, DE)})
    add(std::move(f));

  // Shares SetImageCount with fImageCount, so a grouped count write reaches it.
  add(F(fAVI_FrameCount, 0, D, kCount));
  add(F(fAVI_FrameDelayTime, 0, D));
  // With flags 0 and no default, no reset pass changes the media-file frame fields; only Assign
  // and the keys do.
  add(F(fMEDIAFILE_FrameCount, kNone, 0, kCount));
  add(F(fMEDIAFILE_FrameDelayTime, kNone, 0));

  add(F(fPS_PaperWidth, 595, D));
  add(F(fPS_PaperHeight, 842, D));
  add(F(fPS_Compression, int(ioPS_G4FAX), D | kComp));
  // A non-empty string default, unlike the empty PDF texts.
  add(F(fPS_Title, std::string("No Title"), D));
  add(F(fPDF_PaperWidth, 595, D));
  add(F(fPDF_PaperHeight, 842, D));
  add(F(fPDF_Compression, int(ioPDF_G4FAX), D | kComp));
  add(F(fPDF_Title, kEmpty, D));
  add(F(fPDF_Author, kEmpty, D));
  add(F(fPDF_Subject, kEmpty, D));
  add(F(fPDF_Keywords, kEmpty, D));
  add(F(fPDF_Creator, kEmpty, D));
  add(F(fPDF_Producer, kEmpty, D));

  add(F(fRAW_HalfSize, false, D));
  add(F(fRAW_Gamma, 0.6, D));
  add(F(fRAW_Bright, 1.0, D));
  add(F(fRAW_RedScale, 1.0, D));
  add(F(fRAW_BlueScale, 1.0, D));
  add(F(fRAW_QuickInterpolate, true, D));
  add(F(fRAW_UseAutoWB, false, D));
  add(F(fRAW_UseCameraWB, false, D));
  add(F(fRAW_FourColorRGB, false, D));
  add(F(fRAW_Camera, kEmpty, D));
  add(F(fRAW_GetExifThumbnail, false, D, {.setter = SetRawExifThumbV}));
  add(F(fRAW_AutoAdjustColors, false, D));
  add(F(fRAW_ExtraParams, kEmpty, D));

  add(F(fBMPRAW_ChannelOrder, int(coRGB), D));
  add(F(fBMPRAW_Planes, int(plInterleaved), D));
  add(F(fBMPRAW_RowAlign, 8, D));
  add(F(fBMPRAW_HeaderSize, 0, D));
  add(F(fBMPRAW_DataFormat, int(dfBinary), D));

  add(F(fPSD_LoadLayers, false, D));
  add(F(fPSD_ReplaceLayers, true, D));
  // Read-only by key, but defaulted and copied like any other field.
  add(F(fPSD_HasPremultipliedAlpha, false, D | kRO));

  add(F(fHDP_ImageQuality, 0.9, D | kComp));
  add(F(fHDP_Lossless, false, D | kComp));

  add(F(fXMP_Info, kEmpty, DI));
  add(F(IsNativePixelFormat, false, D));
  // The owned vector is emptied on reset, and fColorMapCount on the next entry goes to 0 in the
  // same pass, keeping the map and its count in step.
  add(F(fColorMap, kNone, D));
  add(F(fColorMapCount, 0, D | kRO));
  // TICOSize is not a plain type, so this array has no key. The custom default zeroes all 16 sizes
  // and sets the first to 64 by 64.
  add(F(ICO_Sizes, kNone, D, {.custom = [](P& p) {
                                p.ICO_Sizes = {};
                                p.ICO_Sizes[0] = TICOSize{64, 64};
                              }}));
  // These are plain ints, but kNoKey keeps them from the text interface. The custom default sets
  // the first bit count to 8 and leaves the other 15 at 0.
  add(F(ICO_BitCount, kNone, D | kNoKey, {.custom = [](P& p) {
                                   p.ICO_BitCount = {};
                                   p.ICO_BitCount[0] = 8;
                                 }}));
  // Only the input profile is emptied by ResetInfo; the output and default profiles survive a
  // load.
  add(F(fInputICC, kNone, DI));
  add(F(fOutputICC, kNone, D));
  add(F(fDefaultICC, kNone, D));

  // The I/O component's abort flag.
  add(MakeVirtual(
      "ABORTING", TIOParamKind::Bool, 0,
      [](const P& p, int) {
        // Without an owner the flag reads false.
        return TValue(p.fImageIO != nullptr && p.fImageIO->AbortingFlag());
      },
      [](P& p, const TValue& v, int) {
        // Writes straight into the owner's flag; std::get<bool> needs a bool value, and without an
        // owner the write is dropped. With flags 0 and no copy, no default pass and no Assign
        // touches it.
        if (p.fImageIO != nullptr) p.fImageIO->AbortingFlag() = std::get<bool>(v);
      }));
  return t;
}

#undef F

}  // namespace

// A function-local static, built by the first call (initialisation is thread-safe since C++11) and
// kept until exit. Every operation here walks this single vector.
const std::vector<TField>& io_params_fields::Table() {
  static const std::vector<TField> table = BuildTable();
  return table;
}

namespace {

// An entry runs when any of its flags meets the mask. Entries run in record order, so a later
// entry overwrites what an earlier custom or setter wrote (see fEXIF_XResolution).
void ApplyDefaults(P& p, uint16_t mask) {
  for (const TField& f : Table()) {
    if (!(f.flags & mask)) continue;
    // custom replaces the reset; virtual entries have neither and are skipped.
    if (f.custom) f.custom(p);
    else if (f.reset) f.reset(p, f.def);  // a plain field without a value is left alone
  }
}

}  // namespace

// ---- operations driven by the table -------------------------------------------------

void TIOParamsVals::SetDefaultParams() { ApplyDefaults(*this, kDef); }

void TIOParamsVals::ResetInfo() {
  // The kInfo pass runs first, then the EXIF pass.
  ApplyDefaults(*this, kInfo);
  ResetEXIF();
}

void TIOParamsVals::ResetEXIF() { ApplyDefaults(*this, kExif); }

void TIOParamsVals::Assign(const TIOParamsVals& source) {
  // Self-assignment does nothing, and the owner is not notified.
  if (&source == this) return;
  // Entries without copy (the virtual keys) are skipped, and fImageIO has no entry, so each record
  // keeps its own owner. Copies bypass the setters, so the view is told only once, below.
  for (const TField& f : Table())
    if (f.copy) f.copy(*this, source);
  // Every field is copied as it stands (index fields the setter would write
  // alike); the attached view follows the copied resolution.
  if (fImageIO) fImageIO->ResolutionChanged(fDpiX, fDpiY);
}

// Only kComp entries are copied, such as fJPEG_Quality, fTIFF_Compression, fBitsPerSample and
// fPNG_Compression. No resolution moves, so the owner is not notified.
void TIOParamsVals::AssignCompressionInfo(const TIOParamsVals& source) {
  if (&source == this) return;
  for (const TField& f : Table())
    if ((f.flags & kComp) && f.copy) f.copy(*this, source);
}

}  // namespace glassmere
