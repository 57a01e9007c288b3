// IPTC datasets as stored in files: a run of (0x1C, record, dataset, length,
// data) entries. JPEG wraps them in a Photoshop resource (the APP13 payload
// below); TIFF keeps them bare in tag 33723.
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

// Parses an APP13 payload (a Photoshop resource block) into list: the
// datasets from its first 0x1C byte on, as IptcDecodeDatasets. Stops quietly
// at data it cannot take; data null reads as empty.
void IptcParseApp13Payload(const uint8_t* data, size_t size, TLXIPTCInfoList& list);

// The APP13 payload of the list: "Photoshop 3.0", 0, one "8BIM" resource
// 0x0404 with an empty name, its 4-byte big-endian length, the encoded
// datasets and a pad byte to an even size. Empty when there is no dataset to
// write (the marker is then dropped).
std::vector<uint8_t> IptcBuildApp13Payload(const TLXIPTCInfoList& list);
