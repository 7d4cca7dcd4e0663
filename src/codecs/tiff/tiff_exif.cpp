/*
 * Moves scalar EXIF, GPS and main-directory metadata between a TIFF-structured block and
 * TIOParamsVals, driven by tables that pair each tag with a member pointer and an absent value.
 * ReadEXIFBlock parses the header and first directory, follows the EXIF and GPS pointer tags into
 * their own directories, and can copy a thumbnail named by tags 513 and 514 of the second
 * directory. BuildEXIFBlock fills one TDirBuilder per directory and inserts pointer entries with
 * placeholder zeros. It then computes every directory's offset from the builders' sizes,
 * overwrites the pointers and writes the directories in order behind an "Exif" prefix and a
 * little-endian header. Sizes must be taken only after every entry, placeholders included, has
 * been added.
 */
#include "base/endian.h"
#include "codecs/tiff/tiff_exif.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "image/px_bitmap.h"
#include "base/stream.h"

namespace glassmere {

namespace {

// --- the field tables ---------------------------------------------------------
// One row per scalar EXIF field: its tag, how it is stored and the value that
// means "absent". The reader fills each field from its tag (or the absent
// value); the writer writes every field that does not hold it.

enum class TKind : uint8_t { Int, Double, SDouble, Text, Version, ByteInt };

// One integer field, read from element 0 of its tag.
struct TIntField {
  uint16_t Tag;
  // A member pointer, so one loop can read or write any such field as p.*f.Field.
  int TIOParamsVals::*Field;
  // Stored when the tag is missing. The writer skips a field holding it, and skips any negative
  // value too.
  int Absent;
  TKind Kind;  // Int (SHORT) or ByteInt (UNDEFINED, one byte)
};

// One rational field, stored as a double.
struct TDoubleField {
  uint16_t Tag;
  double TIOParamsVals::*Field;
  // Stored when the tag is missing. A field equal to it is never written.
  double Absent;
  bool Signed;  // SRATIONAL
};

struct TTextField {
  uint16_t Tag;
  std::string TIOParamsVals::*Field;
  bool Version;  // four UNDEFINED characters rather than ASCII
};

using P = TIOParamsVals;

// Image width and height use 0 as their absent value; every other field here uses -1.
const TIntField kExifInts[] = {
    {34850, &P::fEXIF_ExposureProgram, -1, TKind::Int},
    {37383, &P::fEXIF_MeteringMode, -1, TKind::Int},
    {37384, &P::fEXIF_LightSource, -1, TKind::Int},
    {37385, &P::fEXIF_Flash, -1, TKind::Int},
    {40961, &P::fEXIF_ColorSpace, -1, TKind::Int},
    {40962, &P::fEXIF_ExifImageWidth, 0, TKind::Int},
    {40963, &P::fEXIF_ExifImageHeight, 0, TKind::Int},
    {41488, &P::fEXIF_FocalPlaneResolutionUnit, -1, TKind::Int},
    {41495, &P::fEXIF_SensingMethod, -1, TKind::Int},
    {41728, &P::fEXIF_FileSource, -1, TKind::ByteInt},
    {41729, &P::fEXIF_SceneType, -1, TKind::ByteInt},
    {41986, &P::fEXIF_ExposureMode, -1, TKind::Int},
    {41987, &P::fEXIF_WhiteBalance, -1, TKind::Int},
    {41989, &P::fEXIF_FocalLengthIn35mmFilm, -1, TKind::Int},
    {41990, &P::fEXIF_SceneCaptureType, -1, TKind::Int},
    {41991, &P::fEXIF_GainControl, -1, TKind::Int},
    {41992, &P::fEXIF_Contrast, -1, TKind::Int},
    {41993, &P::fEXIF_Saturation, -1, TKind::Int},
    {41994, &P::fEXIF_Sharpness, -1, TKind::Int},
    {41996, &P::fEXIF_SubjectDistanceRange, -1, TKind::Int},
};

// Brightness, exposure bias and maximum aperture use -1000 as their absent value,
// CompressedBitsPerPixel uses 0, and the rest use -1.
const TDoubleField kExifDoubles[] = {
    {33434, &P::fEXIF_ExposureTime, -1, false},
    {33437, &P::fEXIF_FNumber, -1, false},
    {37122, &P::fEXIF_CompressedBitsPerPixel, 0, false},
    {37377, &P::fEXIF_ShutterSpeedValue, -1, true},
    {37378, &P::fEXIF_ApertureValue, -1, false},
    {37379, &P::fEXIF_BrightnessValue, -1000, true},
    {37380, &P::fEXIF_ExposureBiasValue, -1000, true},
    {37381, &P::fEXIF_MaxApertureValue, -1000, false},
    {37382, &P::fEXIF_SubjectDistance, -1, false},
    {37386, &P::fEXIF_FocalLength, -1, false},
    {41486, &P::fEXIF_FocalPlaneXResolution, -1, false},
    {41487, &P::fEXIF_FocalPlaneYResolution, -1, false},
    {41493, &P::fEXIF_ExposureIndex, -1, false},
    {41988, &P::fEXIF_DigitalZoomRatio, -1, false},
};

// The two Version rows are four raw bytes, read through ReadText's byte path.
const TTextField kExifTexts[] = {
    {36864, &P::fEXIF_ExifVersion, true},
    {36867, &P::fEXIF_DateTimeOriginal, false},
    {36868, &P::fEXIF_DateTimeDigitized, false},
    {37520, &P::fEXIF_SubsecTime, false},
    {37521, &P::fEXIF_SubsecTimeOriginal, false},
    {37522, &P::fEXIF_SubsecTimeDigitized, false},
    {40960, &P::fEXIF_FlashPixVersion, true},
    {40964, &P::fEXIF_RelatedSoundFile, false},
    {42016, &P::fEXIF_ImageUniqueID, false},
};

const TTextField kMainTexts[] = {
    {270, &P::fEXIF_ImageDescription, false}, {271, &P::fEXIF_Make, false},
    {272, &P::fEXIF_Model, false},            {305, &P::fEXIF_Software, false},
    {306, &P::fEXIF_DateTime, false},         {315, &P::fEXIF_Artist, false},
    {33432, &P::fEXIF_Copyright, false},
};

// A text field held as UTF-16. It is read with ReadWideString and written as a BYTE array of
// UTF-16LE with a closing zero.
struct TWideField {
  uint16_t Tag;
  std::string TIOParamsVals::*Field;
};
const TWideField kXPTexts[] = {
    {40091, &P::fEXIF_XPTitle},    {40092, &P::fEXIF_XPComment},  {40093, &P::fEXIF_XPAuthor},
    {40094, &P::fEXIF_XPKeywords}, {40095, &P::fEXIF_XPSubject},
};

// GPS text fields live in the GPS directory, not the main one.
const TTextField kGPSTexts[] = {
    {1, &P::fEXIF_GPSLatitudeRef, false},      {3, &P::fEXIF_GPSLongitudeRef, false},
    {8, &P::fEXIF_GPSSatellites, false},       {9, &P::fEXIF_GPSStatus, false},
    {10, &P::fEXIF_GPSMeasureMode, false},     {12, &P::fEXIF_GPSSpeedRef, false},
    {14, &P::fEXIF_GPSTrackRef, false},        {16, &P::fEXIF_GPSImgDirectionRef, false},
    {18, &P::fEXIF_GPSMapDatum, false},        {19, &P::fEXIF_GPSDestLatitudeRef, false},
    {21, &P::fEXIF_GPSDestLongitudeRef, false}, {23, &P::fEXIF_GPSDestBearingRef, false},
    {25, &P::fEXIF_GPSDestDistanceRef, false}, {29, &P::fEXIF_GPSDateStamp, false},
};

// The absent value is 0 here, so a genuine 0 value is not written either.
const TDoubleField kGPSDoubles[] = {
    {6, &P::fEXIF_GPSAltitude, 0, false},  {11, &P::fEXIF_GPSDOP, 0, false},
    {13, &P::fEXIF_GPSSpeed, 0, false},    {15, &P::fEXIF_GPSTrack, 0, false},
    {17, &P::fEXIF_GPSImgDirection, 0, false}, {24, &P::fEXIF_GPSDestBearing, 0, false},
    {26, &P::fEXIF_GPSDestDistance, 0, false},
};

// Triples of rationals (degrees, minutes, seconds; hour, minute, second).
struct TTripleField {
  uint16_t Tag;
  double TIOParamsVals::*Field[3];
};
// Each tag holds three rationals, one per member. The writer emits a triple only when some member
// is nonzero.
const TTripleField kGPSTriples[] = {
    {2, {&P::fEXIF_GPSLatitudeDegrees, &P::fEXIF_GPSLatitudeMinutes, &P::fEXIF_GPSLatitudeSeconds}},
    {4, {&P::fEXIF_GPSLongitudeDegrees, &P::fEXIF_GPSLongitudeMinutes, &P::fEXIF_GPSLongitudeSeconds}},
    {7, {&P::fEXIF_GPSTimeStampHour, &P::fEXIF_GPSTimeStampMinute, &P::fEXIF_GPSTimeStampSecond}},
    {20,
     {&P::fEXIF_GPSDestLatitudeDegrees, &P::fEXIF_GPSDestLatitudeMinutes, &P::fEXIF_GPSDestLatitudeSeconds}},
    {22,
     {&P::fEXIF_GPSDestLongitudeDegrees, &P::fEXIF_GPSDestLongitudeMinutes,
      &P::fEXIF_GPSDestLongitudeSeconds}},
};

// ASCII fields go through ReadString. Version fields take at most four raw bytes, cut at the first
// zero byte, so bytes 'a', 'b', 0, 'c' give "ab".
std::string ReadText(const TTIFFEnv& env, const TTextField& field) {
  if (!field.Version) return env.ReadString(field.Tag);
  const auto bytes = env.ReadRawBytes(field.Tag);
  std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 4));
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

// UserComment: an 8-byte character code, then the text.
void ReadUserComment(const TTIFFEnv& env, TIOParamsVals& params) {
  const auto bytes = env.ReadRawBytes(37510);
  // Eight bytes or fewer hold no text. The code is still set to UNICODE and the comment is
  // cleared.
  if (bytes.size() <= 8) {
    params.fEXIF_UserCommentCode = "UNICODE";
    params.fEXIF_UserComment.clear();
    return;
  }
  // The code is cut at its first zero byte and then stripped of trailing spaces, so "ASCII" padded
  // with zeros gives "ASCII".
  std::string code(bytes.begin(), bytes.begin() + 8);
  const size_t zero = code.find('\0');
  if (zero != std::string::npos) code.resize(zero);
  while (!code.empty() && code.back() == ' ') code.pop_back();
  params.fEXIF_UserCommentCode = code;
  if (code == "UNICODE") {
    // The text is read in the block's own byte order. Halving the length drops an odd trailing
    // byte.
    params.fEXIF_UserComment = TIFFUtf16ToUtf8(bytes.data() + 8, (bytes.size() - 8) / 2, env.Intel);
  } else {
    // Every code other than UNICODE, the empty code included, is read as Latin-1.
    params.fEXIF_UserComment = TIFFLatin1ToUtf8(bytes.data() + 8, bytes.size() - 8);
  }
}

// Rationals with a denominator no larger than needed (continued fractions).
void ToRational(double value, bool isSigned, uint32_t& num, uint32_t& den) {
  // NaN and infinities are written as 0/1.
  if (!std::isfinite(value)) value = 0;
  const bool negative = value < 0;
  double v = std::fabs(value);
  // Magnitudes are capped at the largest numerator the type can hold.
  const double limit = isSigned ? 2147483647.0 : 4294967295.0;
  if (v > limit) v = limit;
  // Convergents h/k of the continued fraction of v.
  double h0 = 0, h1 = 1, k0 = 1, k1 = 0, x = v;
  // Kept as a fallback if the very first convergent already exceeds the limit.
  uint64_t bestN = uint64_t(std::llround(v)), bestD = 1;
  for (int i = 0; i < 40; ++i) {
    const double a = std::floor(x);
    const double h2 = a * h1 + h0, k2 = a * k1 + k0;
    // Stops before a term leaves 32 bits, keeping the last convergent that fits.
    if (h2 > limit || k2 > limit) break;
    bestN = uint64_t(h2), bestD = uint64_t(k2);
    // Stops once the convergent matches within a relative 1e-12 or the remaining fraction
    // vanishes. For 0.75 the convergents run 0/1, 1/1 and 3/4.
    if (std::fabs(h2 / k2 - v) <= v * 1e-12 || x - a < 1e-12) break;
    x = 1.0 / (x - a);
    h0 = h1, h1 = h2, k0 = k1, k1 = k2;
  }
  if (bestD == 0) bestD = 1;
  num = uint32_t(bestN);
  den = uint32_t(bestD);
  // Signed negatives become the two's complement of the numerator, so -0.5 is written as -1/2.
  // Unsigned types write the magnitude.
  if (negative && isSigned) num = uint32_t(-int32_t(num));
}

// --- writing a directory ------------------------------------------------------

struct TOutEntry {
  uint16_t Tag;
  uint16_t Type;
  // Counts values of the type, not bytes.
  uint32_t Count;
  std::vector<uint8_t> Data;  // little-endian values
};

// Collects entries for one directory. Add replaces an entry with the same tag, so a placeholder
// pointer can later be overwritten with a same-sized value.
class TDirBuilder {
 public:
  void Short(uint16_t tag, int value) { Shorts(tag, {value}); }
  void Shorts(uint16_t tag, std::initializer_list<int> values) {
    TOutEntry e{tag, ttSHORT, uint32_t(values.size()), {}};
    for (int v : values) AppendLE16(e.Data, uint16_t(v));
    Add(std::move(e));
  }
  void Long(uint16_t tag, uint32_t value) {
    TOutEntry e{tag, ttLONG, 1, {}};
    AppendLE32(e.Data, value);
    Add(std::move(e));
  }
  void Rationals(uint16_t tag, const double* values, int count, bool isSigned) {
    TOutEntry e{tag, uint16_t(isSigned ? ttSRATIONAL : ttRATIONAL), uint32_t(count), {}};
    for (int i = 0; i < count; ++i) {
      uint32_t n, d;
      ToRational(values[i], isSigned, n, d);
      AppendLE32(e.Data, n);
      AppendLE32(e.Data, d);
    }
    Add(std::move(e));
  }
  void Ascii(uint16_t tag, const std::string& text) {
    // The count includes the closing zero byte.
    TOutEntry e{tag, ttASCII, uint32_t(text.size() + 1), {text.begin(), text.end()}};
    e.Data.push_back(0);
    Add(std::move(e));
  }
  void Bytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& data) {
    Add(TOutEntry{tag, type, uint32_t(data.size()), data});
  }
  bool Empty() const { return entries_.empty(); }
  size_t Count() const { return entries_.size(); }

