// The installation: `cmake --install` into a temporary prefix puts every file
// in its standard place, the desktop entry and the metainfo pass their
// validators, the desktop entry lists the MIME types of the formats that are
// read, and `cpack -G DEB` makes a package with its dependencies declared.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/oracle.h"
#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;
using glassmere::test_support::Quote;
using glassmere::test_support::RunCommand;

bool ToolFound(const char* name) {
  int found = -1;
  // The shell builtin command -v exits with 0 only when the name resolves, so its exit code alone
  // answers the question.
  RunCommand(std::string("command -v ") + name + " >/dev/null", found);
  return found == 0;
}

// This builds an empty message when the tool is found and "missing <name>" otherwise, and hands it
// to GLASSMERE_REQUIRE.
#define REQUIRE_TOOL(name) GLASSMERE_REQUIRE(ToolFound(name) ? std::string() : std::string("missing ") + (name))

const std::string kAppId = "com.vesko.Glassmere";

std::string ReadFile(const fs::path& path) {
  // The file is read in binary so PNG bytes come back unchanged. If the file cannot be opened, the
  // result is an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Width and height from a PNG's header.
std::pair<int, int> PngSize(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  // A file too short to hold the IHDR sizes, or not starting with the PNG signature's letters,
  // gives {0, 0}. A missing or wrong icon then fails the size comparison instead of reading out of
  // range.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    // Each byte goes through uint8_t before shifting, so bytes above 127 are not sign-extended
    // into the higher bits.
    return int(uint8_t(bytes[at])) << 24 | int(uint8_t(bytes[at + 1])) << 16 | int(uint8_t(bytes[at + 2])) << 8 |
           int(uint8_t(bytes[at + 3]));
  };
  // Per the PNG standard, the 8-byte signature, the 4-byte IHDR length and the 4-byte type come
  // first. Width is therefore big-endian at offset 16 and height at offset 20.
  return {be32(16), be32(20)};
}

class Install : public ::testing::Test {
 protected:
  // The install runs once for the whole suite, and every test reads the same prefix.
  static void SetUpTestSuite() {
    prefix_ = fs::temp_directory_path() / ("glassmere-install-" + std::to_string(::getpid()));
    // This clears anything left under the same name by an earlier run with the same process id.
    fs::remove_all(prefix_);
    int code = -1;
    log_ = RunCommand("cmake --install " + Quote(GLASSMERE_BUILD_DIR) + " --prefix " + Quote(prefix_.string()) +
                          " 2>&1",
                      code);
    // The result is stored rather than asserted, so each test can report the failure together with
    // the install log.
    installed_ = code == 0;
  }
  static void TearDownTestSuite() { fs::remove_all(prefix_); }
  // If the install failed, every test stops here and prints cmake's output.
  void SetUp() override { ASSERT_TRUE(installed_) << log_; }

  static inline fs::path prefix_;
  static inline std::string log_;
  static inline bool installed_ = false;
};

TEST_F(Install, EveryFileIsInItsStandardPlace) {
  for (const char* file : {"bin/glassmere", "bin/glassmere-cli"}) {
    EXPECT_TRUE(fs::exists(prefix_ / file)) << file;
    // access with X_OK checks that the current user may execute the installed binary.
    EXPECT_EQ(::access((prefix_ / file).c_str(), X_OK), 0) << file << " is executable";
  }
  const fs::path share = prefix_ / "share";
  EXPECT_TRUE(fs::exists(share / "applications" / (kAppId + ".desktop")));
  EXPECT_TRUE(fs::exists(share / "metainfo" / (kAppId + ".metainfo.xml")));
  EXPECT_TRUE(fs::exists(share / "man/man1/glassmere-cli.1"));
  const std::string svg = ReadFile(share / "icons/hicolor/scalable/apps" / (kAppId + ".svg"));
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    // Each raster icon must be square, with a side equal to the size in its directory name; an
    // unreadable icon gives {0, 0}.
    EXPECT_EQ(PngSize(share / "icons/hicolor" / dir / "apps" / (kAppId + ".png")), std::make_pair(size, size)) << dir;
  }
  int code = -1;
  const std::string version = RunCommand(Quote((prefix_ / "bin/glassmere-cli").string()) + " --version", code);
  EXPECT_EQ(code, 0);
  // rfind starting at 0 only matches at the start, so the output must begin with the program name
  // and a space.
  EXPECT_EQ(version.rfind("glassmere-cli ", 0), 0u) << version;
}

