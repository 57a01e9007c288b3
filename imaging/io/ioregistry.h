// The process-wide format registry: which file types exist, under which
// extensions, and in which directions they can be read and written.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/io/ioformat.h"

class TLXStream;
class TLXBitmap;
class TIOParamsVals;
struct TProgressRec;


// Entry procedures. Built-in entries carry placeholders that do nothing (or
// answer false): they only mark that the direction is supported.
using TIOReadProc = void (*)(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                             TProgressRec& progress);
using TIOWriteProc = void (*)(TLXStream& stream, TLXBitmap& bitmap, TIOParamsVals& params,
                              TProgressRec& progress);
using TIOTestProc = bool (*)(TLXStream& stream, int fileType);


// Longest full name and extension list an entry keeps.
constexpr size_t IOFormatTextMax = 80;

struct TIOFormatEntry {
  int32_t FileType = lxftUnknown;
  std::string FullName;    // at most 80 characters
  std::string Extensions;  // "TIF;TIFF", without dots, at most 80 characters
  bool Internal = false;   // true: the component's own routines do the work
  uint16_t DialogPages = 0;
  TIOReadProc ReadProc = nullptr;
  TIOWriteProc WriteProc = nullptr;
  TIOTestProc TestProc = nullptr;
};

// The placeholders of the built-in entries.
void IOPlaceholderRead(TLXStream&, TLXBitmap&, TIOParamsVals&, bool, TProgressRec&);
void IOPlaceholderWrite(TLXStream&, TLXBitmap&, TIOParamsVals&, TProgressRec&);
bool IOPlaceholderTest(TLXStream&, int);

// First entry, in registry order, with this code; nullptr when none. The
// pointer stays valid until that entry is unregistered.
TIOFormatEntry* FindFormatByType(int fileType);
// Case-insensitive; one leading "." is dropped; "" matches nothing.
TIOFormatEntry* FindFormatByExtension(const std::string& extension);
// The index-th extension (from 0) of the entry with this code, or "".
std::string FormatExtension(int fileType, int index);
int FormatExtensionCount(int fileType);
// The file name's extension has an entry with a reader (placeholder or real).
bool IsReadableFile(const std::string& fileName);

// Appends a copy (texts cut to 80 characters). Not locked: register formats
// only while no I/O runs on other threads.
void RegisterFileFormat(const TIOFormatEntry& entry);
// Removes the first entry with this code.
void UnregisterFileFormat(int fileType);

// Registry walk, in order.
int FormatRegistryCount();
TIOFormatEntry* FormatRegistryEntry(int index);

// Re-derives the built-in entries' directions from the formats' hooks (GIF
// reads only while the LZW decompression hook is installed, writes only while
// the compression hook is). Called where the readable and writable formats are
// listed for a user.
void SyncFormatsWithHooks();

// The registry entry of a built-in or added format.
TIOFormatEntry LXBuiltinEntry(const TLXFormatDescriptor& format);

// Full name + " (" + first extension in upper case + ")", or "" without an entry.
std::string FormatDescription(int fileType);

// The extension of a file name including its dot ("" when none), taken after
// the last path separator; as written (not lower-cased).
std::string LXExtractFileExt(const std::string& fileName);
std::string LXLowerCase(std::string s);
