// Filter choice, forward transforms and filter records; see filter_encoder.h.
#include "pack/filter_encoder.h"

#include <math.h>
#include <string.h>

#include "decode/audio_predictor.h"
#include "decode/filter_machine.h"
#include "pack/filter_assembler.h"
#include "pack/filter_programs.h"
#include "platform/byte_order.h"

namespace {

const uint32_t X86_SPAN = 0x1000000;

// Relative call targets to absolute ones where the target lies within the
// 16 MiB the module maps back, and the module's other cases inverted: its
// map from stored value to relative offset is a bijection of the 32-bit
// values for positions below 2 GiB.
void X86Forward(const uint8_t* in, uint32_t n, uint32_t pos, bool jumps, uint8_t* out) {
  memcpy(out, in, n);
  if (n < 5 || n > 0x3BFFF) return;
  for (uint32_t i = 0; i <= n - 5;) {
    if (in[i] != 0xE8 && !(jumps && in[i] == 0xE9)) {
      i++;
      continue;
    }
    const int64_t rel = int32_t(LoadLE32(in + i + 1));
    const int64_t o = int64_t(pos) + i + 1;
    int64_t a;
    if (rel >= -o && rel < int64_t(X86_SPAN) - o)
      a = rel + o;
    else if (rel >= int64_t(X86_SPAN) - o && rel < int64_t(X86_SPAN))
      a = rel - X86_SPAN;
    else
      a = rel;
    StoreLE32(out + i + 1, uint32_t(a));
    i += 5;
  }
}

void DeltaForward(const uint8_t* in, uint32_t n, uint32_t channels, uint8_t* out) {
  uint32_t dst = 0;
  for (uint32_t k = 0; k < channels && k < n; k++) {
    uint8_t prev = 0;
    for (uint64_t i = k; i < n; i += channels) {
      out[dst++] = uint8_t(prev - in[i]);
      prev = in[i];
    }
  }
  // With no channels the module writes nothing; what is coded does not matter.
  while (dst < n) out[dst] = in[dst], dst++;
}

inline int Abs(int v) {
  return v < 0 ? -v : v;
}

void RgbForward(const uint8_t* in, uint32_t n, uint32_t width, uint32_t first, uint8_t* out) {
  if (n == 0) return;
  // Before prediction the module's output holds the colour differences.
  DynArray<uint8_t> p{int(n)};
  memcpy(p.Items, in, n);
  for (int64_t i = first; i < int64_t(n) - 2; i += 3) {
    p[int(i)] = uint8_t(in[i] - in[i + 1]);
    p[int(i + 2)] = uint8_t(in[i + 2] - in[i + 1]);
  }
  const int64_t w = int64_t(width) - 3;
  uint32_t dst = 0;
  for (uint32_t k = 0; k < 3; k++) {
    int prev = 0;
    for (uint32_t i = k; i < n; i += 3) {
      int predicted = prev;
      const int64_t up = int64_t(i) - w;
      if (up >= 3) {
        const int u = p[int(up)], ul = p[int(up - 3)];
        const int q = prev + u - ul;
        const int pa = Abs(q - prev), pb = Abs(q - u), pc = Abs(q - ul);
        predicted = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? u : ul);
      }
      out[dst++] = uint8_t(predicted - p[int(i)]);
      prev = p[int(i)];
    }
  }
}

// The module's predictor run on the original bytes: each coded byte is the
// one that makes the module's difference come out as the original.
void AudioForward(const uint8_t* in, uint32_t n, uint32_t channels, uint8_t* out) {
  uint32_t dst = 0;
  for (uint32_t k = 0; k < channels && k < n; k++) {
    AudioPredictor predictor;
    for (uint64_t i = k; i < n; i += channels) {
      const uint32_t q = predictor.Predict();
      const uint32_t b = (q - in[i]) & 0xFF;
      out[dst++] = uint8_t(b);
      predictor.Update(b, q - b);
    }
  }
  while (dst < n) out[dst] = in[dst], dst++;
}

bool IsX86Executable(const uint8_t* d, int64_t size) {
  // ELF: e_machine at 18, in the byte order of EI_DATA (1 little-endian).
  if (size >= 20 && d[0] == 0x7F && d[1] == 'E' && d[2] == 'L' && d[3] == 'F' && d[5] == 1) {
    const uint16_t machine = LoadLE16(d + 18);
    return machine == 3 || machine == 62;  // i386, x86-64
  }
  // PE: "MZ", the PE header offset at 0x3C, "PE\0\0" and the machine field.
  if (size >= 0x40 && d[0] == 'M' && d[1] == 'Z') {
    const uint32_t pe = LoadLE32(d + 0x3C);
    if (pe <= uint64_t(size) - 6 && memcmp(d + pe, "PE\0\0", 4) == 0) {
      const uint16_t machine = LoadLE16(d + pe + 4);
      return machine == 0x14C || machine == 0x8664;
    }
  }
  return false;
}

