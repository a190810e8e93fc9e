// What an installer and a packager get: `cmake --install` below a staging
// root, and the Debian package that CPack makes, unpacked into a scratch
// root, its programs run in a terminal and the whole package judged by
// lintian.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "e2e/terminal_session.h"
#include "support/files.h"
#include "support/temp_dir.h"

#if !defined(BUILD_DIR) || !defined(SOURCE_DIR) || !defined(PROJECT_VERSION_TEXT)
#error "BUILD_DIR, SOURCE_DIR and PROJECT_VERSION_TEXT must be defined"
#endif

namespace {

constexpr int kToolTimeoutMs = 180'000;

// Every installed file below the prefix, and the source it is made from
// ("" for a program, ".gz" sources are compared unpacked).
struct InstalledFile {
  std::string path;
  std::string source;
};
const std::vector<InstalledFile> kInstalledFiles = {
    {"bin/readercard", ""},
    {"bin/matrixtrim", ""},
    {"share/man/man1/readercard.1.gz", "man/readercard.1"},
    {"share/man/man1/matrixtrim.1.gz", "man/matrixtrim.1"},
    {"share/man/ru/man1/readercard.1.gz", "man/ru/readercard.1"},
    {"share/man/ru/man1/matrixtrim.1.gz", "man/ru/matrixtrim.1"},
    {"share/doc/readercard/README.md.gz", "README.md"},
    {"share/doc/readercard/README.ru.md.gz", "README.ru.md"},
    {"share/doc/readercard/copyright", "packaging/copyright"},
    {"share/doc/readercard/changelog.gz", "packaging/changelog"},
#ifdef WITH_READERCARD_TOOL
    {"bin/readercard-tool", ""},
    {"share/man/man1/readercard-tool.1.gz", "man/readercard-tool.1"},
    {"share/man/ru/man1/readercard-tool.1.gz", "man/ru/readercard-tool.1"},
    {"share/bash-completion/completions/readercard-tool",
     "packaging/readercard-tool.bash-completion"},
#endif
};

// The tools see the test's own $TMPDIR, so that their scratch files land
// where the test's do.
e2e::PipeResult RunTool(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}) {
  e2e::SessionOptions options;
  options.program = program;
  options.args = args;
  // The test's own TMPDIR first: an entry of `env` with the same name wins.
  if (const char* tmp = std::getenv("TMPDIR"))
    options.extraEnv.push_back(std::string("TMPDIR=") + tmp);
  options.extraEnv.insert(options.extraEnv.end(), env.begin(), env.end());
  return e2e::RunWithPipes(options, "", kToolTimeoutMs);
}

std::string Unpacked(const std::string& path) {
  if (!path.ends_with(".gz")) return support::ReadFileBytes(path);
  e2e::PipeResult gunzip = RunTool("gzip", {"-dc", path});
  EXPECT_EQ(gunzip.status, 0) << gunzip.errors;
  return gunzip.output;
}

bool IsExecutable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) == 0111;
}

// Each file of the table stands below `prefix`, a program executable by
// all, every other file with the bytes of its source.
void ExpectInstalledFiles(const std::string& prefix) {
  for (const InstalledFile& file : kInstalledFiles) {
    SCOPED_TRACE(file.path);
    std::string path = prefix + "/" + file.path;
    if (file.source.empty()) {
      EXPECT_TRUE(IsExecutable(path)) << path << " is not an executable file";
    } else {
      ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path << " is missing";
      // Whole pages are too long to show: only whether the bytes match.
      EXPECT_TRUE(Unpacked(path) ==
                  support::ReadFileBytes(std::string(SOURCE_DIR) + "/" + file.source))
          << path << " is not " << file.source << " of the source tree";
    }
  }
}

e2e::PipeResult Install(const std::string& stage) {
  return RunTool(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", "/usr/local"},
                 {"DESTDIR=" + stage});
}

e2e::PipeResult Uninstall(const std::string& stage) {
  return RunTool("make",
                 {"-C", SOURCE_DIR, "--no-print-directory", "uninstall",
                  std::string("BUILD_DIR=") + BUILD_DIR, "DESTDIR=" + stage, "PREFIX=/usr/local"},
                 {"MAKEFLAGS="});
}

TEST(Install, PutsProgramsManualPagesAndReadmeBelowThePrefixAndUninstallTakesThemBack) {
  support::TempDir stage("install");
  e2e::PipeResult install = Install(stage.Path());
  ASSERT_EQ(install.status, 0) << install.output << install.errors;
  ExpectInstalledFiles(stage / "usr/local");

  // `make uninstall` takes back every file the manifest lists and every
  // directory the install made: here, all of them.
  e2e::PipeResult uninstall = Uninstall(stage.Path());
  ASSERT_EQ(uninstall.status, 0) << uninstall.output << uninstall.errors;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(stage.Path())) {
    ADD_FAILURE() << entry.path() << " is left after make uninstall";
  }
}

// Directories that stood before the install stay, empty or not, also
// after two installs; those it made go.
TEST(Install, UninstallLeavesTheDirectoriesItFound) {
  support::TempDir stage("install");
  const std::filesystem::path prefix = stage / "usr/local";
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::create_directories(prefix / "share/man/man1");
  support::WriteFileBytes(prefix / "share/man/man1/other.1.gz", "other");
  for (int round = 1; round <= 2; ++round) {
    e2e::PipeResult install = Install(stage.Path());
    ASSERT_EQ(install.status, 0) << install.output << install.errors;
  }
  e2e::PipeResult uninstall = Uninstall(stage.Path());
  ASSERT_EQ(uninstall.status, 0) << uninstall.output << uninstall.errors;
  EXPECT_TRUE(std::filesystem::is_empty(prefix / "bin"));
  EXPECT_EQ(support::ReadFileBytes(prefix / "share/man/man1/other.1.gz"), "other");
  for (const char* made : {"share/man/ru", "share/doc", "share/bash-completion"}) {
    EXPECT_FALSE(std::filesystem::exists(prefix / made)) << made << " is left";
  }
}

