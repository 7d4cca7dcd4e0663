// glassmere-cli beyond single files: tolerance and clean edges checked with
// Pillow, standard input and output, batches on several threads, the
// version, the MIME list of the desktop entry and the check after writing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle.h"
#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;
using glassmere::test_support::Quote;
using glassmere::test_support::RunCommand;

// An oracle that is missing skips the test, except under CI, which installs
// every oracle and must not pass without them.
#define REQUIRE_ORACLE(have, what) GLASSMERE_REQUIRE((have) ? std::string() : std::string("missing ") + (what))

// Pillow counts as present only when a Python interpreter was configured and it imports both PIL
// and numpy with exit code 0; the import's error text is thrown away.
bool HavePillow() {
  if (std::string(GLASSMERE_PYTHON).empty()) return false;
  int code = -1;
  RunCommand(std::string(GLASSMERE_PYTHON) + " -c 'import PIL, numpy' 2>/dev/null", code);
  return code == 0;
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string rather
// than an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The Pillow side of these tests, one script with a sub-command.
constexpr const char* kOracle = R"PY(
import sys
import numpy as np
from PIL import Image, ImageDraw

cmd = sys.argv[1]
if cmd == "photo":
    # A smooth picture with noise, like a small photograph.
    rng = np.random.default_rng(4)
    y, x = np.mgrid[0:90, 0:120]
    img = np.stack([x * 2, y * 2 + 40, (x + y)], axis=-1).astype(float)
    img += rng.normal(0, 12, img.shape)
    Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), "RGB").save(sys.argv[2])
elif cmd == "near":
    # Alpha of the output: 0 exactly where the largest channel difference
    # from the colour is at most the tolerance; colours unchanged.
    src = np.asarray(Image.open(sys.argv[2]).convert("RGB")).astype(int)
    out = np.asarray(Image.open(sys.argv[3]).convert("RGBA")).astype(int)
    colour = np.array([int(v) for v in sys.argv[4].split(",")])
    near = np.abs(src - colour).max(axis=-1) <= int(sys.argv[5])
    ok = (out[..., 3] == np.where(near, 0, 255)).all() and (out[..., :3] == src).all()
    print("OK" if ok else "DIFFER", int(near.sum()))
elif cmd == "logo":
    # A dark blue ring anti-aliased onto white: drawn at 8 times the size
    # and reduced, with the coverage of every pixel kept beside it.
    big = 8 * 96
    mask = Image.new("L", (big, big), 0)
    ImageDraw.Draw(mask).ellipse((8 * 12, 8 * 12, 8 * 84, 8 * 84), fill=255)
    ImageDraw.Draw(mask).ellipse((8 * 30, 8 * 30, 8 * 66, 8 * 66), fill=0)
    cov = np.asarray(mask.resize((96, 96), Image.BOX)).astype(float) / 255
    logo = np.array([20, 50, 140], float)
    white = np.full(3, 255.0)
    img = cov[..., None] * logo + (1 - cov[..., None]) * white
    Image.fromarray(np.round(img).astype(np.uint8), "RGB").save(sys.argv[2])
    Image.fromarray(np.round(cov * 255).astype(np.uint8), "L").save(sys.argv[3])
elif cmd == "ring":
    # Mean brightness, over black, of the edge pixels (partly covered), of
    # the result and of the logo drawn straight onto black, and the logo's
    # own brightness.
    out = np.asarray(Image.open(sys.argv[2]).convert("RGBA")).astype(float)
    cov = np.asarray(Image.open(sys.argv[3])).astype(float) / 255
    ring = (cov > 0.02) & (cov < 0.98)
    luma = lambda rgb: rgb[..., 0] * 0.299 + rgb[..., 1] * 0.587 + rgb[..., 2] * 0.114
    over_black = luma(out[..., :3] * out[..., 3:4] / 255)
    logo = np.array([20, 50, 140], float)
    ideal = luma(cov[..., None] * logo)
    print("%.2f %.2f %.2f %d" % (over_black[ring].mean(), ideal[ring].mean(), luma(logo), ring.sum()))
)PY";