  // Size of the directory with its out-of-line values.
  size_t Size() const {
    // A directory is a 2-byte entry count, 12 bytes per entry and a 4-byte next pointer. Values
    // over 4 bytes follow it, each padded to even length. With three entries carrying 10 and 5
    // bytes out of line, the size is 2 + 36 + 4 + 10 + 6 = 58.
    size_t size = 2 + entries_.size() * 12 + 4;
    for (const auto& e : entries_)
      if (e.Data.size() > 4) size += (e.Data.size() + 1) & ~size_t(1);
    return size;
  }

  // Appends the directory at out.size() (its offset is `at` in the TIFF
  // structure); values that do not fit in 4 bytes follow the entries.
  void Write(std::vector<uint8_t>& out, uint32_t at, uint32_t next) {
    // TIFF directories list their tags in ascending order.
    std::sort(entries_.begin(), entries_.end(), [](const TOutEntry& a, const TOutEntry& b) { return a.Tag < b.Tag; });
    // Out-of-line values start just after the entries and the next pointer.
    uint32_t dataAt = at + 2 + uint32_t(entries_.size()) * 12 + 4;
    AppendLE16(out, uint16_t(entries_.size()));
    std::vector<uint8_t> tail;
    for (const auto& e : entries_) {
      AppendLE16(out, e.Tag);
      AppendLE16(out, e.Type);
      AppendLE32(out, e.Count);
      if (e.Data.size() <= 4) {
        // Values of 4 bytes or fewer sit in the entry itself, left-justified and zero-padded.
        std::vector<uint8_t> inline4 = e.Data;
        inline4.resize(4, 0);
        out.insert(out.end(), inline4.begin(), inline4.end());
      } else {
        // Offsets are from the start of the TIFF structure. Padding each value to even length
        // matches what Size counts.
        AppendLE32(out, dataAt + uint32_t(tail.size()));
        tail.insert(tail.end(), e.Data.begin(), e.Data.end());
        if (tail.size() & 1) tail.push_back(0);
      }
    }
    AppendLE32(out, next);
    out.insert(out.end(), tail.begin(), tail.end());
  }

