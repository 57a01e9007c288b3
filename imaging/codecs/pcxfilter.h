// PCX and DCX codec (module pcxfilter). For now: the DCX content test that
// file type recognition uses; the readers and writers join this module later.
#pragma once

#include <cstdint>

class TLXStream;

// DCX container magic (987,654,321) and its largest page table.
constexpr uint32_t DcxMagic = 0x3ADE68B1;
constexpr int DcxMaxPages = 1024;

// The first 4 bytes are the DCX magic and every offset of the page table
// (up to 1,024 entries, ended by a zero entry or by the end of the data) is
// below the stream size. The position is restored.
bool IsDcxStream(TLXStream& stream);
