// The TIFF directory reader: tag access in both byte orders, the chain walk
// with its loop and bounds guards, and the EXIF block read back from what
// the writer builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codecs/tiff/tiff_exif.h"
#include "codecs/tiff/tiff_ifd.h"
#include "image/io_params.h"
#include "base/stream.h"

namespace glassmere {
namespace {

// Builds TIFF structures in either byte order for the tests.
class TTiffBuilder {
 public:
  // The header is the two order bytes plus 42 in that order, and the first-directory field at
  // offset 4 starts as 0, so a new builder is always 8 bytes long and the first thing written
  // after it lands at offset 8.
  explicit TTiffBuilder(bool intel) : intel_(intel) {
    bytes_ = intel ? std::vector<uint8_t>{'I', 'I', 42, 0} : std::vector<uint8_t>{'M', 'M', 0, 42};
    U32(0);  // first IFD, patched by SetFirst
  }
  void U16(uint16_t v) {
    if (intel_) bytes_.insert(bytes_.end(), {uint8_t(v), uint8_t(v >> 8)});
    else bytes_.insert(bytes_.end(), {uint8_t(v >> 8), uint8_t(v)});
  }
  // Built from two U16 calls, so the order of the halves follows the byte order too: 0x11223344
  // comes out as 44 33 22 11 for Intel and 11 22 33 44 for Motorola.
  void U32(uint32_t v) {
    if (intel_) { U16(uint16_t(v)); U16(uint16_t(v >> 16)); }
    else { U16(uint16_t(v >> 16)); U16(uint16_t(v)); }
  }
  void Raw(std::initializer_list<uint8_t> b) { bytes_.insert(bytes_.end(), b); }
  uint32_t Here() const { return uint32_t(bytes_.size()); }
  // Encodes through a scratch builder so the patched bytes follow the file order. The scratch
  // constructor writes its own 8-byte header, which must be cleared first, or memcpy would copy
  // header bytes. `at` plus 4 must lie inside bytes_, because memcpy does not check it.
  void Patch32(uint32_t at, uint32_t v) {
    TTiffBuilder tmp(intel_);
    tmp.bytes_.clear();
    tmp.U32(v);
    std::memcpy(bytes_.data() + at, tmp.bytes_.data(), 4);
  }
  // Offset 4 is the header's first-directory field, so this can only be called once that
  // directory's offset is known.
  void SetFirst(uint32_t offset) { Patch32(4, offset); }

  // One 12-byte directory entry: tag, type, count, then a value field that is either inlineBytes
  // copied as given or `offset` written as a LONG.
  struct TEntry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> inlineBytes;  // exactly 4 bytes in file order, or empty when `offset` is used
    uint32_t offset = 0;
  };
  // Writes a directory at the current end; returns its offset and the place
  // of its next-offset field.
  uint32_t Directory(const std::vector<TEntry>& entries, uint32_t& nextAt) {
    // The directory begins right where the bytes end, with no padding, so its offset can be odd if
    // odd-sized data came before it.
    const uint32_t at = Here();
    U16(uint16_t(entries.size()));
    for (const auto& e : entries) {
      U16(e.tag);
      U16(e.type);
      U32(e.count);
      // An empty inlineBytes selects the offset form. Entries are written in the order given,
      // without sorting.
      if (e.inlineBytes.empty()) U32(e.offset);
      else bytes_.insert(bytes_.end(), e.inlineBytes.begin(), e.inlineBytes.end());
    }
    // nextAt is where the link field sits, so callers can Patch32 it later; written as 0 it ends
    // the chain.
    nextAt = Here();
    U32(0);
    return at;
  }
  // Inline value bytes of a SHORT or LONG in file order.
  std::vector<uint8_t> Short(uint16_t v) const {
    // The SHORT sits in the first two bytes of the 4-byte field in both orders, followed by zero
    // padding.
    return intel_ ? std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), 0, 0}
                  : std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v), 0, 0};
  }
  // Takes the first two bytes of each padded SHORT, so both values fill the field: Shorts(2, 1) in
  // Intel order is 02 00 01 00.
  std::vector<uint8_t> Shorts(uint16_t a, uint16_t b) const {
    auto x = Short(a), y = Short(b);
    return {x[0], x[1], y[0], y[1]};
  }
  std::vector<uint8_t> Long(uint32_t v) const {
    return intel_ ? std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}
                  : std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  }
  // Returns a reference, so TMemoryStream sees every patch made before the stream is built.
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  bool intel_;
  std::vector<uint8_t> bytes_;
};

