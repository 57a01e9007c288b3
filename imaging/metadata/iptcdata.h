// IPTC datasets as stored in files: a run of (0x1C, record, dataset, length,
// data) entries. JPEG wraps them in a Photoshop resource (APP13); TIFF keeps
// them bare in tag 33723.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TLXIPTCInfoList;

// Encodes every dataset of the list that has data, except dataset 0 of record
// 2 (the record version, which writers add themselves). Lengths below 0x8000
// take 2 bytes; longer ones the extended form 0x80 0x04 + 4 bytes.
std::vector<uint8_t> IptcEncodeDatasets(const TLXIPTCInfoList& list);

// Clears the list, then adds the datasets found from the first 0x1C byte on,
// stopping at the first byte that is not 0x1C or at a header or data that
// would run past the end. The list's Changed flag is cleared at the end.
void IptcDecodeDatasets(const uint8_t* data, size_t size, TLXIPTCInfoList& list);
