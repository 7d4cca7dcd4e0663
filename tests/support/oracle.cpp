/*
 * Decodes reference images with outside tools, Pillow through an embedded Python script and
 * ImageMagick's convert, so that tests can compare them with the library's own decode turned into
 * RGBA by ToRGBA. Pillow references are cached as files under the test output folder, keyed by the
 * item text, the file's size and time, and the script's hash. A file lock lets parallel test
 * processes decode a whole group once, in a single Python run. Whether Pillow and convert work is
 * decided once per process, and for Pillow also noted on disk. A missing oracle fails the test
 * under CI=true and is only noted otherwise. Further helpers list corpus files, name parameterised
 * cases, and keep mismatching decodes as PAM files.
 */
#include "oracle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "file_bytes.h"
#include "run_command.h"

namespace glassmere::test_support {

namespace fs = std::filesystem;

namespace {

// Base folder for the Pillow cache, the Pillow note and the kept mismatches.
const fs::path kOutputDir = GLASSMERE_TEST_OUTPUT_DIR;

// Decodes the items named on standard input (one "key<TAB>item" a line) into
// DIR/key.ref: a header line "ok MODE W H RAWBYTES LAYERS [X0 Y0 X1 Y1 per
// layer]" or "fail NAME", then the
// RGBA bytes and, for "#raw" items, the bytes in the original mode.
constexpr const char* kPillowScript = R"PY(
import os, sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
out = sys.argv[1]
for line in sys.stdin:
    key, item = line.rstrip("\n").split("\t", 1)
    path, _, options = item.partition("#")
    opts = dict(o.partition("=")[::2] for o in options.split(";") if o)
    tmp = os.path.join(out, key + ".tmp%d" % os.getpid())
    try:
        im = Image.open(path)
        if "frame" in opts:
            im.seek(int(opts["frame"]))
        if "ico" in opts:
            w, h, bpp = (int(v) for v in opts["ico"].split(","))
            im = im.ico.getimage((w, h), bpp)
        im.load()
        raw = im.tobytes() if "raw" in opts else b""
        if "high8" in opts:
            # The high 8 bits of each sample, at most three channels: for
            # files of more than 8 bits a sample that RGBA cannot hold.
            import numpy as np
            a = np.array(im)
            if im.mode.startswith("I"):
                a = (a.astype(np.uint32) >> 8).astype(np.uint8)
            if a.ndim == 2:
                a = a[:, :, None]
            a = np.ascontiguousarray(a[:, :, :3] if a.shape[2] >= 3 else a[:, :, :1]).astype(np.uint8)
            raw = a.tobytes()
            rgb = a if a.shape[2] == 3 else np.repeat(a, 3, axis=2)
            alpha = np.full(rgb.shape[:2] + (1,), 255, np.uint8)
            rgba = np.ascontiguousarray(np.concatenate([rgb, alpha], axis=2)).tobytes()
        else:
            rgba = im.convert("RGBA").tobytes()
        layers = getattr(im, "layers", None)
        layers = layers if isinstance(layers, list) else []  # JPEG's is a count
        boxes = "".join(" %d %d %d %d" % tuple(layer[2]) for layer in layers)
        with open(tmp, "wb") as f:
            f.write(("ok %s %d %d %d %d%s\n" % (im.mode, im.size[0], im.size[1], len(raw), len(layers),
                                                boxes)).encode())
            f.write(rgba)
            f.write(raw)
    except Exception as e:  # a failed decode is an answer, not a crash
        with open(tmp, "wb") as f:
            f.write(("fail %s\n" % type(e).__name__).encode())
    os.replace(tmp, os.path.join(out, key + ".ref"))
)PY";

// A file's size and modification time, which change when it is replaced.
std::string FileStamp(const fs::path& file) {
  // Errors go to ec instead of throwing, so a missing file still gives a stamp made of the calls'
  // error values.
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  const auto time = fs::last_write_time(file, ec).time_since_epoch().count();
  return std::to_string(size) + "|" + std::to_string(time);
}

// The cache key of an item: the item text, the file's size and time, and
// the script (a changed script makes new references).
std::string CacheKey(const std::string& item) {
  // The file is the item text up to '#'; options after it change the key through the item text
  // only.
  const fs::path file = item.substr(0, item.find('#'));
  std::ostringstream key;
  // The script's hash is computed once per process.
  static const size_t script = std::hash<std::string>{}(kPillowScript);
  key << std::hex << std::hash<std::string>{}(item + "|" + FileStamp(file)) << "-" << script;
  return key.str();
}

// Returns true with ok false and the exception name for a "fail" reference; returns false when the
// file is missing, the header is malformed or the data is short.
bool ReadReference(const fs::path& path, TReference& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string head;
  std::getline(in, head);
  std::istringstream fields(head);
  std::string state;
  fields >> state;
  if (state == "fail") {
    out.ok = false;
    fields >> out.error;
    return true;
  }
  size_t rawBytes = 0, layers = 0;
  // The header is followed by four box values per layer, read into layerBoxes below.
  fields >> out.mode >> out.image.width >> out.image.height >> rawBytes >> layers;
  if (state != "ok" || !fields) return false;
  out.layerBoxes.resize(layers);
  for (auto& box : out.layerBoxes)
    for (int& v : box) fields >> v;
  // The RGBA block is width * height * 4 bytes (a 3x2 image gives 24), followed by rawBytes of raw
  // data.
  out.image.rgba.resize(size_t(out.image.width) * size_t(out.image.height) * 4);
  in.read(reinterpret_cast<char*>(out.image.rgba.data()), std::streamsize(out.image.rgba.size()));
  out.raw.resize(rawBytes);
  in.read(reinterpret_cast<char*>(out.raw.data()), std::streamsize(rawBytes));
  // A short file leaves the stream failed, so ok is true only when both blocks were read in full.
  out.ok = bool(in);
  return out.ok;
}

// Holds an exclusive lock on a file while it lives, so that parallel test
// processes decode a group once.
class TFileLock {
 public:
  // The constructor blocks until no other process holds the lock; closing the descriptor in the
  // destructor releases it. If open fails, the code runs on without a lock.
  explicit TFileLock(const fs::path& path) : fd_(::open(path.c_str(), O_CREAT | O_RDWR, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~TFileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  int fd_;
};

// An empty path counts as not executable, so an unset build path turns the oracle off.
bool Executable(const char* path) { return path[0] != 0 && ::access(path, X_OK) == 0; }

// Writes the RGBA bytes as an 8-bit PAM with alpha.
void WritePAM(const fs::path& path, const TRGBAImage& image) {
  std::ofstream out(path, std::ios::binary);
  out << "P7\nWIDTH " << image.width << "\nHEIGHT " << image.height
      << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  out.write(reinterpret_cast<const char*>(image.rgba.data()), std::streamsize(image.rgba.size()));
}

// Reads an 8-bit PAM of depth 4 (as convert writes with -depth 8 and an
// alpha channel); empty when the text is not one.
TRGBAImage ParsePAM(const std::string& data) {
  TRGBAImage out;
  const size_t end = data.find("ENDHDR\n");
  // The text must begin with the P7 magic and contain the "ENDHDR\n" line.
  if (data.compare(0, 3, "P7\n") != 0 || end == std::string::npos) return out;
  std::istringstream head(data.substr(3, end - 3));
  std::string key;
  int depth = 0, maxval = 0;
  // Unknown keys such as TUPLTYPE have the rest of their line skipped.
  while (head >> key) {
    if (key == "WIDTH") head >> out.width;
    else if (key == "HEIGHT") head >> out.height;
    else if (key == "DEPTH") head >> depth;
    else if (key == "MAXVAL") head >> maxval;
    else head.ignore(1 << 20, '\n');
  }
  const size_t bytes = size_t(out.width) * size_t(out.height) * 4;
  // end + 7 is the first byte after "ENDHDR\n"; fewer than width * height * 4 bytes after it, or
  // another depth or maxval, gives an empty image.
  if (depth != 4 || maxval != 255 || data.size() - (end + 7) < bytes) return TRGBAImage{};
  out.rgba.assign(data.begin() + std::ptrdiff_t(end + 7), data.begin() + std::ptrdiff_t(end + 7 + bytes));
  return out;
}

}  // namespace

// Every pixel's colour goes through GetPixelRGB; alpha comes from the alpha channel, one byte per
// pixel, or is 255 when there is none.
TRGBAImage ToRGBA(const TPxBitmap& bitmap) {
  TRGBAImage out;
  out.width = bitmap.Width();
  out.height = bitmap.Height();
  out.rgba.resize(size_t(out.width) * size_t(out.height) * 4);
  const TPxBitmap* alpha = bitmap.AlphaChannelIfAny();
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const TRGB c = bitmap.GetPixelRGB(x, y);
      uint8_t* p = &out.rgba[(size_t(y) * size_t(out.width) + size_t(x)) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = alpha != nullptr ? alpha->ScanLine(y)[x] : 255;
    }
  }
  return out;
}

bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

fs::path CorpusDir() { return fs::path(GLASSMERE_CORPUS_DIR); }

bool HaveCorpus() { return fs::is_directory(CorpusDir()); }

// Whether Pillow imports is asked of Python once per build folder rather
// than once per test process (each test case is a process of its own under
// ctest). The answer is noted with the module Pillow was imported from and
// the size and time of that module and of the interpreter; it holds while
// those are unchanged, so that removing or replacing either asks again.
bool HavePillow() {
  // A static local initialiser runs the lambda once per process.
  static const bool present = [] {
    if (!Executable(GLASSMERE_PYTHON)) return false;
    const fs::path dir = kOutputDir / "oracle-cache";
    const fs::path note = dir / "pillow-imports";
    const auto stampOf = [](const std::string& module) {
      return FileStamp(GLASSMERE_PYTHON) + "|" + FileStamp(module);
    };
    std::string module, stamp;
    {
      std::ifstream in(note);
      std::getline(in, module);
      std::getline(in, stamp);
    }
    // The note is accepted only while the noted module file still exists and the interpreter and
    // module stamps are unchanged.
    if (!module.empty() && fs::is_regular_file(module) && stamp == stampOf(module)) return true;
    int code = -1;
    module = RunCommand(std::string(GLASSMERE_PYTHON) + " -c 'import PIL.Image; print(PIL.Image.__file__)' 2>/dev/null",
                        code);
    if (code != 0) return false;
    // print adds a newline, which would otherwise become part of the module path.
    if (!module.empty() && module.back() == '\n') module.pop_back();
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Written under a per-process name and then renamed, so a process reading the note finds the
    // old note or the complete new one.
    const fs::path tmp = dir / ("pillow-imports.tmp" + std::to_string(::getpid()));
    std::ofstream(tmp) << module << "\n" << stampOf(module) << "\n";
    fs::rename(tmp, note, ec);
    return true;
  }();
  return present;
}

bool HaveConvert() {
  static const bool present = [] {
    // Running -version checks that the binary works, not only that it exists.
    if (!Executable(GLASSMERE_CONVERT)) return false;
    int code = -1;
    RunCommand(std::string(GLASSMERE_CONVERT) + " -version >/dev/null 2>&1", code);
    return code == 0;
  }();
  return present;
}

std::string MissingCorpus(const fs::path& sub) {
  const fs::path dir = CorpusDir() / sub;
  if (fs::is_directory(dir)) return {};
  return "the sample corpus is not at " + dir.string() + " (set the CMake cache variable GLASSMERE_CORPUS)";
}

std::string MissingPillow() {
  if (HavePillow()) return {};
  return std::string("Pillow does not import in ") + (GLASSMERE_PYTHON[0] != 0 ? GLASSMERE_PYTHON : "/usr/bin/python3") +
         " (scripts/install-deps.sh installs python3-pil)";
}

std::string MissingConvert() {
  if (HaveConvert()) return {};
  return "ImageMagick's /usr/bin/convert does not run (scripts/install-deps.sh installs imagemagick)";
}

// Returns true when missing is empty. Otherwise it adds a failure under CI or prints a note, and
// returns false so the caller leaves the oracle step out.
bool OracleAvailable(const std::string& missing) {
  if (missing.empty()) return true;
  if (UnderCI())
    ADD_FAILURE() << missing << " (CI=true requires it)";
  else
    std::printf("oracle step left out: %s\n", missing.c_str());
  return false;
}

std::vector<fs::path> FilesIn(const fs::path& dir, const std::vector<std::string>& exts) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string ext = e.path().extension().string();
    // Extensions are lowercased, so exts must list them in lowercase with the dot, e.g. ".png"
    // matching "A.PNG".
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) out.push_back(e.path());
  }
  // Directory iteration order is unspecified; sorting keeps the order, and so the groups and case
  // names, the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

