/*
 * Builds the output path of an input and gives the run its path helpers: canonical path text,
 * device and inode ids, and extension texts for unsupported files.
 */
#include "app/batch/batchpaths.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "app/batch/conversionjob.h"
#include "imaging/io/ioregistry.h"

namespace fs = std::filesystem;

std::string OutputPathOf(const TConversionJob& job, const std::string& input) {
  // Not path::stem: a name like ".jpg" has the base "" here, as outputs were
  // always named.
  const std::string name = fs::path(input).filename().string();
  std::string file = name.substr(0, name.size() - LXExtractFileExt(name).size());
  if (!job.Naming.Suffix.empty()) file += "_" + job.Naming.Suffix;
  // Input "/in/IMG_1.jpeg" with suffix "small", format "png" and folder "/out" gives
  // "/out/IMG_1_small.png".
  if (!job.OutputFormat.empty()) file += "." + job.OutputFormat;
  const fs::path folder = job.OutputFolder.empty() ? fs::path("/") : job.OutputFolder;
  return (folder / file).string();
}

std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path.empty() ? "." : path), ec);
  // weakly_canonical resolves the part of the path that exists; when it fails, the path is only
  // made absolute and normalized, with links left as they are.
  if (ec) p = fs::absolute(fs::path(path.empty() ? "." : path), ec).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string UpperExtension(const std::string& path) {
  std::string ext = LXExtractFileExt(path);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext;
}

std::string UnsupportedReason(const std::string& path) {
  const std::string ext = UpperExtension(path);
  return ext.empty() ? "files without an extension are not supported" : ext + " files are not supported";
}

bool FileIdOf(const std::string& path, TFileId& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  return true;
}