double Entropy(const uint32_t counts[256], uint32_t total) {
  double h = 0;
  for (int i = 0; i < 256; i++)
    if (counts[i]) {
      const double p = double(counts[i]) / total;
      h -= p * log2(p);
    }
  return h;
}

// Record size whose byte differences are clearly cheaper than the bytes
// themselves, or 0. A record size that is a multiple of a smaller good one
// wins only when it is clearly better still.
uint32_t DetectRecords(const uint8_t* d, int64_t size) {
  const uint32_t SAMPLE = 1 << 18;
  const uint32_t n = size < SAMPLE ? uint32_t(size) : SAMPLE;
  if (n < 4096) return 0;
  uint32_t counts[256] = {};
  for (uint32_t i = 0; i < n; i++) counts[d[i]]++;
  const double raw = Entropy(counts, n);
  double best = raw * 0.75;  // at least a quarter fewer bits per byte
  uint32_t bestSize = 0;
  for (uint32_t c = 2; c <= 32; c++) {
    // Four counts per value, summed after: runs of one difference (zeros,
    // mostly) would otherwise wait on the same counter at every byte.
    uint32_t part[4][256] = {};
    uint32_t i = c;
    for (; i + 4 <= n; i += 4) {
      part[0][uint8_t(d[i] - d[i - c])]++;
      part[1][uint8_t(d[i + 1] - d[i + 1 - c])]++;
      part[2][uint8_t(d[i + 2] - d[i + 2 - c])]++;
      part[3][uint8_t(d[i + 3] - d[i + 3 - c])]++;
    }
    for (; i < n; i++) part[0][uint8_t(d[i] - d[i - c])]++;
    uint32_t diff[256];
    for (int v = 0; v < 256; v++) diff[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
    const double h = Entropy(diff, n - c);
    if (h < best * (bestSize && c % bestSize == 0 ? 0.9 : 1.0)) {
      best = h;
      bestSize = c;
    }
  }
  return bestSize;
}

}  // namespace

bool PlanFilter(pack::FilterChoice choice, int arg, const uint8_t* data, int64_t size,
                FilterPlan& plan) {
  plan = FilterPlan();
  switch (choice) {
    case pack::FILTER_NONE:
      return true;
    case pack::FILTER_X86:
      plan.Kind = STD_X86_CALL;
      return true;
    case pack::FILTER_X86_JUMP:
      plan.Kind = STD_X86_CALL_JUMP;
      return true;
    case pack::FILTER_DELTA:
    case pack::FILTER_AUDIO:
      if (arg < 1 || arg > 256) return false;
      plan.Kind = choice == pack::FILTER_DELTA ? STD_DELTA : STD_AUDIO;
      plan.Param = uint32_t(arg);
      return true;
    case pack::FILTER_RGB:
      if (arg < 6 || arg % 3 != 0 || uint32_t(arg) > FilterBlockLimit({STD_RGB, 0, 0}))
        return false;
      plan.Kind = STD_RGB;
      plan.Param = uint32_t(arg);
      return true;
    case pack::FILTER_AUTO:
    default:
      // A record with its byte-code costs about 60 bytes: not for small files.
      if (size < 4096) return true;
      if (IsX86Executable(data, size)) {
        plan.Kind = STD_X86_CALL;
      } else if (const uint32_t c = DetectRecords(data, size)) {
        plan.Kind = STD_DELTA;
        plan.Param = c;
      }
      return true;
  }
}

uint32_t FilterBlockLimit(const FilterPlan& plan) {
  switch (plan.Kind) {
    case STD_X86_CALL:
    case STD_X86_CALL_JUMP:
    case STD_IA64:
      return 0x3B000;
    case STD_NONE:
      return 0;
    default:
      return 0x1D000;
  }
}

void ApplyFilterForward(const FilterPlan& plan, const uint8_t* in, uint32_t n, uint32_t pos,
                        uint8_t* out) {
  if (n == 0) return;
  switch (plan.Kind) {
    case STD_X86_CALL:
    case STD_X86_CALL_JUMP:
      X86Forward(in, n, pos, plan.Kind == STD_X86_CALL_JUMP, out);
      break;
    case STD_DELTA:
      DeltaForward(in, n, plan.Param, out);
      break;
    case STD_RGB:
      RgbForward(in, n, plan.Param, plan.Param2, out);
      break;
    case STD_AUDIO:
      AudioForward(in, n, plan.Param, out);
      break;
    default:
      memcpy(out, in, n);
      break;
  }
}