// The control fields a user and the archive read.
void ExpectControlFields(const std::string& deb) {
  auto field = [&deb](const std::string& name) {
    e2e::PipeResult shown = RunTool("dpkg-deb", {"--field", deb, name});
    EXPECT_EQ(shown.status, 0) << shown.errors;
    return shown.output;
  };
  EXPECT_EQ(field("Package"), "readercard\n");
  EXPECT_EQ(field("Version"), std::string(PROJECT_VERSION_TEXT) + "\n");
  EXPECT_EQ(field("Section"), "misc\n");
  // Name <address>
  std::string maintainer = field("Maintainer");
  std::size_t open = maintainer.find(" <");
  EXPECT_TRUE(open != std::string::npos && open > 0 &&
              maintainer.find('@', open) != std::string::npos && maintainer.ends_with(">\n"))
      << maintainer;
  // The README gives the address too, and says what it is.
  const std::string readme = support::ReadFileBytes(std::string(SOURCE_DIR) + "/README.md");
  EXPECT_NE(readme.find(maintainer.substr(0, maintainer.size() - 1)), std::string::npos)
      << "README.md does not give the Maintainer " << maintainer;
  // Computed from the binaries: the C and C++ run-time libraries.
  std::string depends = field("Depends");
  EXPECT_NE(depends.find("libc6 (>="), std::string::npos) << depends;
  EXPECT_NE(depends.find("libstdc++6 (>="), std::string::npos) << depends;
  // A synopsis line and a long description below it.
  std::string description = field("Description");
  EXPECT_TRUE(description.size() > 1 && description[0] != '\n' &&
              description.find("\n ") != std::string::npos && description.ends_with("\n"))
      << description;
  // Every program the package ships is named and counted.
  std::vector<std::string> programs = {"readercard ", "matrixtrim "};
#ifdef WITH_READERCARD_TOOL
  programs.push_back("readercard-tool ");
  EXPECT_NE(description.find("Three "), std::string::npos) << description;
#endif
  for (const std::string& program : programs) {
    EXPECT_NE(description.find("\n " + program), std::string::npos) << program << description;
  }
}

// The unpacked readercard reaches its menu in a terminal and leaves by Esc;
// the unpacked matrixtrim asks its question and leaves on "n".
void ExpectUnpackedProgramsRun(const std::string& root, const std::string& workdir) {
  e2e::SessionOptions options;
  options.workdir = workdir;
  options.program = root + "/usr/bin/readercard";
  {
    e2e::TerminalSession readercard(options);
    ASSERT_TRUE(readercard.WaitForText("Для выхода можно воспользоваться клавишей [Esc]."));
    ASSERT_TRUE(readercard.WaitQuiet());
    readercard.Type("\x1b");
    EXPECT_EQ(readercard.WaitExit(), 0) << readercard.Screen();
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(workdir + "/DataCard.dat"));

  options.program = root + "/usr/bin/matrixtrim";
  e2e::TerminalSession matrixtrim(options);
  ASSERT_TRUE(matrixtrim.WaitForText("Хотите поработать с матрицей?"));
  matrixtrim.Type("n");
  EXPECT_EQ(matrixtrim.WaitExit(), 0) << matrixtrim.Screen();
}

// One case, since making the package is the slow step: each check below
// reports under its own name.
TEST(DebianPackage, UnpacksRunsCarriesItsFilesAndPassesLintian) {
  support::TempDir scratch("package");
  e2e::PipeResult pack = RunTool(
      CPACK_COMMAND, {"-G", "DEB", "--config", std::string(BUILD_DIR) + "/CPackConfig.cmake", "-B",
                      scratch / "out"});
  ASSERT_EQ(pack.status, 0) << pack.output << pack.errors;
  std::string deb;
  for (const auto& entry : std::filesystem::directory_iterator(scratch / "out")) {
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << "no .deb made:\n" << pack.output;

  {
    SCOPED_TRACE("control fields");
    ExpectControlFields(deb);
  }

  const std::string root = scratch / "root";
  e2e::PipeResult unpack = RunTool("dpkg-deb", {"-x", deb, root});
  ASSERT_EQ(unpack.status, 0) << unpack.errors;
  {
    SCOPED_TRACE("files in the package");
    ExpectInstalledFiles(root + "/usr");
  }
  {
    SCOPED_TRACE("unpacked programs");
    std::filesystem::create_directory(scratch / "work");
    ExpectUnpackedProgramsRun(root, scratch / "work");
  }
  {
    SCOPED_TRACE("lintian");
    // lintian leaves its scratch databases behind: keep them in ours.
    std::filesystem::create_directory(scratch / "tmp");
    e2e::PipeResult lintian =
        RunTool("lintian", {"--pedantic", "--fail-on", "error,warning,pedantic", deb},
                {"TMPDIR=" + (scratch / "tmp")});
    EXPECT_EQ(lintian.status, 0) << lintian.output << lintian.errors;
    if (!lintian.output.empty()) std::cout << "lintian:\n" << lintian.output;
  }
}

}  // namespace
