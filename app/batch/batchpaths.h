// The paths of a batch run: output names and the comparisons that must see
// through links and dot segments.
#pragma once

#include <string>

struct TConversionJob;

// The output of an input: the output folder (the file-system root when it
// is empty), the input's base name, the suffix after "_", and the output
// format's extension.
std::string OutputPathOf(const TConversionJob& job, const std::string& input);

// An absolute path with links and dot segments resolved as far as the path
// exists, without a trailing separator; "" stands for the current folder.
std::string CanonicalPath(const std::string& path);

bool IsFile(const std::string& path);

// The text for a file the run cannot read: ".TXT files are not supported",
// "files without an extension are not supported".
std::string UnsupportedReason(const std::string& path);
// The upper-case extension of a path with its dot (".TXT"; "" without one).
std::string UpperExtension(const std::string& path);

// What names one file however it is reached (links, "..", the letter case
// of a case-insensitive file system): its device and inode.
struct TFileId {
  unsigned long long Device = 0, Inode = 0;
  bool operator==(const TFileId& o) const { return Device == o.Device && Inode == o.Inode; }
};
// False when nothing exists at path (links followed).
bool FileIdOf(const std::string& path, TFileId& id);