// Each test works in its own temporary folder named after the process id and the test name, so
// concurrent runs and separate tests never share files; anything left from an earlier run is
// removed first.
class CliExtras : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("glassmere-cli-extras-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The oracle script is written into every test's folder because `Oracle` runs it by path from
    // there.
    std::ofstream(dir_ / "oracle.py") << kOracle;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  // Runs glassmere-cli with `args` (already quoted) through the shell;
  // stdout and stderr come back separately.
  int Cli(const std::string& args, std::string* out = nullptr, std::string* err = nullptr) const {
    int code = -1;
    // Standard error goes to a file in the test folder and is read back afterwards, so the two
    // streams stay apart; every call overwrites that file, so `err` only ever holds the latest
    // run's messages.
    const std::string text =
        RunCommand(std::string(GLASSMERE_CLI) + " " + args + " 2>" + Quote(Path("stderr.txt").string()), code);
    // Both outputs are optional: callers that only need the exit code pass nothing.
    if (out != nullptr) *out = text;
    if (err != nullptr) *err = ReadFile(Path("stderr.txt"));
    return code;
  }
  // Runs one sub-command of the Pillow script; a nonzero exit is recorded as a test failure, but
  // the output is still returned so the test can go on.
  std::string Oracle(const std::string& args) const {
    int code = -1;
    const std::string out =
        RunCommand(std::string(GLASSMERE_PYTHON) + " " + Quote(Path("oracle.py").string()) + " " + args, code);
    EXPECT_EQ(code, 0) << args;
    return out;
  }
  // Shell-quoted path of a file inside the test folder, for building command lines.
  std::string Q(const std::string& name) const { return Quote(Path(name).string()); }

 private:
  fs::path dir_;
};

// The `near` sub-command prints "OK n" or "DIFFER n", where n counts the pixels Pillow finds
// within tolerance.
TEST_F(CliExtras, ToleranceTakesExactlyTheColoursPillowFindsNear) {
  REQUIRE_ORACLE(HavePillow(), "Pillow and numpy");
  Oracle("photo " + Q("photo.png"));
  const std::string colour = "120,120,90";
  // Tolerance 0 takes only exact matches, which the noisy photo may not contain at all, so only
  // the widest case must take some pixels.
  for (int tolerance : {0, 25, 70}) {
    const std::string out = "near" + std::to_string(tolerance) + ".png";
    ASSERT_EQ(Cli("convert " + Q("photo.png") + " " + Q(out) + " --transparent " + colour + " --tolerance " +
                  std::to_string(tolerance)),
              0);
    const std::string verdict = Oracle("near " + Q("photo.png") + " " + Q(out) + " " + colour + " " +
                                       std::to_string(tolerance));
    EXPECT_EQ(verdict.substr(0, 2), "OK") << tolerance << ": " << verdict;
    if (tolerance == 70) {
      // "OK 0" would mean the output agreed with Pillow only because nothing was made transparent.
      EXPECT_NE(verdict, "OK 0\n") << "the case must take some pixels";
    }
  }
  // Negative, above 255, non-numeric and empty tolerances must all be usage errors (exit 2); the
  // single quotes keep the empty value as its own argument.
  for (const char* bad : {"-1", "256", "ten", ""}) {
    EXPECT_EQ(Cli("convert " + Q("photo.png") + " " + Q("x.png") + " --tolerance '" + bad + "'"), 2) << bad;
  }
}

// The ring of a logo cut from white, laid over black: the exact pick leaves
// the light blend of the old background; clean edges gives the logo's own
// colour back, as the logo drawn straight onto black shows it.
TEST_F(CliExtras, CleanEdgesLeaveNoLightFringeOverBlack) {
  REQUIRE_ORACLE(HavePillow(), "Pillow and numpy");
  Oracle("logo " + Q("logo.png") + " " + Q("coverage.png"));
  // The logo colour 20,50,140 is 235 from white in its largest channel.
  ASSERT_EQ(Cli("convert " + Q("logo.png") + " " + Q("exact.png") + " --transparent 255,255,255"), 0);
  // Tolerance 235 reaches every blend between white and the logo colour, so the whole ring falls
  // under the clean-edges treatment.
  ASSERT_EQ(Cli("convert " + Q("logo.png") + " " + Q("clean.png") +
                " --transparent 255,255,255 --tolerance 235 --clean-edges"),
            0);
  double exactRing = 0, cleanRing = 0, ideal = 0, logo = 0;
  int pixels = 0;
  // The ring sub-command prints four values: the result's mean brightness over black on the edge
  // pixels, the ideal mean, the logo colour's brightness and the edge pixel count; from the clean
  // run only the first is read.
  std::istringstream(Oracle("ring " + Q("exact.png") + " " + Q("coverage.png"))) >> exactRing >> ideal >> logo >> pixels;
  std::istringstream(Oracle("ring " + Q("clean.png") + " " + Q("coverage.png"))) >> cleanRing;
  std::cout << "ring of " << pixels << " edge pixels over black: exact " << exactRing << ", clean edges "
            << cleanRing << ", logo drawn onto black " << ideal << "; logo colour " << logo << "\n";
  // Over a hundred edge pixels keep the means from resting on a handful of pixels.
  ASSERT_GT(pixels, 100);
  EXPECT_NEAR(cleanRing, ideal, 0.10 * ideal);
  // At half coverage the exact pick leaves an opaque (137.5, 152.5, 197.5) blend with brightness
  // about 153, where the logo drawn onto black at half coverage gives about 25.6.
  EXPECT_GT(exactRing, 1.10 * ideal) << "the exact pick keeps a light fringe";
}

