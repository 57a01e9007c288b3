// The formats the library knows — the built-in list, then formats added at
// run time — and the lookups derived from them.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "imaging/io/ioformat.h"

// Every descriptor: the built-in ones in registry order, then the added ones.
std::span<const TLXFormatDescriptor* const> LXFormats();

// The built-in list, defined above the codecs (imaging/formats).
std::span<const TLXFormatDescriptor* const> LXBuiltinFormats();

// Adds a format whose code no descriptor uses yet (false, nothing added,
// otherwise); a registered one also gets its registry entry. The descriptor
// must outlive its use. Not locked: add formats only while no I/O runs on
// other threads.
bool LXAddFormat(const TLXFormatDescriptor& format);
// Removes an added format and its registry entry (built-in ones stay).
void LXRemoveFormat(int code);

// The descriptor of a type code, nullptr when none.
const TLXFormatDescriptor* LXFindFormat(int code);

// The descriptor whose save extensions name this extension (".jpg",
// case-insensitive), nullptr when none.
const TLXFormatDescriptor* LXFindSaveFormat(const std::string& extension);

// The descriptor of a file-only format whose extensions name this one
// (".avi", case-insensitive), nullptr when none.
const TLXFormatDescriptor* LXFindFileReader(const std::string& extension);

// The name of a format for messages ("TIFF Bitmap"), or "type N".
std::string LXFormatName(int code);

// The extensions (lower case, no dot) SaveImageFile can write, in list order.
std::string LXWritableExtensions(const char* separator);

// The content tests in the order detection runs them, with their format's code.
struct TLXOrderedTest {
  int Code = 0;
  TLXContentTest Test;
};
std::vector<TLXOrderedTest> LXDetectionOrder();

// Every writing option of the writable formats, one per name, in list order.
std::vector<const TLXFormatOption*> LXWritingOptions();
// Sets one option's value in the parameter record.
void LXApplyOption(const TLXFormatOption& option, int value, TIOParamsVals& params);
// Applies the format's writing options that values (by name) holds.
void LXApplyFormatOptions(const TLXFormatDescriptor& format, const std::map<std::string, int>& values,
                          TIOParamsVals& params);
