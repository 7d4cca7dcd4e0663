// The parameter record: defaults, resets, the setters that keep fields in
// step, deep copying and the text interface by key.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "io/image_io.h"
#include "io/io_params_file.h"
#include "base/stream.h"

namespace glassmere {
namespace {

// A view that only records the resolution it was given.
class TRecordingView : public TAttachedView {
 public:
  TColor Background() const override { return 0; }
  void SetBackground(TColor) override {}
  // Each call is counted so the Assign test can tell that the view was notified at all.
  void SetDpi(int x, int y) override {
    dpiX = x;
    dpiY = y;
    ++calls;
  }
  void Update() override {}
  TPxLayerList& Layers() override { return layers; }
  void LayersDrawTo(TPxBitmap&) override {}

  int dpiX = 0, dpiY = 0, calls = 0;
  TPxLayerList layers;
};

// These do nothing; the tests compare only their addresses.
void DummyGIFDecode(TStream&, int, int, bool, uint8_t*) {}
void DummyGIFEncode(TStream&, int, int, bool, const uint8_t*, int) {}

TEST(IOParamsDefaults, FreshRecordHasTheDocumentedDefaults) {
  TIOParamsVals p;
  EXPECT_EQ(p.fBitsPerSample, 8);
  EXPECT_EQ(p.fSamplesPerPixel, 3);
  EXPECT_EQ(p.fGIF_Version, "GIF89a");
  EXPECT_EQ(p.fGIF_Action, ioGIF_DrawBackground);
  EXPECT_EQ(p.fTIFF_SubIndex, -1);
  EXPECT_EQ(p.fTIFF_PhotometInterpret, ioTIFF_RGB);
  EXPECT_EQ(p.fTIFF_ByteOrder, ioLittleEndian);
  EXPECT_EQ(p.fJPEG_CromaSubsampling, ioJPEG_HIGH);
  EXPECT_EQ(p.fJPEG_Scale, ioJPEG_FULLSIZE);
  EXPECT_EQ(p.fBMP_Version, ioBMP_BM3);
  EXPECT_EQ(p.fICO_Background, MakeTRGB(255, 255, 255));
  EXPECT_EQ(p.fCUR_Background, MakeTRGB(255, 255, 255));
  EXPECT_EQ(p.fPNG_Compression, 5);
  EXPECT_TRUE(p.fTGA_Compressed);
  EXPECT_DOUBLE_EQ(p.fTGA_Gamma, 2.2);
  EXPECT_EQ(p.fPS_Title, "No Title");
  EXPECT_DOUBLE_EQ(p.fRAW_Gamma, 0.6);
  EXPECT_TRUE(p.fRAW_QuickInterpolate);
  EXPECT_EQ(p.fBMPRAW_RowAlign, 8);
  EXPECT_TRUE(p.fPSD_ReplaceLayers);
  EXPECT_DOUBLE_EQ(p.fHDP_ImageQuality, 0.9);
  EXPECT_EQ(p.fEXIF_Orientation, 1);
  EXPECT_EQ(p.fEXIF_Flash, -1);
  EXPECT_EQ(p.fEXIF_ExifImageWidth, 0);
  EXPECT_DOUBLE_EQ(p.fEXIF_FNumber, -1.0);
  EXPECT_DOUBLE_EQ(p.fEXIF_BrightnessValue, -1000.0);
  EXPECT_DOUBLE_EQ(p.fEXIF_GPSAltitude, 0.0);
  EXPECT_EQ((TICOSize{64, 64}), p.ICO_Sizes[0]);
  EXPECT_EQ((TICOSize{0, 0}), p.ICO_Sizes[15]);
  EXPECT_EQ(p.ICO_BitCount[0], 8);
  EXPECT_EQ(p.ICO_BitCount[1], 0);
  // The TGA date default is checked against midnight of the current day with a full day of slack.
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  EXPECT_LE(std::chrono::abs(p.fTGA_Date - today), std::chrono::hours(24));
  // Without an I/O component the resolution is not set.
  EXPECT_EQ(p.fDpiX, 0);
}

TEST(IOParamsDefaults, SetDefaultParamsRestoresOptionsButKeepsSizeWithoutBitmap) {
  TIOParamsVals p;
  p.fWidth = 123;
  p.fHeight = 45;
  p.fCUR_XHotSpot = 7;
  p.fCUR_YHotSpot = 9;
  p.fJPEG_Quality = 10;
  p.fGIF_Comments = {"a", "b"};
  const TRGB pal[2] = {MakeTRGB(1, 2, 3), MakeTRGB(4, 5, 6)};
  p.SetColorMap(pal, 2);
  p.SetImageIndex(3);
  p.SetTIFF_Orientation(6);
  p.fJPEG_WarningTot = 4;  // not among the defaults
  p.fEXIF_Bitmap = std::make_unique<TPxBitmap>(4, 4, px24RGB);

  // No bitmap is attached, so the size fields survive while every option returns to its default.
  p.SetDefaultParams();
  EXPECT_EQ(p.fWidth, 123);
  EXPECT_EQ(p.fHeight, 45);
  EXPECT_EQ(p.fCUR_XHotSpot, 0);
  EXPECT_EQ(p.fCUR_YHotSpot, 0);
  EXPECT_EQ(p.fJPEG_Quality, 80);
  EXPECT_TRUE(p.fGIF_Comments.empty());
  EXPECT_TRUE(p.fColorMap.empty());
  EXPECT_EQ(p.fColorMapCount, 0);
  // SetImageIndex(3) set several index fields, and the reset clears the TIFF and CUR ones too.
  EXPECT_EQ(p.fTIFF_ImageIndex, 0);
  EXPECT_EQ(p.fCUR_ImageIndex, 0);
  // SetTIFF_Orientation(6) had moved both orientations, and both return to 1.
  EXPECT_EQ(p.fTIFF_Orientation, 1);
  EXPECT_EQ(p.fEXIF_Orientation, 1);
  EXPECT_EQ(p.fJPEG_WarningTot, 4);
  // The owned thumbnail is released, not just left in place.
  EXPECT_EQ(p.fEXIF_Bitmap, nullptr);
}

TEST(IOParamsDefaults, LZWCodersComeFromTheProcessDefaults) {
  // The process-wide coders are saved and restored at the end so later tests see the usual
  // defaults. Non-fatal EXPECTs make sure the restore always runs.
  const auto savedDecode = DefaultGIFLZWDecompFunc();
  const auto savedEncode = DefaultGIFLZWCompFunc();
  DefaultGIFLZWDecompFunc() = DummyGIFDecode;
  DefaultGIFLZWCompFunc() = DummyGIFEncode;
  // A record reads the process defaults when it is constructed.
  TIOParamsVals p;
  EXPECT_EQ(p.fGIF_LZWDecompFunc, &DummyGIFDecode);
  EXPECT_EQ(p.fGIF_LZWCompFunc, &DummyGIFEncode);
  EXPECT_EQ(p.fTIFF_LZWDecompFunc, DefaultTIFFLZWDecompFunc());
  DefaultGIFLZWDecompFunc() = nullptr;
  // SetDefaultParams reads the process defaults again, so the null decoder set just before is
  // picked up.
  p.SetDefaultParams();
  EXPECT_EQ(p.fGIF_LZWDecompFunc, nullptr);
  DefaultGIFLZWDecompFunc() = savedDecode;
  DefaultGIFLZWCompFunc() = savedEncode;
}

TEST(IOParamsReset, ResetInfoEmptiesPerFileDataAndKeepsNumbers) {
  TIOParamsVals p;
  p.SetDpi(72, 72);
  p.fWidth = 640;
  p.fBitsPerSample = 4;
  p.fJPEG_Quality = 33;
  const TRGB pal[1] = {MakeTRGB(9, 8, 7)};
  p.SetColorMap(pal, 1);
  p.fTIFF_DocumentName = "doc";
  p.fTGA_Author = "me";
  p.fXMP_Info = "<x/>";
  p.fGIF_Comments = {"c"};
  p.fPNG_TextKeys = {"k"};
  p.fPNG_TextValues = {"v"};
  p.fPXM_Comments = {"p"};
  p.fIPTC_Info.push_back({2, 5, {1, 2}});
  p.fDICOM_Tags.push_back({0x10, 0x10, "PN", {65}});
  p.fJPEG_MarkerList.push_back({0xE1, {1, 2, 3}});
  p.fImagingAnnot = TImagingAnnot{{1}};
  p.fInputICC = {1, 2, 3};
  p.fOutputICC = {4};
  p.fEXIF_HasEXIFData = true;
  p.fEXIF_Tags.push_back({0x10F, 2, 4, {'a', 'b', 'c', 0}});
  p.fEXIF_Make = "cam";
  p.fEXIF_Flash = 1;
  p.fEXIF_MaxApertureValue = 2.5;
  p.fEXIF_GPSAltitude = 100;
  p.fEXIF_WhitePoint = {0.3, 0.3};

  // ResetInfo keeps the numeric and writer settings (resolution, size, bit depth, quality,
  // palette, output ICC). It empties per-file text, lists, the input ICC and EXIF data.
  p.ResetInfo();
  EXPECT_EQ(p.fDpiX, 72);
  EXPECT_EQ(p.fDpiY, 72);
  EXPECT_EQ(p.fWidth, 640);
  EXPECT_EQ(p.fBitsPerSample, 4);
  EXPECT_EQ(p.fJPEG_Quality, 33);
  EXPECT_EQ(p.fColorMapCount, 1);
  EXPECT_EQ(p.fOutputICC.size(), 1u);
  EXPECT_TRUE(p.fTIFF_DocumentName.empty());
  EXPECT_TRUE(p.fTGA_Author.empty());
  EXPECT_TRUE(p.fXMP_Info.empty());
  EXPECT_TRUE(p.fGIF_Comments.empty());
  EXPECT_TRUE(p.fPNG_TextKeys.empty());
  EXPECT_TRUE(p.fPNG_TextValues.empty());
  EXPECT_TRUE(p.fPXM_Comments.empty());
  EXPECT_TRUE(p.fIPTC_Info.empty());
  EXPECT_TRUE(p.fDICOM_Tags.empty());
  EXPECT_TRUE(p.fJPEG_MarkerList.empty());
  EXPECT_FALSE(p.fImagingAnnot.has_value());
  EXPECT_TRUE(p.fInputICC.empty());
  EXPECT_FALSE(p.fEXIF_HasEXIFData);
  EXPECT_TRUE(p.fEXIF_Tags.empty());
  EXPECT_TRUE(p.fEXIF_Make.empty());
  // EXIF numbers go back to their "unknown" markers: -1 for the flash, -1000 for the aperture, -1
  // for the white point and 0 for altitude and resolution.
  EXPECT_EQ(p.fEXIF_Flash, -1);
  EXPECT_DOUBLE_EQ(p.fEXIF_MaxApertureValue, -1000.0);
  EXPECT_DOUBLE_EQ(p.fEXIF_GPSAltitude, 0.0);
  EXPECT_DOUBLE_EQ(p.fEXIF_WhitePoint[1], -1.0);
  EXPECT_DOUBLE_EQ(p.fEXIF_XResolution, 0.0);
}

TEST(IOParamsSetters, FieldsMoveTogether) {
  TIOParamsVals p;
  p.SetImageIndex(2);
  // The six index fields must move together for any format to read the page that was asked for.
  for (int v : {p.fImageIndex, p.fTIFF_ImageIndex, p.fGIF_ImageIndex, p.fICO_ImageIndex,
                p.fCUR_ImageIndex, p.fDCX_ImageIndex})
    EXPECT_EQ(v, 2);
  // The key is matched without regard to case.
  p.SetProperty("ico_imageindex", "5");  // any index key goes through the setter
  for (int v : {p.fImageIndex, p.fTIFF_ImageIndex, p.fGIF_ImageIndex, p.fICO_ImageIndex,
                p.fCUR_ImageIndex, p.fDCX_ImageIndex})
    EXPECT_EQ(v, 5);

  p.SetImageCount(7);
  for (int v : {p.fImageCount, p.fTIFF_ImageCount, p.fAVI_FrameCount, p.fGIF_ImageCount,
                p.fMEDIAFILE_FrameCount})
    EXPECT_EQ(v, 7);

  p.SetEnableAdjustOrientation(true);
  EXPECT_TRUE(p.fTIFF_EnableAdjustOrientation && p.fJPEG_EnableAdjustOrientation);

  p.SetGetThumbnail(true);
  EXPECT_TRUE(p.fJPEG_GetExifThumbnail && p.fRAW_GetExifThumbnail);
  // Clearing the JPEG flag also clears the general fGetThumbnail.
  p.SetJPEG_GetExifThumbnail(false);
  EXPECT_FALSE(p.fGetThumbnail);
  EXPECT_TRUE(p.fRAW_GetExifThumbnail);  // the JPEG setter leaves RAW alone
  p.SetRAW_GetExifThumbnail(false);
  EXPECT_FALSE(p.fRAW_GetExifThumbnail);

  p.SetProperty("EXIF_ORIENTATION", "8");
  EXPECT_EQ(p.fTIFF_Orientation, 8);
  EXPECT_EQ(p.fEXIF_Orientation, 8);

  p.SetProperty("EXIF_XRESOLUTION", "72.9");
  // A value of 72.9 becomes 72, so the DPI is truncated, not rounded to 73. The EXIF field keeps
  // the exact value.
  EXPECT_EQ(p.fDpiX, 72);
  EXPECT_DOUBLE_EQ(p.fEXIF_XResolution, 72.9);
  p.SetDpiY(150);
  EXPECT_DOUBLE_EQ(p.fEXIF_YResolution, 150.0);
}

TEST(IOParamsSetters, ResolutionReachesTheAttachedViewAtOnce) {
  TRecordingView view;
  // The component has a view but no bitmap.
  TImageIO io(nullptr, &view);
  TIOParamsVals& p = io.Params();
  EXPECT_EQ(p.fImageIO, &io);
  // A record owned by a component starts at DefaultDpi(), unlike the standalone record's 0.
  EXPECT_EQ(p.fDpiX, DefaultDpi());  // defaults with a component
  p.SetDpiX(96);
  EXPECT_EQ(view.dpiX, 96);
  p.SetProperty("DPIY", "120");
  EXPECT_EQ(view.dpiY, 120);
  // Setting only DPIY through its key leaves the view's X value unchanged.
  EXPECT_EQ(view.dpiX, 96);

  TIOParamsVals source;
  source.SetDpi(50, 60);
  view.calls = 0;
  // Assign passes the copied resolution to the view; at least one call is required.
  p.Assign(source);
  EXPECT_EQ(view.dpiX, 50);
  EXPECT_EQ(view.dpiY, 60);
  EXPECT_GE(view.calls, 1);
  EXPECT_EQ(p.fImageIO, &io);  // the back-reference is not copied
}

TEST(IOParamsAssign, DeepCopiesEveryOwnedObject) {
  TIOParamsVals a;
  // Entry i is (i, 2i, 3i), so entry 15 is (15, 30, 45).
  TRGB pal[16];
  for (int i = 0; i < 16; ++i) pal[i] = MakeTRGB(uint8_t(i), uint8_t(2 * i), uint8_t(3 * i));
  a.SetColorMap(pal, 16);
  a.fGIF_Comments = {"one", "two"};
  a.fJPEG_MarkerList.push_back({0xE2, {7, 7}});
  a.fEXIF_MakerNote.Data = {1, 2, 3};
  a.fImagingAnnot = TImagingAnnot{{5, 6}};
  a.fDefaultICC = {9, 9, 9};
  a.fEXIF_Bitmap = std::make_unique<TPxBitmap>(3, 2, px24RGB);
  a.fEXIF_Bitmap->SetPixel24(1, 1, MakeTRGB(10, 20, 30));
  a.fTGA_Date = std::chrono::sys_days(std::chrono::year(2003) / 4 / 5);
  a.fFileName = "name.png";
  a.ICO_Sizes[3] = {16, 16};

  TIOParamsVals b;
  b.fInputICC = {1};  // missing in the source: freed in the target
  b.Assign(a);
  EXPECT_EQ(b.fColorMapCount, 16);
  ASSERT_EQ(b.fColorMap.size(), 16u);
  // Sixteen entries taking 48 bytes means each TRGB is 3 bytes with no padding.
  EXPECT_EQ(sizeof(TRGB) * b.fColorMap.size(), 48u);
  EXPECT_NE(b.fColorMap.data(), a.fColorMap.data());
  EXPECT_EQ(b.fColorMap[15], MakeTRGB(15, 30, 45));
  // Freeing the source map leaves the copy intact, which shows the copy has its own storage.
  a.FreeColorMap();
  EXPECT_EQ(b.fColorMapCount, 16);
  EXPECT_EQ(b.fColorMap[15], MakeTRGB(15, 30, 45));

  EXPECT_EQ(b.fGIF_Comments, a.fGIF_Comments);
  EXPECT_EQ(b.fJPEG_MarkerList, a.fJPEG_MarkerList);
  EXPECT_EQ(b.fEXIF_MakerNote, a.fEXIF_MakerNote);
  EXPECT_EQ(b.fImagingAnnot, a.fImagingAnnot);
  EXPECT_EQ(b.fDefaultICC, a.fDefaultICC);
  // b's input ICC is emptied because the source's is empty.
  EXPECT_TRUE(b.fInputICC.empty());
  EXPECT_EQ(b.fTGA_Date, a.fTGA_Date);
  EXPECT_EQ(b.fFileName, "name.png");
  EXPECT_EQ(b.ICO_Sizes[3], (TICOSize{16, 16}));
  ASSERT_NE(b.fEXIF_Bitmap, nullptr);
  EXPECT_NE(b.fEXIF_Bitmap.get(), a.fEXIF_Bitmap.get());
  EXPECT_EQ(b.fEXIF_Bitmap->Pixel24(1, 1), MakeTRGB(10, 20, 30));
  // Changing the source thumbnail does not reach the copy, because each record owns its own
  // bitmap.
  a.fEXIF_Bitmap->SetPixel24(1, 1, MakeTRGB(0, 0, 0));
  EXPECT_EQ(b.fEXIF_Bitmap->Pixel24(1, 1), MakeTRGB(10, 20, 30));

  // And back: a source without a thumbnail frees the target's.
  TIOParamsVals c;
  // Assigning from a fresh record clears the thumbnail and the palette that were copied in
  // earlier.
  b.Assign(c);
  EXPECT_EQ(b.fEXIF_Bitmap, nullptr);
  EXPECT_EQ(b.fColorMapCount, 0);
}

TEST(IOParamsAssign, CompressionInfoOnlyCopiesWriterSettings) {
  TIOParamsVals a, b;
  a.fJPEG_Quality = 42;
  a.fPNG_Filter = ioPNG_FILTER_PAETH;
  a.fTIFF_Compression = ioTIFF_LZW;
  a.fWidth = 99;
  a.fFileName = "x";
  // Only writer settings are copied; the size and file name keep the fresh record's values.
  b.AssignCompressionInfo(a);
  EXPECT_EQ(b.fJPEG_Quality, 42);
  EXPECT_EQ(b.fPNG_Filter, ioPNG_FILTER_PAETH);
  EXPECT_EQ(b.fTIFF_Compression, ioTIFF_LZW);
  EXPECT_EQ(b.fWidth, 0);
  EXPECT_TRUE(b.fFileName.empty());
}

TEST(IOParamsText, ValueConventions) {
  TIOParamsVals p;
  // "t" and "True" read as true, while "yes" reads as false. Booleans always read back as "1" or
  // "0".
  p.SetProperty("GIF_TRANSPARENT", "t");
  EXPECT_TRUE(p.fGIF_FlagTranspColor);
  p.SetProperty("GIF_TRANSPARENT", "yes");
  EXPECT_FALSE(p.fGIF_FlagTranspColor);
  p.SetProperty("gif_transparent", "True");
  EXPECT_TRUE(p.fGIF_FlagTranspColor);
  EXPECT_EQ(p.GetProperty("GIF_TRANSPARENT"), "1");

  p.fGIF_TranspColor = MakeTRGB(255, 0, 0);
  // RGB values are written as "r,g,b".
  EXPECT_EQ(p.GetProperty("GIF_TRANSPCOLOR"), "255,0,0");
  p.SetProperty("PNG_BACKGROUND", " 10 , x ,300");  // trimmed; not a number -> 0; clamped
  // The parts are trimmed, "x" is not a number and becomes 0, and 300 is clamped to 255.
  EXPECT_EQ(p.fPNG_Background, MakeTRGB(10, 0, 255));
  p.SetProperty("PNG_BACKGROUND", "7");
  // Missing components count as 0.
  EXPECT_EQ(p.fPNG_Background, MakeTRGB(7, 0, 0));

  // Control characters vanish from key and value.
  p.SetProperty("\tTIFF_\x01PAGENAME\n", "Pa\x7Fge\r");
  // The tab, \x01 and newline are dropped from the key, leaving TIFF_PAGENAME. The \x7F and \r are
  // dropped from the value.
  EXPECT_EQ(p.fTIFF_PageName, "Page");

  // Doubles: "." always; "," accepted on the second try; otherwise the default.
  p.SetProperty("TGA_GAMMA", "1,8");
  EXPECT_DOUBLE_EQ(p.fTGA_Gamma, 1.8);
  // A value read with a comma is always written back with a point.
  EXPECT_EQ(p.GetProperty("TGA_GAMMA"), "1.8");
  p.SetProperty("TGA_GAMMA", "abc");
  // An unreadable double takes the key's default of 2.2, not the previous 1.8.
  EXPECT_DOUBLE_EQ(p.fTGA_Gamma, 2.2);
  // Integers that are not numbers take the key's default.
  p.SetProperty("JPEG_QUALITY", "55");
  p.SetProperty("JPEG_QUALITY", "high");
  // The default is 80, not the previous 55.
  EXPECT_EQ(p.fJPEG_Quality, 80);
  // Enumerations by number; a number outside the type takes the default.
  p.SetProperty("TIFF_PHOTOMETINTEPRET", "5");
  EXPECT_EQ(p.fTIFF_PhotometInterpret, ioTIFF_CMYK);
  p.SetProperty("TIFF_PHOTOMETINTEPRET", "99");
  // 99 lies outside the enumeration, so the field takes the default ioTIFF_RGB.
  EXPECT_EQ(p.fTIFF_PhotometInterpret, ioTIFF_RGB);
  // A date that cannot be read leaves the field alone.
  p.SetProperty("TGA_DATE", "2010-06-30");
  p.SetProperty("TGA_DATE", "30th of June");
  EXPECT_EQ(p.GetProperty("TGA_DATE"), "2010-06-30");
  p.SetProperty("TGA_DATE", "2010-02-30");
  // February 30 does not exist, so, like unreadable text, it leaves the earlier date in place.
  EXPECT_EQ(p.GetProperty("TGA_DATE"), "2010-06-30");

  // Aliases and read-only keys.
  p.SetProperty("JPEG_ORIGINALWIDTH", "321");
  EXPECT_EQ(p.fOriginalWidth, 321);
  // The alias writes the same field that ORIGINALWIDTH reads.
  EXPECT_EQ(p.GetProperty("ORIGINALWIDTH"), "321");
  p.fFileType = 8;
  p.SetProperty("FILETYPE", "2");
  // FILETYPE is read-only through text, so the field stays 8.
  EXPECT_EQ(p.fFileType, 8);
  EXPECT_EQ(p.GetProperty("FILETYPESTR"), "") << "a record without a component knows no format names";
  TImageIO owner;
  owner.Params().fFileType = 8;
  // Format names come from the owning component, so only a record with one can give them.
  EXPECT_EQ(owner.Params().GetProperty("FILETYPESTR"), "Portable Network Graphics");
  p.SetProperty("COLORMAPCOUNT", "5");
  // COLORMAPCOUNT is read-only; the empty map's count stays 0.
  EXPECT_EQ(p.fColorMapCount, 0);

  EXPECT_EQ(p.GetProperty("NO_SUCH_KEY"), "INVALID PROPERTY");
  EXPECT_EQ(p.GetProperty("GIF_ACTION"), "INVALID PROPERTY");  // has no key
  p.SetProperty("NO_SUCH_KEY", "1");                             // ignored
}

TEST(IOParamsText, ColorMapItems) {
  TIOParamsVals p;
  const TRGB pal[3] = {MakeTRGB(1, 2, 3), MakeTRGB(4, 5, 6), MakeTRGB(7, 8, 9)};
  p.SetColorMap(pal, 3);
  // Items are numbered from 0, so ITEM1 is the second entry, (4, 5, 6).
  EXPECT_EQ(p.GetProperty("COLORMAPITEM1"), "4,5,6");
  p.SetProperty("colormapitem2", "200,100,50");
  EXPECT_EQ(p.fColorMap[2], MakeTRGB(200, 100, 50));
  // A three-entry map has items 0..2, so ITEM3 is out of range.
  EXPECT_EQ(p.GetProperty("COLORMAPITEM3"), "INVALID PROPERTY");
  EXPECT_EQ(p.GetProperty("COLORMAPITEM-1"), "INVALID PROPERTY");
  p.SetProperty("COLORMAPITEM3", "1,1,1");  // outside the map: ignored
  EXPECT_EQ(p.fColorMap.size(), 3u);
  // An index too large for any integer is invalid; it is not wrapped into a valid one.
  EXPECT_EQ(p.GetProperty("COLORMAPITEM99999999999999999999"), "INVALID PROPERTY");
}

// A text value of the key's kind that differs from the value the key holds.
std::string OtherValue(const TIOPropertyKey& k, const std::string& current, int salt) {
  switch (k.Kind) {
    // Different salts make different ints. The test body still checks that the new value differs
    // from the current one.
    case TIOParamKind::Int: return std::to_string(1000 + salt);
    case TIOParamKind::Bool: return current == "1" ? "0" : "1";
    // A fraction of .25 is exact in binary, so the text read back matches the text written.
    case TIOParamKind::Double: return std::to_string(salt) + ".25";
    // The value wraps within the enumeration. For example, current "4" with EnumCount 5 gives "0".
    case TIOParamKind::Enum: return std::to_string((std::stoi(current) + 1) % k.EnumCount);
    // The non-ASCII bytes check that strings pass through unchanged.
    case TIOParamKind::String: return "text " + std::to_string(salt) + " \xC3\xBC";
    case TIOParamKind::RGB: return std::to_string(salt % 256) + ",2,3";
    // The seconds run from 10 to 59, so the date always stays valid.
    case TIOParamKind::Date: return "2001-02-03 04:05:" + std::to_string(10 + salt % 50);
  }
  return {};
}

TEST(IOParamsText, EveryKeyRoundTrips) {
  // Setting the ABORTING key changes the component's own flag, so a record without one could not
  // round-trip it.
  TImageIO io;  // ABORTING needs a component
  TIOParamsVals& p = io.Params();
  const std::vector<TIOPropertyKey> keys = TIOParamsVals::PropertyKeys();
  std::set<std::string> unique;
  int writable = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const TIOPropertyKey& k = keys[i];
    SCOPED_TRACE(k.Key);
    EXPECT_TRUE(unique.insert(k.Key).second) << "duplicate key";
    const std::string before = p.GetProperty(k.Key);
    // Every listed key must be readable.
    ASSERT_NE(before, "INVALID PROPERTY");
    const std::string value = OtherValue(k, before, int(i));
    p.SetProperty(k.Key, value);
    // Read-only keys must ignore the write. Every other key must read back exactly what was
    // written.
    if (k.ReadOnly) {
      EXPECT_EQ(p.GetProperty(k.Key), before);
    } else {
      ++writable;
      EXPECT_NE(value, before);
      EXPECT_EQ(p.GetProperty(k.Key), value);
    }
  }
  // Assuming the flag started false, OtherValue flipped it to true. It is cleared here so the
  // component is not left aborting.
  EXPECT_TRUE(io.fAborting);  // the toggled abort flag is the component's own
  io.fAborting = false;
  // The named exceptions to the naming rule are present.
  for (const char* key :
       {"TIFF_PHOTOMETINTEPRET", "GIF_TRANSPARENT", "JPEG_ORIGINALWIDTH", "JPEG_ORIGINALHEIGHT",
        "EXIF_HASEXIF", "EXIF_ISOSPEEDRATINGS1", "EXIF_WHITEPOINT1", "EXIF_YCBCRCOEFFICIENTS2",
        "ABORTING", "FILETYPESTR", "ISNATIVEPIXELFORMAT", "DPIX", "PNG_COMPRESSION"})
    EXPECT_TRUE(unique.count(key)) << key;
  // These keys are not listed: some have no text key, and others are covered by different names.
  for (const char* key : {"EXIF_PRIMARYCHROMATICITIES0", "EXIF_REFERENCEBLACKWHITE0", "GIF_ACTION",
                          "ICO_SIZES", "ICO_BITCOUNT0", "GIF_COMMENTS"})
    EXPECT_FALSE(unique.count(key)) << key;
  // With the "COLORMAPITEM<n>" family counted once: 249 keys, 7 of them read-only.
  EXPECT_EQ(keys.size() + 1, 249u);
  EXPECT_EQ(writable + 1, 249 - 7);
}

TEST(IOParamsText, StoreAndRestoreThroughAStream) {
  TIOParamsVals a;
  a.fJPEG_Quality = 61;
  a.fGIF_TranspColor = MakeTRGB(1, 2, 3);
  a.fTGA_AspectRatio = 0.1;
  // The "=" inside the value checks that the stream format does not split on it.
  a.fEXIF_Artist = "A=B";
  // An hour of 23 on the year's last day checks that the time of day survives as well as the date.
  a.fTGA_Date = std::chrono::sys_days(std::chrono::year(1999) / 12 / 31) + std::chrono::hours(23);
  a.SetImageIndex(4);
  TMemoryStream stream;
  SaveParamsToStream(a, stream);
  stream.SetPosition(0);
  TIOParamsVals b;
  // Every key is compared after the load, so all fields must survive the stream.
  ASSERT_TRUE(LoadParamsFromStream(b, stream));
  for (const TIOPropertyKey& k : TIOParamsVals::PropertyKeys())
    EXPECT_EQ(b.GetProperty(k.Key), a.GetProperty(k.Key)) << k.Key;
  TMemoryStream empty;
  // An empty stream must fail to load.
  EXPECT_FALSE(LoadParamsFromStream(b, empty));
}

TEST(IOParamsThumbnail, ResampledTo160WideWithTriangleFilter) {
  TPxBitmap image(320, 200, px24RGB);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      image.SetPixel24(x, y, x < 160 ? MakeTRGB(255, 0, 0) : MakeTRGB(0, 0, 255));
  TImageIO io(&image);
  TIOParamsVals& p = io.Params();
  p.UpdateEXIFThumbnail();
  // A 320 x 200 image keeps its aspect ratio at 160 x 100.
  ASSERT_NE(p.fEXIF_Bitmap, nullptr);
  EXPECT_EQ(p.fEXIF_Bitmap->Width(), 160);
  EXPECT_EQ(p.fEXIF_Bitmap->Height(), 100);
  EXPECT_EQ(p.fEXIF_Bitmap->PixelFormat(), px24RGB);
  // Pixels far from the colour edge stay pure.
  EXPECT_EQ(p.fEXIF_Bitmap->Pixel24(10, 50), MakeTRGB(255, 0, 0));
  EXPECT_EQ(p.fEXIF_Bitmap->Pixel24(150, 99), MakeTRGB(0, 0, 255));
  // The two columns at the edge blend both sides (a nearest pick would not).
  const TRGB edge = p.fEXIF_Bitmap->Pixel24(79, 50);
  EXPECT_GT(edge.r, 100);
  EXPECT_GT(edge.b, 10);
  EXPECT_LT(edge.b, edge.r);
  const TRGB edge2 = p.fEXIF_Bitmap->Pixel24(80, 50);
  // The edge columns mirror each other because the picture is symmetric about the split.
  EXPECT_EQ(edge2.r, edge.b);
  EXPECT_EQ(edge2.b, edge.r);

  // A palette image is converted; a narrow one is enlarged.
  TPxBitmap small(8, 3, px8g);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) small.SetPixel8(x, y, 77);
  io.AttachBitmap(&small);
  p.UpdateEXIFThumbnail();
  EXPECT_EQ(p.fEXIF_Bitmap->Width(), 160);
  // An 8 x 3 image enlarged to 160 wide gets a height of 3 * 160 / 8 = 60. Its gray level comes
  // out as an RGB triple.
  EXPECT_EQ(p.fEXIF_Bitmap->Height(), 60);
  EXPECT_EQ(p.fEXIF_Bitmap->Pixel24(159, 59), MakeTRGB(77, 77, 77));

  // Without an image nothing changes.
  TIOParamsVals alone;
  // A standalone record has no image, so no thumbnail is made.
  alone.UpdateEXIFThumbnail();
  EXPECT_EQ(alone.fEXIF_Bitmap, nullptr);
}

}  // namespace
}  // namespace glassmere