 private:
  // Replacing in place keeps the entry count, and so Size, unchanged.
  void Add(TOutEntry e) {
    for (auto& existing : entries_)
      if (existing.Tag == e.Tag) {
        existing = std::move(e);
        return;
      }
    entries_.push_back(std::move(e));
  }
  std::vector<TOutEntry> entries_;
};

// Decodes UTF-8 by lead byte. A stray continuation byte becomes '?', and a sequence cut off at the
// end becomes one '?' that consumes the remaining bytes. Continuation bytes are not checked.
std::vector<uint8_t> Utf8ToUtf16LE(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t code = c;
    size_t length = 1;
    if (c >= 0xF0) length = 4, code = c & 0x07;
    else if (c >= 0xE0) length = 3, code = c & 0x0F;
    else if (c >= 0xC0) length = 2, code = c & 0x1F;
    else if (c >= 0x80) code = '?';
    if (i + length > text.size()) {
      code = '?';
      length = text.size() - i;
    } else {
      for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    auto put = [&](uint32_t unit) {
      out.push_back(uint8_t(unit));
      out.push_back(uint8_t(unit >> 8));
    };
    // Code points above U+FFFF become a surrogate pair. U+1F600 gives 0xD83D then 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      put(0xD800 + (code >> 10));
      put(0xDC00 + (code & 0x3FF));
    } else {
      put(code);
    }
  }
  // A UTF-16 closing zero. BuildEXIFBlock strips it for UserComment.
  out.push_back(0);
  out.push_back(0);
  return out;
}

