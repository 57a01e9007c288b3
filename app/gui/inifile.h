// The settings file: sections and key=value lines without blanks around the
// equals sign, booleans as 1 and 0. A missing file or key, or a value that
// does not parse, reads as the default.
#pragma once

#include <map>
#include <string>
#include <vector>

class TIniFile {
 public:
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  void WriteInteger(const std::string& section, const std::string& key, int value);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  // Writes the file (sections and keys in their first-seen order); false when it cannot be written.
  bool UpdateFile() const;

 private:
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Values;
  };
  std::string fileName_;
  std::vector<TSection> sections_;
  const std::string* Find(const std::string& section, const std::string& key) const;
};
