// Building packed streams by hand in tests.
//
// BitWriter appends bit fields most significant bit first, the order every
// decoder of the module reads. CanonicalCode assigns the canonical prefix code
// of a set of code lengths (by length, then by symbol value), and
// HuffmanLengths derives length-limited lengths from symbol counts.
// LzStreamWriter writes version 29 LZ blocks: code tables (fresh or as deltas,
// with or without the run codes 16-19) and each kind of main-table symbol,
// choosing slots and extra bits the way the decoder takes them apart. It
// mirrors the decoder's low-distance repeat state so that explicit distances
// stay correct after a repeat symbol 16.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "decode/lz_format.h"

class BitWriter {
 public:
  // The low `bits` bits of value (0 <= bits <= 32), most significant first.
  void Put(uint32_t value, int bits);
  // Zero bits up to the next byte boundary.
  void AlignToByte();
  size_t BitCount() const { return BitTotal; }
  // The bytes written; a partial last byte is padded with zero bits.
  const std::vector<uint8_t>& Bytes() const { return Data; }

 private:
  std::vector<uint8_t> Data;
  size_t BitTotal = 0;
};

// Canonical codes of a length set, the assignment HuffmanTable decodes.
struct CanonicalCode {
  void Assign(const uint8_t* lengths, int count);
  void Put(BitWriter& out, int symbol) const;

  std::vector<uint32_t> Code;
  std::vector<uint8_t> Length;
};

// Code lengths for the counts (a count of 0 gives length 0), none longer than
// maxLength; a single used symbol gets length 1.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& counts, int maxLength);

class LzStreamWriter {
 public:
  LzStreamWriter();

  // A table header at the next byte boundary. With `delta` the header's bit
  // 14 is set and each length is sent as its difference (mod 16) to the last
  // set sent. With `runs` the codes 16-19 shorten repeated and zero lengths.
  void Tables(const std::vector<uint8_t>& lengths, bool delta = false, bool runs = false);
  // Every symbol present: main 9 bits, distance 6, low distance 5, repeat length 5.
  static std::vector<uint8_t> FlatLengths();

  // Raw access for malformed tables: the header bits, the 20 code-length
  // lengths (4-bit form, no zero runs) and then (code, extra value) pairs.
  void RawTables(bool delta, const uint8_t bitLengths[20],
                 const std::vector<std::pair<int, int>>& codes);
  // Takes `lengths` as the set in force (after RawTables, for example).
  void UseLengths(const std::vector<uint8_t>& lengths);

  void Symbol(int symbol);  // any main-table symbol, alone
  void Literal(int byte) { Symbol(byte); }
  // Symbols 271-298 with an explicit distance (low bits sent explicitly, or
  // taken from the repeat state when it is active).
  void Match(int length, int dist);
  // The same with symbol 16 of the low-distance table (the low 4 bits of dist
  // must equal the last low value); starts 15 repeats.
  void MatchLowRepeat(int length, int dist);
  void Rep(int index, int length);  // 259-262
  void Short(int dist);             // 263-270, dist 1..256: a 2-byte match
  void Filter(const std::vector<uint8_t>& record) {
    Symbol(257);
    for (uint8_t b : record) Bits.Put(b, 8);
  }
  // Symbol 256: new tables follow at once (the caller writes them next).
  void NewTablesNext() {
    Symbol(256);
    Bits.Put(1, 1);
  }
  // Symbol 256 ending the entry; `tablesNext` sets bit 14 (the next entry of
  // a solid stream reads tables first).
  void EndEntry(bool tablesNext);
  // The entry's bytes (padded), and a fresh start for the next entry of a
  // solid stream (code state carries over).
  std::vector<uint8_t> TakeEntry();

  // The distance part of symbols 271-298 (slot, extra bits, low bits).
  void PutDistance(int dist, bool useRepeatSymbol);

  BitWriter Bits;
  std::vector<uint8_t> Current;  // the lengths in force
  CanonicalCode Main, Dist, Low, RepLen;
  int LowRepeat = 0;
  int LastLow = 0;
};

// Length slot helpers shared with tests: the slot whose base holds value and
// the extra bits.
void LengthSlot(int value, int* slot, int* extra, int* bits);
void DistanceSlot(int value, int* slot, int* extra, int* bits);
