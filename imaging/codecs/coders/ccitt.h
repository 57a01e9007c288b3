// CCITT fax coding (module ccitt): ITU-T T.4 / T.6 run-length coding of
// bilevel rows for TIFF compressions 2 (modified Huffman), 3 (Group 3, 1D or
// 2D) and 4 (Group 4).
//
// Conventions:
// - A row of width pixels is (width + 7) / 8 bytes, most significant bit first.
// - Decoded rows use 1 = white, 0 = black (the lx1g convention); rows given to
//   the encoders use 0 = white, 1 = black.
// - fillOrder 1: the first code bit is the most significant bit of a byte;
//   fillOrder 2: the least significant bit (any other value counts as 1).
// - The decoders never read past dataLen bytes and always produce the whole
//   row (white where nothing could be decoded).
// - Encoder write failures set error (pass the progress record's Aborting
//   flag); the encoders keep going and the caller stops at its next check.
#pragma once

#include <cstdint>
#include <vector>

class TLXStream;

// ---- Decoding --------------------------------------------------------------

// Decodes one modified Huffman row (compression 2) starting at bit 0 of data.
// Returns the number of bytes consumed, rounded up to whole bytes (each row
// starts on a byte boundary).
int64_t CcittDecodeMHRow(uint8_t* row, const uint8_t* data, int64_t dataLen, int fillOrder, int width);

// Decodes one one-dimensional row (compression 3 without T4Options bit 0)
// starting at bitPos; returns the bit position after the row (rows follow each
// other without byte alignment). A leading EOL is skipped.
int64_t CcittDecode1DRow(uint8_t* row, const uint8_t* data, int64_t dataLen, int fillOrder, int64_t bitPos,
                         int width);

// Decodes one two-dimensional row starting at bitPos against refLine and
// returns the new bit position. eolFlag: 1 for Group 3 2D data (rows start with
// EOL + tag bit; tag 1 = a one-dimensional row); for Group 4, T4Options bit 2
// (normally 0). refLine holds the previous decoded row (1 = white); when its
// size is not (width + 7) / 8 it is taken as all white. On return refLine
// holds a copy of the decoded row. Start each strip with refLine empty.
int64_t CcittDecode2DRow(uint8_t* row, const uint8_t* data, int64_t dataLen, int eolFlag, int fillOrder,
                         int64_t bitPos, std::vector<uint8_t>& refLine, int width);

// ---- Encoding --------------------------------------------------------------
// The per-strip state (pendingBits, pendingByte, refLine) belongs to the
// caller: start each strip with pendingBits = 0, pendingByte = 0 and refLine
// empty, and end it with the closing call (row null).

// Codes one row one-dimensionally (compression 2), pads it with zero bits to a
// byte boundary and writes it.
void CcittEncodeMHRow(const uint8_t* row, int width, TLXStream& stream, int fillOrder, bool& error);

// Codes one row one-dimensionally without EOL (compression 3, 1D), continuing
// the bit stream of the previous row: whole bytes are written, a partial last
// byte stays pending. The closing call (row null) writes the pending byte.
void CcittEncodeG3Row(const uint8_t* row, int width, TLXStream& stream, int fillOrder, bool& error,
                      int& pendingBits, uint8_t& pendingByte);

// Codes one row for Group 3 two-dimensional data: the first row of a strip
// (refLine empty) as EOL, tag bit 1, one-dimensional row; every later row as
// EOL, tag bit 0, two-dimensional row against the previous row (kept in
// refLine, 1 = black). The closing call (row null) writes one EOL, clears
// refLine and writes the pending byte.
void CcittEncodeG3_2DRow(const uint8_t* row, int width, TLXStream& stream, int fillOrder, bool& error,
                         std::vector<uint8_t>& refLine, int& pendingBits, uint8_t& pendingByte);

// Codes one row for Group 4: every row two-dimensionally against the previous
// row (refLine, 1 = black; empty = all white at the start of a strip). The
// closing call (row null) writes EOFB (two EOL codes), pads to a byte boundary
// with zero bits and clears refLine.
void CcittEncodeG4Row(const uint8_t* row, int width, TLXStream& stream, int fillOrder, bool& error,
                      std::vector<uint8_t>& refLine, int& pendingBits, uint8_t& pendingByte);
