// The packer's forward filters against the module's routines: a block that
// goes through ApplyFilterForward and then through the module's filter (the
// recognised standard program, as an archive carries it) comes back
// unchanged. Also the automatic choice and the parameter checks.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "decode/filter_machine.h"
#include "pack/filter_encoder.h"
#include "pack/filter_programs.h"
#include "pack/lz_encoder.h"
#include "unit/decode/lz_test_harness.h"

namespace {

// The module's view: the standard code compiled and invoked as a run with
// the registers a record written by FilterRecordWriter sets.
std::vector<uint8_t> ModuleFilter(const FilterPlan& plan, const std::vector<uint8_t>& block,
                                  uint32_t pos) {
  DynArray<uint8_t> code;
  EXPECT_TRUE(StandardFilterCode(plan.Kind, code));
  FilterMachine m;
  FilterProgram p;
  m.Compile(code.Items, code.Count, p);
  EXPECT_EQ(p.Commands[0].Opcode, FOP_STANDARD);
  m.Allocate();
  m.LoadBytes(0, block.data(), uint32_t(block.size()));
  const uint32_t n = uint32_t(block.size());
  const uint32_t given[7] = {plan.Param, plan.Param2};
  p.PrepareRun(n, 0, 0x03, given);
  p.SetPosition(pos);
  m.Invoke(p);
  return std::vector<uint8_t>(p.OutputData, p.OutputData + p.OutputSize);
}

std::vector<uint8_t> Sample(int kind, size_t n, std::mt19937& rng) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(rng());
  if (kind == STD_X86_CALL || kind == STD_X86_CALL_JUMP) {
    for (size_t i = 0; i + 5 <= n; i += 1 + rng() % 9) {
      b[i] = (rng() & 1) ? 0xE8 : 0xE9;
      const uint32_t forms[] = {uint32_t(rng() % 0x1000000),
                                uint32_t(-int32_t(rng() % 5000)),
                                uint32_t(rng()),
                                0x00FFFFFF,
                                0xFF000000,
                                uint32_t(-int32_t(i))};
      memcpy(&b[i + 1], &forms[rng() % 6], 4);
    }
  } else {
    // Smooth interleaved signals: what delta, pixel and audio filters are for.
    int v[4] = {};
    for (size_t i = 0; i < n; i++) {
      int& c = v[i % 4];
      c += int(rng() % 7) - 3;
      b[i] = uint8_t(c);
    }
  }
  return b;
}

struct RoundTrip {
  int Kind;
  uint32_t Param, Param2;
};

TEST(FilterEncoder, ForwardThenModuleGivesTheOriginal) {
  const RoundTrip cases[] = {
      {STD_X86_CALL, 0, 0}, {STD_X86_CALL_JUMP, 0, 0}, {STD_DELTA, 1, 0}, {STD_DELTA, 4, 0},
      {STD_DELTA, 7, 0},    {STD_AUDIO, 1, 0},         {STD_AUDIO, 2, 0}, {STD_AUDIO, 4, 0},
      {STD_RGB, 6, 0},      {STD_RGB, 12, 1},          {STD_RGB, 300, 2}, {STD_RGB, 9, 100000},
  };
  std::mt19937 rng(7);
  for (const RoundTrip& c : cases) {
    FilterPlan plan;
    plan.Kind = c.Kind;
    plan.Param = c.Param;
    plan.Param2 = c.Param2;
    for (size_t n : {size_t(0), size_t(1), size_t(5), size_t(100), size_t(4097),
                     size_t(FilterBlockLimit(plan))}) {
      const uint32_t pos = uint32_t(rng() % 0x7FFF0000);
      const std::vector<uint8_t> original = Sample(c.Kind, n, rng);
      std::vector<uint8_t> filtered(n);
      ApplyFilterForward(plan, original.data(), uint32_t(n), pos, filtered.data());
      EXPECT_EQ(ModuleFilter(plan, filtered, pos), original)
          << "kind " << c.Kind << " param " << c.Param << " length " << n;
    }
  }
}

TEST(FilterEncoder, X86ForwardMakesNearCallsAbsolute) {
  // Two calls to the same target from different places store the same value.
  std::vector<uint8_t> code(64, 0x90);
  const int32_t target = 40;
  for (int at : {3, 20}) {
    code[at] = 0xE8;
    const int32_t rel = target - (at + 5);
    memcpy(&code[at + 1], &rel, 4);
  }
  std::vector<uint8_t> out(64);
  FilterPlan plan;
  plan.Kind = STD_X86_CALL;
  ApplyFilterForward(plan, code.data(), 64, 1000, out.data());
  EXPECT_EQ(memcmp(&out[4], &out[21], 4), 0);
  EXPECT_NE(memcmp(&code[4], &code[21], 4), 0);
}

