// File type recognition by content (and, for files, by extension too).
#pragma once

#include <string>

class TLXStream;

// The file type code of the data at the stream's position, 0 when unknown.
// Reads from the position and puts it back; never raises.
int DetectStreamType(TLXStream& stream);

// The content type of a file, checked against its extension when asked:
// 0 for a missing or unreadable file, an unknown type or (with checking) a
// content type that the extension does not name. TIFF-structured content
// under a camera RAW extension counts as camera RAW. Never raises.
int DetectFileType(const std::string& fileName, bool checkExtension);