TReference PillowReference(const std::vector<std::string>& group, size_t index) {
  TReference result;
  // An index outside the group gives a default TReference.
  if (index >= group.size()) return result;
  const fs::path dir = kOutputDir / "oracle-cache" / "pillow";
  fs::create_directories(dir);
  const fs::path wanted = dir / (CacheKey(group[index]) + ".ref");
  // When the reference already exists it is read without taking the lock.
  if (ReadReference(wanted, result)) return result;
  {
    TFileLock lock(dir / "lock");
    // Checked again under the lock, as another process may have written the reference while this
    // one waited.
    if (!fs::exists(wanted)) {
      std::string list;
      for (const std::string& item : group) {
        const std::string key = CacheKey(item);
        // Only items without a reference are listed, so one Python run decodes all that is still
        // missing in the group.
        if (!fs::exists(dir / (key + ".ref"))) list += key + "\t" + item + "\n";
      }
      const fs::path listFile = dir / ("list" + std::to_string(::getpid()) + ".txt");
      std::ofstream(listFile) << list;
      int code = 0;
      // The script runs with -c, gets the cache folder as its first argument and the list on
      // standard input; the exit code is not used, as the outcome is whether the .ref file now
      // exists.
      RunCommand(std::string(GLASSMERE_PYTHON) + " -c " + Quote(kPillowScript) + " " + Quote(dir.string()) + " < " +
                     Quote(listFile.string()) + " 2>&1",
                 code);
      fs::remove(listFile);
    }
  }
  // Reset first, so fields left by the failed read above do not linger.
  result = TReference{};
  if (!ReadReference(wanted, result)) result.error = "Pillow wrote no reference";
  return result;
}

