// One image format as the I/O component sees it: its names, its content
// test, and how it is read and written. Each format defines its record
// beside its glue in src/io/formats/<fmt>_io.cpp and is listed once, in
// src/io/formats/format_list.h; the format table, content recognition, the
// dialog filters and the fuzz targets all derive from the records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/progress.h"
#include "base/stream.h"
#include "image/px_mask.h"
#include "image/read_options.h"

namespace glassmere {

class TImageIO;

// How the common load steps run around a format's reader.
struct TLoadSteps {
  bool BufferedRead = false;        // 8192-byte read buffer over the file (JPEG, TIFF)
  bool AbortingStartsFalse = false; // TIFF, PCX, BMP
  bool EqualizeAndPassDpi = true;   // WBMP: neither
};

// Reads one image from the stream into the component's buffer and record.
// `mask` is the reader's alpha-mask out-argument, which the common steps copy
// into the alpha channel.
using TFormatReader = void (*)(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>& mask,
                               const TReadOptions& options);
// Writes the component's buffer to the stream.
using TFormatWriter = void (*)(TImageIO& io, TStream& stream, TProgressRec& progress);
// A whole load of its own, for formats whose load is more than one reader
// call between the common steps (animated GIF composition). The file form
// serves formats read from a named file only (metafiles).
using TFormatStreamLoader = void (*)(TImageIO& io, TStream& stream);
using TFormatFileLoader = void (*)(TImageIO& io, const std::filesystem::path& fileName);

// What the format table's descriptor shows for a procedure: none, or an
// empty one (the built-in formats' real readers are the I/O component's).
enum TTableProcedure : uint8_t { tpEmpty, tpNone };

// How much a content test says: a signature, or a guess from a few plausible
// fields that is tried only when no signature matched.
enum TContentEvidence : uint8_t { ceSignature, ceWeak };

struct TFormatRecord {
  int Id = 0;                         // ftPNG ...
  const char* Name = "";              // short lower-case name: fuzz target, seed folder
  const char* Description = "";       // the table's full name
  const char* Extensions = "";        // upper case, no dots, separated by ";"
  // Further lower-case extensions (with the dot, separated by ";") that a
  // typed save name routes to this format's writer.
  const char* ExtraSaveExtensions = "";
  uint16_t DialogPage = 0;            // ppNone ...
  bool InOpenDialog = false;          // listed in the open dialog's filter
  int SaveDialogPosition = 0;         // 1, 2, ...: place in the save dialog's filter; 0: not offered
  TTableProcedure TableRead = tpEmpty;
  TTableProcedure TableWrite = tpEmpty;

  bool (*IsContent)(TStream&) = nullptr;  // leaves the position as it found it
  TContentEvidence Evidence = ceSignature;

  TLoadSteps Steps{};
  TFormatReader Read = nullptr;       // null (and no loader): no reader here
  TFormatStreamLoader LoadStream = nullptr;
  TFormatFileLoader LoadFile = nullptr;
  TFormatWriter Write = nullptr;      // null: no writer here

  bool CanRead() const { return Read != nullptr || LoadStream != nullptr || LoadFile != nullptr; }
  bool CanReadStream() const { return Read != nullptr || LoadStream != nullptr; }
  bool CanWrite() const { return Write != nullptr; }
};

}  // namespace glassmere
