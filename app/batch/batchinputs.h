// The input list of a run from the paths a command line names: files as
// they are, folders for the readable files in them (with recursion, the
// whole tree below them), and paths read from a list file.
#pragma once

#include <istream>
#include <string>
#include <vector>

struct TInputWalk {
  // Walk folders into their subfolders; without it only the files directly
  // in a folder count.
  bool Recursive = false;
  // Files and folders whose names start with "." are skipped unless set.
  bool Hidden = false;
  // Shell patterns for the files found in folders (files named directly are
  // always taken): a pattern without "/" is matched against the file name,
  // one with "/" against the path below the folder argument. With includes,
  // a file must match one of them; a file or folder that matches an exclude
  // is left out.
  std::vector<std::string> Include;
  std::vector<std::string> Exclude;
};

struct TInputFile {
  std::string Path;
  // The folder below the output folder where its output goes: the path of
  // its folder below the folder argument of a recursive walk ("" otherwise).
  std::string SubFolder;
};

struct TInputList {
  std::vector<TInputFile> Files;
  // "PATH: REASON" for paths that do not exist and folders that cannot be
  // read (the run fails for them).
  std::vector<std::string> Problems;
  // "PATH: REASON" for links that lead back into a folder already walked
  // (not followed again).
  std::vector<std::string> Notes;
};

// The input list of paths in command-line order; each folder's files in
// byte order of their names, folders walked depth first.
TInputList CollectInputs(const std::vector<std::string>& paths, const TInputWalk& walk);

// The paths of a list: one per line (a "\r" before the line end is kept, it
// may belong to the name), or NUL-separated with nul; empty entries skipped.
std::vector<std::string> ReadPathList(std::istream& in, bool nul);

// The indexes (into a list of count paths) of shard index (1..shards): the
// paths are sorted by their bytes and the k-th of them (from 0) belongs to
// shard k % shards + 1, so every machine given the same list picks the same
// share, whatever the order of the list.
std::vector<size_t> ShardIndexes(const std::vector<std::string>& paths, int index, int shards);