// Each file gets the same suffix, so the whole list forms one group; a file not in files gives a
// default TReference.
TReference PillowReferenceAmong(const std::vector<fs::path>& files, const fs::path& file, const std::string& suffix) {
  const auto at = std::find(files.begin(), files.end(), file);
  if (at == files.end()) return TReference{};
  std::vector<std::string> group;
  for (const fs::path& f : files) group.push_back(f.string() + suffix);
  return PillowReference(group, size_t(at - files.begin()));
}

TRGBAImage ConvertDecode(const fs::path& file, int frame, const std::string& extraOptions) {
  int code = 0;
  // "[frame]" selects a frame; the output is forced to an 8-bit RGBA PAM on standard output.
  const std::string out = RunCommand(std::string(GLASSMERE_CONVERT) + " " +
                                         Quote(file.string() + "[" + std::to_string(frame) + "]") + " " +
                                         extraOptions + " -alpha on -type TrueColorAlpha -depth 8 pam:- 2>/dev/null",
                                     code);
  return code == 0 ? ParsePAM(out) : TRGBAImage{};
}

TCompare Compare(const TRGBAImage& ours, const TRGBAImage& reference, bool withAlpha, int tolerance) {
  TCompare c;
  // A size mismatch or an empty decode of ours returns at once with no counts.
  c.sameSize = ours.width == reference.width && ours.height == reference.height && !ours.Empty() &&
               ours.rgba.size() == reference.rgba.size();
  if (!c.sameSize) return c;
  const auto& a = ours.rgba;
  const auto& b = reference.rgba;
  for (size_t i = 0; i < a.size(); i += 4) {
    // With withAlpha, colour is compared only where both pixels have nonzero alpha.
    const bool visible = !withAlpha || (a[i + 3] != 0 && b[i + 3] != 0);
    if (visible) {
      int worst = 0;
      // The worst channel difference is taken: (10, 20, 30) against (12, 20, 25) gives 5, counted
      // when above tolerance.
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(a[i + k]) - int(b[i + k])));
      c.maxDiff = std::max(c.maxDiff, worst);
      if (worst > tolerance) ++c.colourDiffs;
    }
    if (withAlpha && std::abs(int(a[i + 3]) - int(b[i + 3])) > tolerance) ++c.alphaDiffs;
  }
  return c;
}

