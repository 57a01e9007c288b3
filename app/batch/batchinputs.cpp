/*
 * Turns command-line paths into the run's input list: named files go in as they are, and each
 * named folder goes to one walker that lists, filters and recurses depth first. The walker keeps
 * one set of visited folder ids across all arguments, so a folder reached again, by a link or by
 * being named twice, adds a note instead of its files a second time. ReadPathList reads list
 * files, and ShardIndexes splits a list across machines.
 */
#include "app/batch/batchinputs.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <set>
#include <utility>

#include "imaging/io/ioregistry.h"

namespace {

using TFolderId = std::pair<dev_t, ino_t>;

// Matches a pattern against the name, or the path below the folder argument
// when the pattern holds a "/".
bool Matches(const std::vector<std::string>& patterns, const std::string& name, const std::string& relative) {
  for (const std::string& p : patterns) {
    const bool byPath = p.find('/') != std::string::npos;
    if (fnmatch(p.c_str(), (byPath ? relative : name).c_str(), byPath ? FNM_PATHNAME : 0) == 0) return true;
  }
  return false;
}

class TWalker {
 public:
  TWalker(const TInputWalk& walk, TInputList& list) : walk_(walk), list_(list) {}

  // Walks folder (the argument itself: relative ""), its id already known.
  void Folder(const std::string& folder, const std::string& relative, TFolderId id) {
    // The id is device plus inode, so the same folder reached under another path is caught.
    if (!walked_.insert(id).second) {
      list_.Notes.push_back(folder + ": a link back into a folder already walked, not followed again");
      return;
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
      list_.Problems.push_back(folder + ": the folder cannot be read (" + std::strerror(errno) + ")");
      return;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on error, so errno is cleared first; a nonzero
    // value afterwards means the listing stopped early, and the names read so far are still used.
    errno = 0;
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    const int readError = errno;
    closedir(dir);
    if (readError != 0)
      list_.Problems.push_back(folder + ": the folder cannot be read to its end (" + std::strerror(readError) + ")");
    std::sort(names.begin(), names.end());
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::vector<std::pair<std::string, std::string>> subfolders;  // path, relative
    for (const std::string& name : names) {
      // Hidden entries are skipped before stat, so hidden folders are never walked.
      if (!walk_.Hidden && name[0] == '.') continue;
      const std::string path = prefix + name;
      const std::string rel = relative.empty() ? name : relative + "/" + name;
      struct stat st {};
      if (stat(path.c_str(), &st) != 0) {
        // A dangling link or a file gone meanwhile: only a link is worth a word.
        struct stat lst {};
        if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
          list_.Notes.push_back(path + ": a link to nothing (" + std::strerror(errno) + "), skipped");
        continue;
      }
      // Excludes apply to folders too, so an excluded folder's whole tree is left out.
      if (!walk_.Exclude.empty() && Matches(walk_.Exclude, name, rel)) continue;
      if (S_ISDIR(st.st_mode)) {
        if (walk_.Recursive) subfolders.emplace_back(path, rel);
        continue;
      }
      if (!S_ISREG(st.st_mode) || !IsReadableFile(name)) continue;
      if (!walk_.Include.empty() && !Matches(walk_.Include, name, rel)) continue;
      // Under the folder argument "photos", "photos/2020/a.jpg" has relative "2020" and so gets
      // SubFolder "2020".
      list_.Files.push_back({path, walk_.Recursive ? relative : ""});
    }
    // Files of a folder first, then its subfolders: a folder's outputs stay together.
    for (const auto& [path, rel] : subfolders) {
      struct stat st {};
      // The folder is stat-ed again for its id; one gone since the listing is skipped without a
      // word.
      if (stat(path.c_str(), &st) == 0) Folder(path, rel, {st.st_dev, st.st_ino});
    }
  }

 private:
  const TInputWalk& walk_;
  TInputList& list_;
  std::set<TFolderId> walked_;
};

}  // namespace

TInputList CollectInputs(const std::vector<std::string>& paths, const TInputWalk& walk) {
  TInputList list;
  TWalker walker(walk, list);
  for (const std::string& path : paths) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
      list.Problems.push_back(path + ": no such file");
      continue;
    }
    if (S_ISDIR(st.st_mode))
      walker.Folder(path, "", {st.st_dev, st.st_ino});
    else
      list.Files.push_back({path, ""});
  }
  return list;
}

std::vector<std::string> ReadPathList(std::istream& in, bool nul) {
  std::vector<std::string> paths;
  std::string path;
  // Only the delimiter is dropped, so a "\r" before "\n" stays in the path.
  while (std::getline(in, path, nul ? '\0' : '\n'))
    if (!path.empty()) paths.push_back(path);
  return paths;
}

std::vector<size_t> ShardIndexes(const std::vector<std::string>& paths, int index, int shards) {
  std::vector<size_t> order(paths.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Ranks come from sorted paths, so the list's order does not matter: with 3 shards, ranks 0, 3
  // and 6 go to shard 1.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return paths[a] < paths[b]; });
  std::vector<size_t> mine;
  for (size_t k = 0; k < order.size(); ++k)
    if (shards > 0 && static_cast<int>(k % static_cast<size_t>(shards)) + 1 == index) mine.push_back(order[k]);
  // The chosen indexes are returned in list order.
  std::sort(mine.begin(), mine.end());
  return mine;
}