// One directory with a value of every access path, in both byte orders.
class TiffTagAccess : public ::testing::TestWithParam<bool> {};

TEST_P(TiffTagAccess, ReadsEveryKindOfValue) {
  const bool intel = GetParam();
  TTiffBuilder b(intel);
  // Out-of-line data first: rationals, a SHORT array, a LONG array, a string,
  // an XP string.
  const uint32_t rationalAt = b.Here();
  b.U32(300); b.U32(1); b.U32(7); b.U32(0);  // 300/1, 7/0 (denominator 0 counts as 1)
  const uint32_t signedAt = b.Here();
  b.U32(uint32_t(-3)); b.U32(2);  // -3/2
  const uint32_t shortsAt = b.Here();
  b.U16(10); b.U16(20); b.U16(30);
  const uint32_t longsAt = b.Here();
  b.U32(100000); b.U32(200000); b.U32(300000);
  const uint32_t textAt = b.Here();
  b.Raw({'C', 'a', 'n', 'o', 'n', 0, 'x', 'x'});
  const uint32_t xpAt = b.Here();
  b.Raw({'H', 0, 0xE9, 0, '!', 0, 0, 0});  // "Hé!" in UTF-16LE with its zero
  uint32_t nextAt = 0;
  // The entries are out of tag order, which shows the loader keeps them without needing them
  // sorted. Tag 999 points at offset 8, inside the file, but its count of LONGs needs far more
  // bytes than exist.
  const uint32_t dir = b.Directory(
      {
          {258, ttBYTE, 1, {8, 0, 0, 0}},
          {259, ttSHORT, 1, b.Short(5)},
          {256, ttLONG, 1, b.Long(70000)},
          {282, ttRATIONAL, 2, {}, rationalAt},
          {37380, ttSRATIONAL, 1, {}, signedAt},
          {283, ttSHORT, 1, b.Short(72)},
          {530, ttSHORT, 2, b.Shorts(2, 1)},
          {273, ttSHORT, 3, {}, shortsAt},
          {279, ttLONG, 3, {}, longsAt},
          {271, ttASCII, 8, {}, textAt},
          {272, ttASCII, 3, {'a', 'b', 0, 0}},
          {40091, ttBYTE, 8, {}, xpAt},
          {36864, ttUNDEFINED, 4, {'0', '2', '3', '0'}},
          {999, ttLONG, 0x40000000, {}, 8},  // a count far beyond the file
      },
      nextAt);
  // Set only after Directory, because the directory's offset is known only once it is written.
  b.SetFirst(dir);

  TMemoryStream stream(b.Bytes());
  TTIFFEnv env;
  env.Stream = &stream;
  uint32_t first = 0;
  // Fills env.Intel from the order bytes and returns the first-directory offset from bytes 4..7.
  ASSERT_TRUE(ReadTIFFHeader(stream, env.Intel, first));
  EXPECT_EQ(env.Intel, intel);
  ASSERT_TRUE(LoadTIFFDirectory(env, first));
  // All 14 entries are kept, including tag 999, so an out-of-range count does not make the load
  // fail.
  EXPECT_EQ(env.NumTags, 14);

  EXPECT_EQ(env.ReadInteger(258, -1), 8);
  EXPECT_EQ(env.ReadInteger(259, -1), 5);
  EXPECT_EQ(env.ReadInteger(256, -1), 70000);
  // A tag absent from the directory returns the given default.
  EXPECT_EQ(env.ReadInteger(4242, -7), -7);
  EXPECT_DOUBLE_EQ(env.ReadRational(282, -1), 300.0);
  // The third argument picks the pair: index 1 is 7/0, read as 7/1.
  EXPECT_DOUBLE_EQ(env.ReadRational(282, -1, 1), 7.0);
  // Index 2 lies past the count of 2 pairs, so the default comes back.
  EXPECT_DOUBLE_EQ(env.ReadRational(282, -1, 2), -1.0);  // beyond the count
  EXPECT_DOUBLE_EQ(env.ReadRational(37380, 0), -1.5);
  // ReadRational also takes a plain SHORT and returns it as 72/1.
  EXPECT_DOUBLE_EQ(env.ReadRational(283, 0), 72.0);  // an integer resolution
  EXPECT_EQ(env.ReadArrayElement(530, 0, -1), 2);
  EXPECT_EQ(env.ReadArrayElement(530, 1, -1), 1);
  // Element 2 is beyond the count of 2 inline SHORTs, so the default -1 comes back.
  EXPECT_EQ(env.ReadArrayElement(530, 2, -1), -1);
  EXPECT_EQ(env.ReadArrayElement(273, 2, -1), 30);
  EXPECT_EQ(env.ReadArrayElement(279, 1, -1), 200000);
  EXPECT_EQ(env.ReadArrayElement(40091, 0, -1), 'H');  // BYTE values one by one
  EXPECT_EQ(env.ReadArrayElement(271, 0, -1), -1);     // ASCII is no array
  EXPECT_EQ(env.ReadArray(279), (std::vector<uint32_t>{100000, 200000, 300000}));
  EXPECT_EQ(env.ReadArray(273), (std::vector<uint32_t>{10, 20, 30}));
  // A count whose bytes cannot fit in the file gives an empty array and empty raw bytes, not a
  // partial read.
  EXPECT_TRUE(env.ReadArray(999).empty());
  EXPECT_TRUE(env.ReadRawBytes(999).empty());
  EXPECT_EQ(env.ReadArrayElement(999, 0x3FFFFFFF, -3), -3);  // its place lies outside the file
  EXPECT_EQ(env.ReadString(271), "Canon");
  EXPECT_EQ(env.ReadString(272), "ab");
  // The UTF-16 XP value comes back as UTF-8, so é becomes the two bytes C3 A9.
  EXPECT_EQ(env.ReadWideString(40091), "H\xC3\xA9!");
  EXPECT_EQ(env.ReadRawBytes(36864), (std::vector<uint8_t>{'0', '2', '3', '0'}));
}