TEST(FilterEncoder, PlanChecksParametersAndDetectsFiles) {
  FilterPlan plan;
  EXPECT_FALSE(PlanFilter(pack::FILTER_DELTA, 0, nullptr, 0, plan));
  EXPECT_TRUE(PlanFilter(pack::FILTER_DELTA, 3, nullptr, 0, plan));
  EXPECT_EQ(plan.Kind, STD_DELTA);
  EXPECT_EQ(plan.Param, 3u);
  EXPECT_FALSE(PlanFilter(pack::FILTER_RGB, 4, nullptr, 0, plan));  // not a multiple of 3
  EXPECT_FALSE(PlanFilter(pack::FILTER_RGB, 3, nullptr, 0, plan));  // reads unwritten bytes
  EXPECT_TRUE(PlanFilter(pack::FILTER_RGB, 30, nullptr, 0, plan));
  EXPECT_TRUE(PlanFilter(pack::FILTER_NONE, 0, nullptr, 0, plan));
  EXPECT_EQ(plan.Kind, STD_NONE);

  std::vector<uint8_t> elf(4096, 0);
  const uint8_t head[] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  memcpy(elf.data(), head, sizeof head);
  elf[18] = 62;  // x86-64
  ASSERT_TRUE(PlanFilter(pack::FILTER_AUTO, 0, elf.data(), int64_t(elf.size()), plan));
  EXPECT_EQ(plan.Kind, STD_X86_CALL);
  elf[18] = 183;  // another machine
  ASSERT_TRUE(PlanFilter(pack::FILTER_AUTO, 0, elf.data(), int64_t(elf.size()), plan));
  EXPECT_EQ(plan.Kind, STD_NONE);

  // 16-bit stereo samples of a slow wave: records of 4 bytes.
  std::vector<uint8_t> wave(1 << 16);
  for (size_t i = 0; i < wave.size() / 4; i++) {
    const int16_t l = int16_t(8000 * sin(double(i) / 50.0)),
                  r = int16_t(6000 * cos(double(i) / 70.0));
    memcpy(&wave[4 * i], &l, 2);
    memcpy(&wave[4 * i + 2], &r, 2);
  }
  ASSERT_TRUE(PlanFilter(pack::FILTER_AUTO, 0, wave.data(), int64_t(wave.size()), plan));
  EXPECT_EQ(plan.Kind, STD_DELTA);
  EXPECT_EQ(plan.Param % 2, 0u);

  std::mt19937 rng(3);
  std::vector<uint8_t> noise(1 << 16);
  for (uint8_t& b : noise) b = uint8_t(rng());
  ASSERT_TRUE(PlanFilter(pack::FILTER_AUTO, 0, noise.data(), int64_t(noise.size()), plan));
  EXPECT_EQ(plan.Kind, STD_NONE);
}

// The feeder's output coded as plain literals and records, decoded by the
// module's LZ decoder: the file comes back, over several blocks and pieces.
TEST(FilterFeeder, StreamOfRecordsAndBlocksDecodesToTheFile) {
  const RoundTrip cases[] = {{STD_NONE, 0, 0},
                             {STD_X86_CALL, 0, 0},
                             {STD_DELTA, 4, 0},
                             {STD_AUDIO, 2, 0},
                             {STD_RGB, 12, 0}};
  std::mt19937 rng(21);
  for (const RoundTrip& c : cases) {
    FilterPlan plan;
    plan.Kind = c.Kind;
    plan.Param = c.Param;
    const size_t size = 2 * size_t(c.Kind ? FilterBlockLimit(plan) : 1000) + 1234;
    const std::vector<uint8_t> file = Sample(c.Kind == STD_NONE ? STD_X86_CALL : c.Kind, size, rng);
    LzStreamWriter w;
    w.Tables(LzStreamWriter::FlatLengths());
    FilterRecordWriter records;
    FilterFeeder feeder;
    feeder.Context = &w;
    feeder.EmitRecord = [](void* ctx, const uint8_t* p, size_t n) {
      static_cast<LzStreamWriter*>(ctx)->Filter(std::vector<uint8_t>(p, p + n));
    };
    feeder.EmitData = [](void* ctx, const uint8_t* p, size_t n) {
      for (size_t i = 0; i < n; i++) static_cast<LzStreamWriter*>(ctx)->Literal(p[i]);
    };
    feeder.Begin(plan, &records);
    for (size_t at = 0; at < size;) {
      const size_t piece = std::min<size_t>(size - at, 1 + rng() % 70000);
      feeder.Add(&file[at], piece);
      at += piece;
    }
    feeder.End();
    w.EndEntry(false);
    LzEntry e;
    e.Packed = w.TakeEntry();
    e.DestSize = int64_t(size);
    LzRunner run;
    const LzResult got = run.Decode(e);
    EXPECT_TRUE(got.Bytes == file) << "kind " << c.Kind;
    EXPECT_EQ(run.Decoder.ProgramTable.Count, c.Kind ? 1 : 0);
  }
}

