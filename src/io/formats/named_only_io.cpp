// The formats the table lists without a codec in this library: their
// records carry names and extensions only, so that a load or save of such a
// file fails with the "no reader" or "no writer" reason.
#include "io/format_table.h"

namespace glassmere {

extern constinit const TFormatRecord kBMPRAWFormat{
    .Id = ftBMPRAW, .Name = "bmpraw", .Description = "Raw Bitmap", .Extensions = ""};

extern constinit const TFormatRecord kDICOMFormat{
    .Id = ftDICOM, .Name = "dicom", .Description = "DICOM Bitmap", .Extensions = "DCM;DIC;DICOM;V2",
    .TableWrite = tpNone};

extern constinit const TFormatRecord kPSFormat{
    .Id = ftPS, .Name = "ps", .Description = "PostScript Level 2", .Extensions = "PS;EPS", .TableRead = tpNone};

extern constinit const TFormatRecord kPDFFormat{
    .Id = ftPDF, .Name = "pdf", .Description = "Adobe PDF", .Extensions = "PDF", .TableRead = tpNone};

extern constinit const TFormatRecord kRAWFormat{
    .Id = ftRAW, .Name = "raw", .Description = "Camera RAW",
    .Extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", .TableWrite = tpNone};

extern constinit const TFormatRecord kVOBJFormat{
    .Id = ftVOBJ, .Name = "vobj", .Description = "Vectorial objects", .Extensions = "VOBJ"};

extern constinit const TFormatRecord kLYRFormat{
    .Id = ftLYR, .Name = "lyr", .Description = "Layers", .Extensions = "LYR"};

extern constinit const TFormatRecord kALLFormat{
    .Id = ftALL, .Name = "all", .Description = "Layers and objects", .Extensions = "ALL"};

}  // namespace glassmere