// The name lambda maps the bool parameter to readable test names.
INSTANTIATE_TEST_SUITE_P(ByteOrders, TiffTagAccess, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Intel" : "Motorola"; });

// A chain of three directories, then the same chain broken in the ways a
// damaged file breaks it.
TEST(TiffChain, CountsLoadsAndStopsOnLoopsAndBadOffsets) {
  for (bool intel : {true, false}) {
    struct TCase {
      const char* name;
      int lastNext;  // -1: none (0), -2: to itself, -3: to the first, -4: past the end, -5: inside the header
      int wanted;
      int count;
      bool loaded;
    };
    // For example, "back to first" links d2 to d0: the walk still counts 3 and stops at the
    // repeat. "into the header" links to offset 4, which lies inside the 8-byte header.
    const TCase cases[] = {
        {"plain", -1, 2, 3, true},        {"wanted beyond", -1, 5, 3, false},
        {"self loop", -2, 2, 3, true},    {"back to first", -3, 0, 3, true},
        {"past the end", -4, 1, 3, true}, {"into the header", -5, 2, 3, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (intel ? " II" : " MM"));
      TTiffBuilder b(intel);
      uint32_t next0 = 0, next1 = 0, next2 = 0;
      const uint32_t d0 = b.Directory({{256, ttSHORT, 1, b.Short(10)}}, next0);
      const uint32_t d1 = b.Directory({{256, ttSHORT, 1, b.Short(11)}}, next1);
      const uint32_t d2 = b.Directory({{256, ttSHORT, 1, b.Short(12)}}, next2);
      b.SetFirst(d0);
      // The links are patched after all three directories are written, because each target offset
      // exists only then.
      b.Patch32(next0, d1);
      b.Patch32(next1, d2);
      // Maps the case code to the last link: -2 points d2 at itself, -4 points far past the end,
      // and -1 falls through to 0.
      const uint32_t last = c.lastNext == -2 ? d2 : c.lastNext == -3 ? d0 : c.lastNext == -4 ? 1000000 : c.lastNext == -5 ? 4 : 0;
      b.Patch32(next2, last);
      TMemoryStream stream(b.Bytes());
      TTIFFEnv env;
      env.Stream = &stream;
      uint32_t first = 0;
      ASSERT_TRUE(ReadTIFFHeader(stream, env.Intel, first));
      bool loaded = false;
      // The return value is the number of directories reached. It stays 3 in every case, so a loop
      // or a bad last link costs none of the valid directories. `loaded` reports whether index
      // `wanted` was among them.
      EXPECT_EQ(WalkTIFFChain(env, first, c.wanted, loaded), c.count);
      EXPECT_EQ(loaded, c.loaded);
      if (loaded) {
        // With wanted 2 the loaded directory is d2, whose tag holds 12.
        EXPECT_EQ(env.ReadInteger(256, -1), 10 + c.wanted);
      }
    }
  }
}

TEST(TiffChain, RefusesDamagedHeadersAndDirectories) {
  TTIFFEnv env;
  uint32_t first = 0;
  {
    // "XX" is neither byte-order mark, so the header is refused even though 42 and an offset
    // follow.
    TMemoryStream bad(std::vector<uint8_t>{'X', 'X', 42, 0, 8, 0, 0, 0});
    EXPECT_FALSE(ReadTIFFHeader(bad, env.Intel, first));
    // Three bytes are too few for the 8-byte header.
    TMemoryStream shortHeader(std::vector<uint8_t>{'I', 'I', 42});
    EXPECT_FALSE(ReadTIFFHeader(shortHeader, env.Intel, first));
  }
  // A directory claiming more entries than the file holds.
  TTiffBuilder b(true);
  // The directory starts at 8, right after the header. The file ends after the two U16 writes
  // below, 12 bytes in all.
  b.SetFirst(8);
  // 500 entries would need 6000 bytes after the count; only one partial entry follows.
  b.U16(500);
  b.U16(256);
  TMemoryStream stream(b.Bytes());
  env.Stream = &stream;
  EXPECT_FALSE(LoadTIFFDirectory(env, 8));
  // An offset close to 2^32 lies far beyond the 12-byte file and must be refused, not read.
  EXPECT_FALSE(LoadTIFFDirectory(env, 0xFFFFFFF0u));
  bool loaded = true;
  // The walk gets nothing from the bad directory, so it returns 0 and clears `loaded`, which
  // starts out true here.
  EXPECT_EQ(WalkTIFFChain(env, 8, 0, loaded), 0);
  EXPECT_FALSE(loaded);
  // Failed loads leave no entries behind.
  EXPECT_TRUE(env.IFD.empty());
}

// The EXIF block the JPEG writer stores is read back field for field.
TEST(ExifBlock, WrittenFieldsReadBack) {
  TIOParamsVals source;
  source.fEXIF_Make = "Maker";
  source.fEXIF_Model = "Model 7";
  source.fEXIF_DateTime = "2024:01:02 03:04:05";
  source.fEXIF_Orientation = 6;
  source.fEXIF_XResolution = 72;
  source.fEXIF_YResolution = 96;
  source.fEXIF_ResolutionUnit = 2;
  source.fEXIF_ExposureTime = 1.0 / 250;
  source.fEXIF_FNumber = 2.8;
  source.fEXIF_ExposureBiasValue = -0.7;
  // Only the first ISO entry is checked below.
  source.fEXIF_ISOSpeedRatings = {400, 0};
  source.fEXIF_Flash = 16;
  source.fEXIF_ExifVersion = "0230";
  source.fEXIF_DateTimeOriginal = "2024:01:02 03:04:05";
  source.fEXIF_UserCommentCode = "UNICODE";
  source.fEXIF_UserComment = "caf\xC3\xA9";
  source.fEXIF_XPTitle = "Title";
  source.fEXIF_GPSLatitudeRef = "N";
  source.fEXIF_GPSLatitudeDegrees = 30;
  source.fEXIF_GPSLatitudeMinutes = 37;
  source.fEXIF_GPSLatitudeSeconds = 39.54;
  source.fEXIF_GPSAltitudeRef = "1";
  source.fEXIF_GPSVersionID = "2.2.0.0";
  source.fEXIF_MakerNote.Data = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<uint8_t> thumbnail{0xFF, 0xD8, 0xFF, 0xD9};
  const auto block = BuildEXIFBlock(source, thumbnail);
  ASSERT_GT(block.size(), 6u);
  ASSERT_EQ(std::memcmp(block.data(), "Exif\0\0", 6), 0);

  TIOParamsVals back;
  std::vector<uint8_t> thumbBack;
  ASSERT_TRUE(ReadEXIFBlock(std::span<const uint8_t>(block).subspan(6), back, &thumbBack));
  EXPECT_TRUE(back.fEXIF_HasEXIFData);
  EXPECT_EQ(back.fEXIF_Make, "Maker");
  EXPECT_EQ(back.fEXIF_Model, "Model 7");
  EXPECT_EQ(back.fEXIF_DateTime, source.fEXIF_DateTime);
  EXPECT_EQ(back.fEXIF_Orientation, 6);
  EXPECT_DOUBLE_EQ(back.fEXIF_XResolution, 72);
  EXPECT_DOUBLE_EQ(back.fEXIF_YResolution, 96);
  EXPECT_DOUBLE_EQ(back.fEXIF_ExposureTime, 1.0 / 250);
  // Near rather than exact, because 2.8 and -0.7 pass through a stored rational, while 1/250 is
  // exact as a fraction.
  EXPECT_NEAR(back.fEXIF_FNumber, 2.8, 1e-9);
  EXPECT_NEAR(back.fEXIF_ExposureBiasValue, -0.7, 1e-9);
  EXPECT_EQ(back.fEXIF_ISOSpeedRatings[0], 400);
  EXPECT_EQ(back.fEXIF_Flash, 16);
  // Fields not set on the source come back at their "absent" defaults, -1 and -1000.
  EXPECT_EQ(back.fEXIF_MeteringMode, -1);          // absent
  EXPECT_EQ(back.fEXIF_BrightnessValue, -1000.0);  // absent
  EXPECT_EQ(back.fEXIF_ExifVersion, "0230");
  EXPECT_EQ(back.fEXIF_UserComment, "caf\xC3\xA9");
  EXPECT_EQ(back.fEXIF_XPTitle, "Title");
  EXPECT_EQ(back.fEXIF_GPSLatitudeRef, "N");
  EXPECT_NEAR(back.fEXIF_GPSLatitudeSeconds, 39.54, 1e-9);
  EXPECT_EQ(back.fEXIF_GPSAltitudeRef, "1");
  EXPECT_EQ(back.fEXIF_GPSVersionID, "2.2.0.0");
  EXPECT_EQ(back.fEXIF_MakerNote.Data, source.fEXIF_MakerNote.Data);
  // The thumbnail bytes come back unchanged.
  EXPECT_EQ(thumbBack, thumbnail);
}

TEST(ExifBlock, RejectsDataThatIsNoTiffStructure) {
  TIOParamsVals params;
  // A valid header whose first-directory offset, 0xFFFF read little-endian (65535), lies far past
  // the 8-byte buffer.
  const std::vector<uint8_t> junk{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0};
  EXPECT_FALSE(ReadEXIFBlock(junk, params, nullptr));
  EXPECT_FALSE(ReadEXIFBlock({}, params, nullptr));
  // A failed read leaves the has-data flag false.
  EXPECT_FALSE(params.fEXIF_HasEXIFData);
}

}  // namespace
}  // namespace glassmere
