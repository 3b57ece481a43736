#pragma once
// A directory of a test's own under the temporary directory: the program runs there and leaves
// its files there, apart from other tests and runs, and nothing of it outlives the test.

#include <stdlib.h>  // mkdtemp

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

// Byte for byte: a results file's line ends are part of what the tests compare.
inline void writeFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

// The whole file; "" when it cannot be opened.
inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class ScratchDirectory {
 public:
  // The name is `prefix` and a unique suffix, so that a directory left by a crash tells which
  // test made it. Throws when it cannot be made; in a fixture the test fails.
  explicit ScratchDirectory(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
    }
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;  // a destructor must not throw; a leftover is harmless
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // `name` is taken inside the directory, and may lead into a subdirectory of it.
  void write(const std::filesystem::path& name, const std::string& content) const {
    writeFile(path_ / name, content);
  }
  std::string read(const std::filesystem::path& name) const { return readFile(path_ / name); }

 private:
  std::filesystem::path path_;
};