TEST_F(CliExtras, StandardInputAndOutputGiveWhatFilesGive) {
  REQUIRE_ORACLE(HavePillow(), "Pillow and numpy");
  Oracle("photo " + Q("photo.png"));
  const std::string ops = " --transparent 120,120,90 --tolerance 30";
  ASSERT_EQ(Cli("convert " + Q("photo.png") + " " + Q("file.gif") + ops), 0);
  std::string piped;
  // Both ends are `-`: the output format has to come from `--to`, while the PNG on standard input
  // must be recognised by its content alone.
  ASSERT_EQ(Cli("convert - - --to gif" + ops + " < " + Q("photo.png"), &piped), 0);
  EXPECT_EQ(piped, ReadFile(Path("file.gif"))) << "content recognition finds PNG on stdin";
  // Here the input format is named with `--from`; the result must still match the file-to-file
  // conversion byte for byte.
  ASSERT_EQ(Cli("convert - " + Q("from.gif") + " --from png" + ops + " < " + Q("photo.png")), 0);
  EXPECT_EQ(ReadFile(Path("from.gif")), ReadFile(Path("file.gif")));

  std::string pam;
  ASSERT_EQ(Cli("decode " + Q("photo.png") + " " + Q("photo.pam")), 0);
  // `decode` to standard output must give the same PAM bytes as decoding into a file.
  ASSERT_EQ(Cli("decode - - < " + Q("photo.png"), &pam), 0);
  EXPECT_EQ(pam, ReadFile(Path("photo.pam")));

  std::string out, err;
  // An unknown output format is a usage error and nothing may reach standard output.
  EXPECT_EQ(Cli("convert " + Q("photo.png") + " - --to nope", &out, &err), 2);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("no format has the extension \"nope\""), std::string::npos) << err;
  EXPECT_EQ(Cli("convert " + Q("photo.png") + " -", &out, &err), 2) << "writing to - needs --to";
  std::ofstream(Path("garbage.txt")) << "garbage";
  // Unreadable input on standard input is a read failure (exit 1), reported as "(standard
  // stream)", and no output file may be left behind.
  EXPECT_EQ(Cli("convert - " + Q("g.png") + " < " + Q("garbage.txt"), &out, &err), 1);
  EXPECT_NE(err.find("glassmere-cli: (standard stream): cannot read"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(Path("g.png")));
}

