// The LZ encoder's test hooks: single symbols and table changes forced from a
// test, through the encoder's own emitters.
#include "pack/lz_encoder.h"
#include "pack/lz_symbols.h"

namespace {

int SymbolForKind(const LzEncoder& enc, const int* rep, int prevLen, int prevDist, int length,
                  int dist, LzMatchKind kind) {
  (void)enc;
  switch (kind) {
    case LZK_LONG: {
      const int bonus = DistBonus(dist);
      if (length < 3 + bonus || length > LongMax(dist)) return -1;
      return LZ_SYM_LONG + LENGTH_SLOT.Of[length - 3 - bonus];
    }
    case LZK_SHORT:
      return length == 2 && dist <= MF_SHORT_MAX_DIST ? LZ_SYM_SHORT + ShortSlot(dist) : -1;
    case LZK_REP0:
    case LZK_REP1:
    case LZK_REP2:
    case LZK_REP3: {
      const int i = kind - LZK_REP0;
      return rep[i] == dist && length >= 2 && length <= 257 ? LZ_SYM_REP + i : -1;
    }
    case LZK_REPEAT_LAST:
      return prevLen > 0 && dist == prevDist && length == prevLen ? LZ_SYM_REPEAT_LAST : -1;
    case LZK_AUTO:
      break;
  }
  return -1;
}

}  // namespace

void LzEncoderTestHooks::Literal(LzEncoder& enc, uint8_t byte) {
  enc.Parse(true);
  enc.Finder.Append(&byte, 1);
  enc.Finder.Pos = enc.Finder.End;
  enc.InputCount++;
  enc.EmitLiteral(byte);
}

bool LzEncoderTestHooks::Match(LzEncoder& enc, int length, int dist, LzMatchKind kind) {
  enc.Parse(true);
  if (dist < 1 || dist > MF_MAX_DIST || dist > History(enc) || length < 2 || length > MF_MAX_MATCH)
    return false;
  int sym = -1;
  if (kind == LZK_AUTO) {
    if (enc.MatchPrice(length, dist, &sym) < 0) return false;
  } else {
    sym = SymbolForKind(enc, enc.Rep, enc.PrevLen, enc.PrevDist, length, dist, kind);
    if (sym < 0) return false;
  }
  enc.Finder.AppendCopy(dist, length);
  enc.Finder.Pos = enc.Finder.End;
  enc.InputCount += length;
  enc.EmitMatch(length, dist, sym);
  return true;
}

void LzEncoderTestHooks::NewTables(LzEncoder& enc) {
  enc.Parse(true);
  enc.WriteTokens(enc.Tokens.size(), false);
  enc.ForceNewTables = true;
}