// True when any GPS text is set, any GPS double or triple member is nonzero, or the version or
// altitude reference is non-empty. This decides whether a GPS directory is written.
bool AnyGPS(const TIOParamsVals& p) {
  for (const auto& f : kGPSTexts)
    if (!(p.*f.Field).empty()) return true;
  for (const auto& f : kGPSDoubles)
    if (p.*f.Field != 0) return true;
  for (const auto& f : kGPSTriples)
    for (auto member : f.Field)
      if (p.*member != 0) return true;
  return !p.fEXIF_GPSVersionID.empty() || !p.fEXIF_GPSAltitudeRef.empty();
}

}  // namespace

// --- reading ----------------------------------------------------------------------

void ReadEXIFMainFields(const TTIFFEnv& main, TIOParamsVals& p) {
  for (const auto& f : kMainTexts) p.*f.Field = main.ReadString(f.Tag);
  for (const auto& f : kXPTexts) p.*f.Field = main.ReadWideString(f.Tag);
  // Missing tags default to orientation 1 and resolution unit 2, with resolutions of 0 and a
  // rating of -1.
  p.fEXIF_Orientation = main.ReadInteger(274, 1);
  p.fEXIF_ResolutionUnit = main.ReadInteger(296, 2);
  p.fEXIF_XResolution = main.ReadRational(282, 0);
  p.fEXIF_YResolution = main.ReadRational(283, 0);
  p.fEXIF_XPRating = main.ReadInteger(18246, -1);
  // The index argument reads one element of a multi-value tag, so each element falls back to -1 on
  // its own.
  for (uint32_t i = 0; i < 2; ++i) p.fEXIF_WhitePoint[i] = main.ReadRational(318, -1, i);
  for (uint32_t i = 0; i < 6; ++i) p.fEXIF_PrimaryChromaticities[i] = main.ReadRational(319, -1, i);
  for (uint32_t i = 0; i < 3; ++i) p.fEXIF_YCbCrCoefficients[i] = main.ReadRational(529, -1, i);
  p.fEXIF_YCbCrPositioning = main.ReadInteger(531, -1);
  for (uint32_t i = 0; i < 6; ++i) p.fEXIF_ReferenceBlackWhite[i] = main.ReadRational(532, -1, i);
}

