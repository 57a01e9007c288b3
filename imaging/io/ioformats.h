// The list of every format the library knows, in registry order, and the
// lookups derived from it.
#pragma once

#include <span>
#include <string>

#include "imaging/io/ioformat.h"

// Every descriptor, in registry order.
std::span<const TLXFormatDescriptor* const> LXFormats();

// The descriptor of a type code, nullptr when none.
const TLXFormatDescriptor* LXFindFormat(int code);

// The descriptor whose save extensions name this extension (".jpg",
// case-insensitive), nullptr when none.
const TLXFormatDescriptor* LXFindSaveFormat(const std::string& extension);

// The registry's name of a format for messages ("TIFF Bitmap"), or "type N".
std::string LXFormatName(int code);

// The extensions (lower case, no dot) SaveImageFile can write, in list order.
std::string LXWritableExtensions(const char* separator);
