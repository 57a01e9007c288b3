// Output names from a template: --name '{folder}_{name}' and the GUI's live
// example use the same two functions.
//
// Fields: {name} the input's base name, {ext} its extension without the dot,
// {w} {h} the output size, {n} the running number ({n:4} padded to 4 digits),
// {date} the capture date ({date:%Y-%m-%d}, strftime letters; the file's
// modification time when the file states none), {folder} the name of the
// folder holding the input. "{{" and "}}" stand for braces. A "/" makes
// subfolders below the output folder; the output type's extension is added.
#pragma once

#include <ctime>
#include <string>

struct TNameFields {
  std::string Input;     // the input's path
  long Number = 1;       // {n}
  int Width = -1;        // {w}, -1: not known yet
  int Height = -1;       // {h}
  bool HasDate = false;  // {date}: Date holds the capture (or file) time
  std::tm Date{};
};

// Why the template cannot name outputs ("" when it can): empty, unknown or
// unclosed fields, an absolute path, "." or ".." components, empty
// components.
std::string ValidateNameTemplate(const std::string& tpl);

// True when the template uses {w}, {h} or {date}: fields known only after
// the input is read.
bool NameNeedsReading(const std::string& tpl);

// The relative output path (without the output type's extension) of a valid
// template. Fields not known yet ({w} {h} without a size, {date} without a
// date) expand to "?". reason gets why the result cannot be used (an empty
// name, a component that is "." or ".."); the result is then "".
std::string ExpandName(const std::string& tpl, const TNameFields& fields, std::string& reason);

// "YYYY:MM:DD HH:MM:SS" (EXIF) into date; false when it is not one.
bool ParseExifDate(const std::string& text, std::tm& date);