// From 16 MiB on the module's x86 routine maps no near call to an absolute
// target, so the feeder writes no x86 records there and passes the bytes as
// they are; a filter that does not depend on the position goes on. The
// stream still decodes to the file.
TEST(FilterFeeder, X86RecordsEndAt16MiB) {
  struct Case {
    int Kind;
    uint32_t Param;
    bool RecordsPast16MiB;
  };
  const Case cases[] = {
      {STD_X86_CALL, 0, false}, {STD_X86_CALL_JUMP, 0, false}, {STD_DELTA, 3, true}};
  const uint32_t span = 0x1000000;
  std::mt19937 rng(33);
  for (const Case& c : cases) {
    FilterPlan plan;
    plan.Kind = c.Kind;
    plan.Param = c.Param;
    const uint32_t limit = FilterBlockLimit(plan);
    const size_t size = span + 2 * size_t(limit) + 777;
    const std::vector<uint8_t> file = Sample(c.Kind, size, rng);
    struct Sink {
      LzStreamWriter Writer;
      size_t Data = 0;          // bytes emitted so far
      size_t LastRecordAt = 0;  // Data when the last record came
      int Records = 0;
      std::vector<uint8_t> Emitted;
    } sink;
    sink.Writer.Tables(LzStreamWriter::FlatLengths());
    FilterRecordWriter records;
    FilterFeeder feeder;
    feeder.Context = &sink;
    feeder.EmitRecord = [](void* ctx, const uint8_t* p, size_t n) {
      Sink* k = static_cast<Sink*>(ctx);
      k->Writer.Filter(std::vector<uint8_t>(p, p + n));
      k->Records++;
      k->LastRecordAt = k->Data;
    };
    feeder.EmitData = [](void* ctx, const uint8_t* p, size_t n) {
      Sink* k = static_cast<Sink*>(ctx);
      for (size_t i = 0; i < n; i++) k->Writer.Literal(p[i]);
      k->Emitted.insert(k->Emitted.end(), p, p + n);
      k->Data += n;
    };
    feeder.Begin(plan, &records);
    feeder.Add(file.data(), file.size());
    feeder.End();
    const size_t blocks = (size + limit - 1) / limit;
    const size_t below = (span + limit - 1) / limit;  // blocks starting below 16 MiB
    EXPECT_EQ(size_t(sink.Records), c.RecordsPast16MiB ? blocks : below) << "kind " << c.Kind;
    if (!c.RecordsPast16MiB) {
      // The blocks from 16 MiB on go out unchanged.
      const size_t plain = below * limit;
      EXPECT_LT(sink.LastRecordAt, size_t(span));
      EXPECT_TRUE(
          std::equal(file.begin() + long(plain), file.end(), sink.Emitted.begin() + long(plain)))
          << "kind " << c.Kind;
    }
    sink.Writer.EndEntry(false);
    LzEntry e;
    e.Packed = sink.Writer.TakeEntry();
    e.DestSize = int64_t(size);
    LzRunner run;
    EXPECT_TRUE(run.Decode(e).Bytes == file) << "kind " << c.Kind;
  }
}

// Packs `file` with the LZ encoder through the feeder; returns the packed data.
std::vector<uint8_t> PackFiltered(const std::vector<uint8_t>& file, const FilterPlan& plan) {
  LzEncoder enc(3);
  std::vector<uint8_t> packed;
  enc.BeginEntry(false, &packed);
  FilterRecordWriter records;
  FilterFeeder feeder;
  feeder.Context = &enc;
  feeder.EmitRecord = [](void* c, const uint8_t* p, size_t n) {
    static_cast<LzEncoder*>(c)->EncodeFilterRecord(p, n);
  };
  feeder.EmitData = [](void* c, const uint8_t* p, size_t n) {
    static_cast<LzEncoder*>(c)->Encode(p, n);
  };
  feeder.Begin(plan, &records);
  feeder.Add(file.data(), file.size());
  feeder.End();
  enc.Finish();
  return packed;
}

TEST(FilterFeeder, LzEncoderRoundTripOnThisExecutable) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 100000u);
  if (file.size() > 3000000) file.resize(3000000);
  FilterPlan autoPlan;
  ASSERT_TRUE(PlanFilter(pack::FILTER_AUTO, 0, file.data(), int64_t(file.size()), autoPlan));
  FilterPlan none;
  const FilterPlan plans[2] = {none, autoPlan};
  for (int i = 0; i < 2; i++) {
    LzEntry e;
    e.Packed = PackFiltered(file, plans[i]);
    e.DestSize = int64_t(file.size());
    LzRunner run;
    EXPECT_TRUE(run.Decode(e).Bytes == file) << "plan " << plans[i].Kind;
  }
  // Whether the filter pays depends on how the test program was built; the
  // packed sizes of real binaries are the benchmark's figures. The choice
  // itself is fixed: this program is an x86 executable on an x86 build.
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(autoPlan.Kind, STD_X86_CALL);
#endif
}

}  // namespace