std::string Describe(const TCompare& c) {
  if (!c.sameSize) return "size differs or no decode";
  std::ostringstream s;
  s << c.colourDiffs << " colour and " << c.alphaDiffs << " alpha differences (largest " << c.maxDiff << ")";
  return s.str();
}

std::string KeepMismatch(const std::string& suite, const fs::path& file, const TRGBAImage& ours,
                         const TRGBAImage& reference) {
  const fs::path dir = kOutputDir / "oracle-mismatches" / suite;
  fs::create_directories(dir);
  const std::string stem = file.filename().string();
  const fs::path oursPath = dir / (stem + ".ours.pam");
  const fs::path refPath = dir / (stem + ".reference.pam");
  // An empty image writes no file.
  if (!ours.Empty()) WritePAM(oursPath, ours);
  if (!reference.Empty()) WritePAM(refPath, reference);
  return "decodes kept for a look: " + oursPath.string() + " and " + refPath.string();
}

std::vector<fs::path> CorpusCases(std::vector<fs::path> files) {
  // An empty list gets one empty path, so the parameterised suite still has a case for
  // MissingCorpusFile to explain.
  if (files.empty()) files.emplace_back();
  return files;
}

std::string MissingCorpusFile(const fs::path& file) {
  // A real file path means nothing is missing.
  if (!file.empty()) return {};
  const std::string missing = MissingCorpus();
  return !missing.empty() ? missing : "the sample corpus at " + CorpusDir().string() + " holds no file of this suite";
}

std::string FileCaseName(const ::testing::TestParamInfo<fs::path>& info) {
  if (info.param.empty()) return "NoCorpus";
  std::string relative = info.param.lexically_relative(CorpusDir()).string();
  // Files outside the corpus are named by their file name alone.
  if (relative.empty() || relative.compare(0, 2, "..") == 0) relative = info.param.filename().string();
  std::string name;
  // Each character that is not a letter or digit becomes '_', so "png/a-b.png" gives
  // "png_a_b_png".
  for (char ch : relative) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  // Names must be unique in a suite; two files may differ only in the
  // characters replaced above.
  static std::map<std::string, int> seen;
  // The map is static and shared by every suite in the process; the second "a_b" becomes "a_b_2".
  const int count = ++seen[name];
  return count == 1 ? name : name + "_" + std::to_string(count);
}

}  // namespace glassmere::test_support