void BuildFilterRecord(const FilterRecordFields& f, DynArray<uint8_t>& record) {
  FilterBitWriter body;
  if (f.Flags & FRF_NUMBER) body.Number(f.NumberValue);
  body.Number(f.StartOffset);
  if (f.Flags & FRF_LENGTH) body.Number(f.Length);
  if (f.Flags & FRF_REGISTERS) {
    body.Bits(f.RegisterMask & 0x7F, 7);
    for (int r = 0; r < 7; r++)
      if (f.RegisterMask & (1u << r)) body.Number(f.Registers[r]);
  }
  if (f.CodeSize > 0) {
    body.Number(uint32_t(f.CodeSize));
    for (int i = 0; i < f.CodeSize; i++) body.Bits(f.Code[i], 8);
  }
  if (f.Flags & FRF_USER_DATA) {
    body.Number(uint32_t(f.UserDataSize));
    if (!f.UserDataSizeOnly)
      for (int i = 0; i < f.UserDataSize; i++) body.Bits(f.UserData[i], 8);
  }
  body.Align();
  const int n = body.Bytes.Count > 0 ? body.Bytes.Count : 1;  // an empty body is one zero byte
  if (body.Bytes.Count == 0) body.Bytes.Push(0);
  record.Clear();
  const int flags = f.Flags & 0xF8;
  if (n <= 6) {
    record.Push(uint8_t(flags | (n - 1)));
  } else if (n <= 262) {
    record.Push(uint8_t(flags | 6));
    record.Push(uint8_t(n - 7));
  } else {
    record.Push(uint8_t(flags | 7));
    record.Push(uint8_t(n >> 8));
    record.Push(uint8_t(n));
  }
  for (int i = 0; i < n; i++) record.Push(body.Bytes[i]);
}

void FilterRecordWriter::Reset() {
  ProgramKinds.Clear();
  PrevLengths.Clear();
  Recent = 0;
}

void FilterRecordWriter::Record(const FilterPlan& plan, uint32_t length,
                                DynArray<uint8_t>& record) {
  int k = -1;
  for (int i = 0; i < ProgramKinds.Count; i++)
    if (ProgramKinds[i] == plan.Kind) k = i;
  FilterRecordFields f;
  DynArray<uint8_t> code;
  const bool isNew = k < 0;
  if (isNew) {
    k = ProgramKinds.Count;
    ProgramKinds.Push(plan.Kind);
    PrevLengths.Push(0);
    StandardFilterCode(plan.Kind, code);
    f.Code = code.Items;
    f.CodeSize = code.Count;
  }
  if (k != Recent || isNew) {
    f.Flags |= FRF_NUMBER;
    f.NumberValue = uint32_t(k) + 1;
  }
  if (isNew || PrevLengths[k] != length) {
    f.Flags |= FRF_LENGTH;
    f.Length = length;
  }
  if (plan.Kind == STD_DELTA || plan.Kind == STD_AUDIO || plan.Kind == STD_RGB) {
    f.Flags |= FRF_REGISTERS;
    f.RegisterMask = plan.Kind == STD_RGB ? 3 : 1;
    f.Registers[0] = plan.Param;
    f.Registers[1] = plan.Param2;
  }
  BuildFilterRecord(f, record);
  Recent = k;
  PrevLengths[k] = length;
}

void FilterFeeder::Begin(const FilterPlan& plan, FilterRecordWriter* records) {
  Plan = plan;
  Records = records;
  Limit = FilterBlockLimit(plan);
  Pending.Resize(0);
  Position = 0;
}

void FilterFeeder::Add(const uint8_t* data, size_t n) {
  if (Plan.Kind == 0) {
    if (n > 0) EmitData(Context, data, n);
    return;
  }
  while (n > 0) {
    size_t take = Limit - uint32_t(Pending.Count);
    if (take > n) take = n;
    const int at = Pending.Count;
    Pending.Grow(int(take));
    memcpy(Pending.Items + at, data, take);
    data += take;
    n -= take;
    if (uint32_t(Pending.Count) == Limit) Flush();
  }
}

void FilterFeeder::End() {
  if (Plan.Kind != 0 && Pending.Count > 0) Flush();
}

void FilterFeeder::Flush() {
  const uint32_t n = uint32_t(Pending.Count);
  const bool x86 = Plan.Kind == STD_X86_CALL || Plan.Kind == STD_X86_CALL_JUMP;
  if (Position + n > 0x7FFFFFFF || (x86 && Position >= X86_SPAN)) {
    // Past 2 GiB the module's 32-bit position no longer maps calls back.
    // From 16 MiB on the x86 filter only maps calls into the first 16 MiB
    // (absolute targets are below X86_SPAN) and shifts all others by a
    // constant: a block there gains nothing and costs a record, and the
    // module a pass (100 MB of binaries 0.09% smaller without them).
    EmitData(Context, Pending.Items, n);
    Position += n;
    Pending.Resize(0);
    return;
  }
  DynArray<uint8_t> record;
  Records->Record(Plan, n, record);
  EmitRecord(Context, record.Items, size_t(record.Count));
  Filtered.Resize(int(n));
  // The module runs the block with R[6] = its position in the entry's output.
  ApplyFilterForward(Plan, Pending.Items, n, uint32_t(Position), Filtered.Items);
  EmitData(Context, Filtered.Items, n);
  Position += n;
  Pending.Resize(0);
}