void ReadEXIFDirectoryFields(const TTIFFEnv& exif, TIOParamsVals& p) {
  for (const auto& f : kExifInts) p.*f.Field = exif.ReadArrayElement(f.Tag, 0, f.Absent);
  for (const auto& f : kExifDoubles) p.*f.Field = exif.ReadRational(f.Tag, f.Absent);
  for (const auto& f : kExifTexts) p.*f.Field = ReadText(exif, f);
  // Up to two ISO values, each 0 when missing.
  for (uint32_t i = 0; i < 2; ++i) p.fEXIF_ISOSpeedRatings[i] = exif.ReadArrayElement(34855, i, 0);
  ReadUserComment(exif, p);
  // The maker note is kept as raw bytes together with the byte order of the block it came from.
  p.fEXIF_MakerNote.Clear();
  p.fEXIF_MakerNote.Data = exif.ReadRawBytes(37500);
  p.fEXIF_MakerNote.LittleEndian = exif.Intel;
}

void ReadGPSFields(const TTIFFEnv& gps, TIOParamsVals& p) {
  p.fEXIF_GPSVersionID.clear();
  if (gps.HasTag(0)) {
    for (uint32_t i = 0; i < 4; ++i) {
      if (i > 0) p.fEXIF_GPSVersionID += '.';
      p.fEXIF_GPSVersionID += std::to_string(gps.ReadArrayElement(0, i, 0));
    }
  }
  for (const auto& f : kGPSTexts) p.*f.Field = gps.ReadString(f.Tag);
  // The altitude reference is one byte (0 above, 1 below sea level).
  p.fEXIF_GPSAltitudeRef = gps.HasTag(5) ? std::to_string(gps.ReadArrayElement(5, 0, 0)) : std::string();
  for (const auto& f : kGPSDoubles) p.*f.Field = gps.ReadRational(f.Tag, 0);
  for (const auto& f : kGPSTriples)
    for (uint32_t i = 0; i < 3; ++i) p.*f.Field[i] = gps.ReadRational(f.Tag, 0, i);
}

