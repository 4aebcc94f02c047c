// Code lengths and canonical codes for the encoder's Huffman tables.
//
// The decoder rebuilds every code from its lengths alone: codes are assigned
// in order of length and, within one length, in order of symbol value, the
// first code of length L being (first code of length L-1 + count of length
// L-1) shifted left by one. BuildCanonicalCodes gives exactly that
// assignment, so a length set is all a table has to transmit.
//
// BuildLimitedLengths makes a Huffman code from symbol counts and keeps every
// length within a limit (15 for the format). When the unrestricted code is
// too deep, the leaves below the limit are lifted to it and leaves just
// above the limit pushed down to make room (the classic overflow repair,
// close to optimal); should that not come out as a complete code, the counts
// are halved instead (a used symbol keeps a count of at least one) until the
// tree is shallow enough. The lengths always satisfy
// Kraft's inequality with equality when two or more symbols are used; a single
// used symbol gets length 1, no used symbol gives all zeros.
#pragma once

#include <stdint.h>

enum {
  HUFF_BUILD_MAX_SYMBOLS = 512,
};

// lengths[i] for counts[i], 0 for a count of 0; count <= HUFF_BUILD_MAX_SYMBOLS,
// 1 <= maxLength <= 15 and 2^maxLength >= the number of used symbols.
void BuildLimitedLengths(const uint32_t* counts, int count, int maxLength, uint8_t* lengths);

// codes[i] = the canonical code of symbol i (its low lengths[i] bits), 0 for
// an absent symbol.
void BuildCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes);