// Twenty files, three of them broken and a large one first so that later
// files finish before it: with four jobs the messages still come in the
// order of the inputs, and the outputs are those of one job.
TEST_F(CliExtras, JobsKeepTheOrderOfMessagesAndTheOutputs) {
  REQUIRE_ORACLE(HavePillow(), "Pillow and numpy");
  Oracle("photo " + Q("photo.png"));
  std::string inputs;
  for (int i = 0; i < 20; ++i) {
    // Names are zero-padded to two digits so that they sort in input order and match the `\d\d` in
    // the message pattern.
    const std::string name = "in" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png";
    if (i == 0) {
      int code = -1;
      // The first input is a 2500 by 2500 picture, large enough to finish after the later files;
      // its colour 9,9,9 is the one the conversions make transparent.
      RunCommand(std::string(GLASSMERE_PYTHON) + " -c 'from PIL import Image; Image.new(\"RGB\", (2500, 2500), (9, 9, 9)).save(\"" +
                     Path(name).string() + "\")'",
                 code);
    } else if (i == 5 || i == 11 || i == 18) {
      // Three inputs are plain text, which cannot be read as pictures.
      std::ofstream(Path(name)) << "not a picture " << i;
    } else {
      fs::copy_file(Path("photo.png"), Path(name));
    }
    inputs += " " + Q(name);
  }
  fs::create_directories(Path("one"));
  fs::create_directories(Path("four"));
  std::string err1, err4;
  // Exit code 1 reports the three broken inputs, while the remaining files are still converted.
  EXPECT_EQ(Cli("convert --to gif --out-dir " + Q("one") + " --jobs 1 --transparent 9,9,9" + inputs, nullptr, &err1), 1);
  EXPECT_EQ(Cli("convert --to gif --out-dir " + Q("four") + " --jobs 4 --transparent 9,9,9" + inputs, nullptr, &err4), 1);
  // With four jobs, standard error must match the single-job run exactly, not just hold the same
  // lines.
  EXPECT_EQ(err4, err1);
  const std::regex line("glassmere-cli: (in\\d\\d)\\.png: cannot read");
  std::vector<std::string> named;
  // Collects the names of the failing inputs in the order their messages appear.
  for (std::sregex_iterator it(err4.begin(), err4.end(), line), end; it != end; ++it) named.push_back((*it)[1]);
  EXPECT_EQ(named, (std::vector<std::string>{"in05", "in11", "in18"})) << err4;
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(Path("one"))) {
    EXPECT_EQ(ReadFile(entry.path()), ReadFile(Path("four") / entry.path().filename())) << entry.path();
    ++compared;
  }
  // Twenty inputs less three broken ones leave 17 outputs, each compared byte for byte with its
  // four-job twin.
  EXPECT_EQ(compared, 17);
  // Zero jobs is rejected as a usage error.
  EXPECT_EQ(Cli("convert --to gif --out-dir " + Q("four") + " --jobs 0" + inputs), 2);
  EXPECT_EQ(Cli("convert --to gif --out-dir " + Q("four") + " --jobs 3 --param NO_SUCH_KEY=1" + inputs), 2)
      << "a mistyped key is a usage error before the workers start";
}

TEST_F(CliExtras, VersionAndTheMimeTypesOfTheDesktopEntry) {
  std::string out;
  EXPECT_EQ(Cli("--version", &out), 0);
  // `regex_match` has to cover the whole output: the program name, three dot-separated numbers and
  // one newline.
  EXPECT_TRUE(std::regex_match(out, std::regex("glassmere-cli \\d+\\.\\d+\\.\\d+\n"))) << out;
  EXPECT_EQ(Cli("formats --mime-types", &out), 0);
  // Each type must be followed by a semicolon, as entries are in a desktop entry's MimeType list.
  for (const char* type : {"image/png;", "image/gif;", "image/jpeg;", "image/bmp;", "image/vnd.adobe.photoshop;"}) {
    EXPECT_NE(out.find(type), std::string::npos) << type << " in " << out;
  }
  std::string formats;
  EXPECT_EQ(Cli("formats", &formats), 0);
  // `formats` prints tab-separated fields: extension, name, then read and write abilities.
  EXPECT_NE(formats.find("png\tPNG\tread\twrite"), std::string::npos) << formats;
}

TEST_F(CliExtras, VerifyReadsTheFileBackAndNamesWhatWasLost) {
  REQUIRE_ORACLE(HavePillow(), "Pillow and numpy");
  Oracle("logo " + Q("logo.png") + " " + Q("coverage.png"));
  const std::string clean = " --transparent 255,255,255 --tolerance 235 --clean-edges --verify";
  std::string err;
  // PNG keeps partial alpha, so reading the clean-edges result back finds what was meant.
  EXPECT_EQ(Cli("convert " + Q("logo.png") + " " + Q("clean.png") + clean, nullptr, &err), 0) << err;
  // GIF has only fully transparent or opaque pixels, so verification fails with exit 1 even though
  // the file was written.
  EXPECT_EQ(Cli("convert " + Q("logo.png") + " " + Q("clean.gif") + clean, nullptr, &err), 1);
  EXPECT_NE(err.find("clean.gif: written, but not as meant: "), std::string::npos) << err;
  EXPECT_NE(err.find("GIF keeps no partial transparency"), std::string::npos) << err;
  // The logo's few blends fit a palette: the exact pick keeps them exactly.
  EXPECT_EQ(Cli("convert " + Q("logo.png") + " " + Q("exact.gif") + " --transparent 255,255,255 --verify", nullptr, &err),
            0)
      << err;
  // The noisy photo has more than 256 colours, so GIF verification fails even with no transparency
  // asked for.
  Oracle("photo " + Q("photo.png"));
  EXPECT_EQ(Cli("convert " + Q("photo.png") + " " + Q("photo.gif") + " --verify", nullptr, &err), 1);
  EXPECT_NE(err.find("GIF keeps at most 256 colours; the image has more."), std::string::npos) << err;
}

}  // namespace