bool ReadEXIFBlock(std::span<const uint8_t> tiff, TIOParamsVals& params, std::vector<uint8_t>* thumbnail) {
  // Cleared first, so every false return leaves no thumbnail.
  if (thumbnail != nullptr) thumbnail->clear();
  TMemoryStream stream(tiff.data(), tiff.size());
  TTIFFEnv main;
  main.Stream = &stream;
  uint32_t first = 0;
  // Both the header and the first directory must load. Otherwise false is returned before params
  // is touched.
  if (!ReadTIFFHeader(stream, main.Intel, first)) return false;
  if (!LoadTIFFDirectory(main, first)) return false;

  params.fEXIF_HasEXIFData = true;
  ReadEXIFMainFields(main, params);

  TTIFFEnv sub;
  sub.Stream = &stream;
  sub.Intel = main.Intel;
  // The else branch empties the directory, so every lookup misses and each field gets its absent
  // value.
  if (main.HasTag(kTagExifIFD) && LoadTIFFDirectory(sub, uint32_t(main.ReadInteger(kTagExifIFD, 0)))) {
    ReadEXIFDirectoryFields(sub, params);
  } else {
    sub.IFD.clear();
    ReadEXIFDirectoryFields(sub, params);  // every field to its absent value
  }
  TTIFFEnv gps;
  gps.Stream = &stream;
  gps.Intel = main.Intel;
  // The load's result is not checked. ReadGPSFields runs either way.
  if (main.HasTag(kTagGPSIFD)) LoadTIFFDirectory(gps, uint32_t(main.ReadInteger(kTagGPSIFD, 0)));
  ReadGPSFields(gps, params);

  if (thumbnail != nullptr) {
    TTIFFEnv second;
    second.Stream = &stream;
    second.Intel = main.Intel;
    bool loaded = false;
    // Looks for the directory at index 1 of the chain that starts at the first directory.
    WalkTIFFChain(second, first, 1, loaded);
    if (loaded) {
      const uint32_t offset = uint32_t(second.ReadInteger(513, 0));
      const uint32_t length = uint32_t(second.ReadInteger(514, 0));
      // The offset and length are relative to the span. The bound is checked in 64 bits, so a
      // large offset cannot wrap past the size.
      if (offset > 0 && length > 0 && uint64_t(offset) + length <= tiff.size())
        thumbnail->assign(tiff.begin() + offset, tiff.begin() + offset + length);
    }
  }
  return true;
}

// --- writing ----------------------------------------------------------------------