TEST_F(Install, TheDesktopEntryOpensEveryFormatThatIsRead) {
  const std::string entry = ReadFile(prefix_ / "share/applications" / (kAppId + ".desktop"));
  int code = -1;
  const std::string types = RunCommand(std::string(GLASSMERE_CLI) + " formats --mime-types", code);
  ASSERT_EQ(code, 0);
  // The CLI's MIME list, printed as is, must follow "MimeType=" at the start of a line. The
  // desktop entry and the set of read formats then cannot drift apart.
  EXPECT_NE(entry.find("\nMimeType=" + types), std::string::npos) << entry;
  // Each type is searched with its trailing semicolon, the list separator in a desktop entry, so
  // "image/png" cannot match inside a longer type.
  for (const char* type : {"image/png;", "image/gif;", "image/jpeg;", "image/bmp;", "image/x-tga;"}) {
    EXPECT_NE(entry.find(type), std::string::npos) << type;
  }
  EXPECT_NE(entry.find("\nExec=glassmere %f\n"), std::string::npos);
  EXPECT_NE(entry.find("\nIcon=" + kAppId + "\n"), std::string::npos);
}

TEST_F(Install, TheDesktopEntryPassesItsValidator) {
  REQUIRE_TOOL("desktop-file-validate");
  int code = -1;
  const std::string out = RunCommand(
      "desktop-file-validate " + Quote((prefix_ / "share/applications" / (kAppId + ".desktop")).string()) + " 2>&1",
      code);
  EXPECT_EQ(code, 0) << out;
  // The validator can exit with 0 and still print hints; requiring empty output rules those out
  // too.
  EXPECT_EQ(out, "") << "no warnings either";
}

TEST_F(Install, TheMetainfoPassesItsValidator) {
  REQUIRE_TOOL("appstreamcli");
  int code = -1;
  const std::string out = RunCommand(
      "appstreamcli validate --no-net " +
          Quote((prefix_ / "share/metainfo" / (kAppId + ".metainfo.xml")).string()) + " 2>&1",
      code);
  EXPECT_EQ(code, 0) << out;
}

TEST_F(Install, TheManPageRendersWithoutWarnings) {
  REQUIRE_TOOL("groff");
  int code = -1;
  const std::string out =
      RunCommand("groff -man -Tutf8 -ww -z " + Quote((prefix_ / "share/man/man1/glassmere-cli.1").string()) + " 2>&1",
                 code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "");
}

TEST_F(Install, CpackBuildsADebianPackageWithItsDependencies) {
  REQUIRE_TOOL("dpkg-deb");
  REQUIRE_TOOL("dpkg-shlibdeps");
  const fs::path out = prefix_ / "deb";
  int code = -1;
  // cpack runs from the build directory, and the package goes under the prefix, so
  // TearDownTestSuite removes it with everything else.
  const std::string log = RunCommand("cd " + Quote(GLASSMERE_BUILD_DIR) + " && cpack -G DEB -B " +
                                         Quote(out.string()) + " 2>&1",
                                     code);
  ASSERT_EQ(code, 0) << log;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(out)) {
    // If more than one .deb is present, the last one met in directory order is used.
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << log;
  const std::string depends = RunCommand("dpkg-deb -f " + Quote(deb.string()) + " Depends", code);
  // Each expected package name must appear somewhere in the Depends field of the package's control
  // data.
  for (const char* package : {"libqt6widgets6", "libpng16-16", "libjpeg62-turbo", "libopenjp2-7", "qt6-qpa-plugins"}) {
    EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;
  }
  const std::string contents = RunCommand("dpkg-deb -c " + Quote(deb.string()), code);
  for (const std::string& file : {std::string("./usr/bin/glassmere"), std::string("./usr/bin/glassmere-cli"),
                                 "./usr/share/applications/" + kAppId + ".desktop",
                                 "./usr/share/metainfo/" + kAppId + ".metainfo.xml"}) {
    // In the listing each path ends its line, so adding "\n" means a longer path that starts with
    // this one does not count.
    EXPECT_NE(contents.find(file + "\n"), std::string::npos) << file;
  }
}

}  // namespace