std::vector<uint8_t> BuildEXIFBlock(const TIOParamsVals& p, std::span<const uint8_t> thumbnailJpeg) {
  TDirBuilder main, exif, gps, second;

  for (const auto& f : kMainTexts)
    if (!(p.*f.Field).empty()) main.Ascii(f.Tag, p.*f.Field);
  for (const auto& f : kXPTexts)
    if (!(p.*f.Field).empty()) main.Bytes(f.Tag, ttBYTE, Utf8ToUtf16LE(p.*f.Field));
  // Orientation is written only in 1 to 8, and the resolution unit only in 1 to 3.
  if (p.fEXIF_Orientation >= 1 && p.fEXIF_Orientation <= 8) main.Short(274, p.fEXIF_Orientation);
  if (p.fEXIF_XResolution > 0) main.Rationals(282, &p.fEXIF_XResolution, 1, false);
  if (p.fEXIF_YResolution > 0) main.Rationals(283, &p.fEXIF_YResolution, 1, false);
  if (p.fEXIF_ResolutionUnit >= 1 && p.fEXIF_ResolutionUnit <= 3) main.Short(296, p.fEXIF_ResolutionUnit);
  if (p.fEXIF_XPRating >= 0) main.Short(18246, p.fEXIF_XPRating);
  // An array is written when any element differs from -1.
  auto arrayPresent = [](const double* values, int count) {
    return std::any_of(values, values + count, [](double v) { return v != -1; });
  };
  if (arrayPresent(p.fEXIF_WhitePoint.data(), 2)) main.Rationals(318, p.fEXIF_WhitePoint.data(), 2, false);
  if (arrayPresent(p.fEXIF_PrimaryChromaticities.data(), 6))
    main.Rationals(319, p.fEXIF_PrimaryChromaticities.data(), 6, false);
  if (arrayPresent(p.fEXIF_YCbCrCoefficients.data(), 3))
    main.Rationals(529, p.fEXIF_YCbCrCoefficients.data(), 3, false);
  if (p.fEXIF_YCbCrPositioning >= 0) main.Short(531, p.fEXIF_YCbCrPositioning);
  if (arrayPresent(p.fEXIF_ReferenceBlackWhite.data(), 6))
    main.Rationals(532, p.fEXIF_ReferenceBlackWhite.data(), 6, false);

  for (const auto& f : kExifInts) {
    const int v = p.*f.Field;
    // ByteInt fields go out as one UNDEFINED byte. Values above 65535 switch from SHORT to LONG.
    if (v == f.Absent || v < 0) continue;
    if (f.Kind == TKind::ByteInt) {
      exif.Bytes(f.Tag, ttUNDEFINED, {uint8_t(v)});
    } else if (v > 65535) {
      exif.Long(f.Tag, uint32_t(v));
    } else {
      exif.Short(f.Tag, v);
    }
  }
  for (const auto& f : kExifDoubles)
    if (p.*f.Field != f.Absent) exif.Rationals(f.Tag, &(p.*f.Field), 1, f.Signed);
  for (const auto& f : kExifTexts) {
    const std::string& text = p.*f.Field;
    if (text.empty()) continue;
    if (f.Version) {
      std::vector<uint8_t> bytes(text.begin(), text.end());
      // Shorter versions are padded with '0' characters and longer ones truncated to four, so "22"
      // becomes "2200".
      bytes.resize(4, '0');
      exif.Bytes(f.Tag, ttUNDEFINED, bytes);
    } else {
      exif.Ascii(f.Tag, text);
    }
  }
  // A second ISO value is written only beside a positive first one.
  if (p.fEXIF_ISOSpeedRatings[0] > 0) {
    if (p.fEXIF_ISOSpeedRatings[1] > 0) {
      exif.Shorts(34855, {p.fEXIF_ISOSpeedRatings[0], p.fEXIF_ISOSpeedRatings[1]});
    } else {
      exif.Short(34855, p.fEXIF_ISOSpeedRatings[0]);
    }
  }
  if (!p.fEXIF_UserComment.empty()) {
    // The code is padded with zeros to 8 bytes, and an empty code becomes UNICODE. Other codes
    // write the string's bytes unchanged.
    std::string code = p.fEXIF_UserCommentCode.empty() ? "UNICODE" : p.fEXIF_UserCommentCode;
    std::vector<uint8_t> bytes(code.begin(), code.end());
    bytes.resize(8, 0);
    if (code == "UNICODE") {
      auto text = Utf8ToUtf16LE(p.fEXIF_UserComment);
      // Drops the two-byte terminator Utf8ToUtf16LE adds.
      text.resize(text.size() - 2);  // no closing zero
      bytes.insert(bytes.end(), text.begin(), text.end());
    } else {
      bytes.insert(bytes.end(), p.fEXIF_UserComment.begin(), p.fEXIF_UserComment.end());
    }
    exif.Bytes(37510, ttUNDEFINED, bytes);
  }
  if (!p.fEXIF_MakerNote.Data.empty()) exif.Bytes(37500, ttUNDEFINED, p.fEXIF_MakerNote.Data);

  if (AnyGPS(p)) {
    // Defaults to 2.2.0.0. Parts missing from the dotted string keep these defaults, so "3.1"
    // gives 3, 1, 0, 0.
    std::vector<uint8_t> version{2, 2, 0, 0};
    if (!p.fEXIF_GPSVersionID.empty()) {
      size_t start = 0;
      for (int i = 0; i < 4; ++i) {
        const size_t dot = p.fEXIF_GPSVersionID.find('.', start);
        version[i] = uint8_t(std::atoi(p.fEXIF_GPSVersionID.substr(start, dot - start).c_str()));
        if (dot == std::string::npos) break;
        start = dot + 1;
      }
    }
    gps.Bytes(0, ttBYTE, version);
    for (const auto& f : kGPSTexts)
      if (!(p.*f.Field).empty()) gps.Ascii(f.Tag, p.*f.Field);
    if (!p.fEXIF_GPSAltitudeRef.empty())
      gps.Bytes(5, ttBYTE, {uint8_t(std::atoi(p.fEXIF_GPSAltitudeRef.c_str()))});
    for (const auto& f : kGPSDoubles)
      if (p.*f.Field != 0) gps.Rationals(f.Tag, &(p.*f.Field), 1, false);
    for (const auto& f : kGPSTriples) {
      const double values[3] = {p.*f.Field[0], p.*f.Field[1], p.*f.Field[2]};
      if (values[0] != 0 || values[1] != 0 || values[2] != 0) gps.Rationals(f.Tag, values, 3, false);
    }
  }

  // Layout: header, main directory, EXIF directory, GPS directory, second
  // directory, thumbnail. The pointers need the sizes first.
  main.Long(kTagExifIFD, 0);
  // Placeholders with value 0 make Size count the pointer entries. The later calls replace them
  // without changing any size.
  if (!gps.Empty()) main.Long(kTagGPSIFD, 0);
  if (exif.Empty()) exif.Short(40961, 65535);  // a directory needs an entry; "uncalibrated"
  const bool withThumbnail = !thumbnailJpeg.empty();
  if (withThumbnail) {
    // Compression 6 with tag 513 (offset, set once known) and tag 514 (length) describe a JPEG
    // thumbnail.
    second.Short(259, 6);
    second.Long(513, 0);
    second.Long(514, uint32_t(thumbnailJpeg.size()));
  }
  // Offsets count from the TIFF header, which is 8 bytes long. If main.Size() is 100, the EXIF
  // directory starts at 108.
  const uint32_t mainAt = 8;
  const uint32_t exifAt = mainAt + uint32_t(main.Size());
  const uint32_t gpsAt = exifAt + uint32_t(exif.Size());
  const uint32_t secondAt = gpsAt + uint32_t(gps.Empty() ? 0 : gps.Size());
  const uint32_t thumbAt = secondAt + uint32_t(withThumbnail ? second.Size() : 0);
  main.Long(kTagExifIFD, exifAt);
  if (!gps.Empty()) main.Long(kTagGPSIFD, gpsAt);
  if (withThumbnail) second.Long(513, thumbAt);

  // The six-byte "Exif" prefix is followed by a little-endian header, "II", 42 and a
  // first-directory offset of 8.
  std::vector<uint8_t> out{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  // Builds the TIFF structure apart from the prefix, so out.size() in Write is the offset the
  // pointers assume.
  std::vector<uint8_t> tiff(out.begin() + 6, out.end());
  // The main directory's next pointer chains to the thumbnail directory only when one is written.
  main.Write(tiff, mainAt, withThumbnail ? secondAt : 0);
  exif.Write(tiff, exifAt, 0);
  if (!gps.Empty()) gps.Write(tiff, gpsAt, 0);
  if (withThumbnail) {
    second.Write(tiff, secondAt, 0);
    tiff.insert(tiff.end(), thumbnailJpeg.begin(), thumbnailJpeg.end());
  }
  out.resize(6);
  out.insert(out.end(), tiff.begin(), tiff.end());
  // Any block over 65533 bytes, prefix included, yields an empty vector.
  if (out.size() > 65533) return {};
  return out;
}

}  // namespace glassmere
