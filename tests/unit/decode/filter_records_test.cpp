// Filter records in LZ streams: scheduling, the filtered write-out and the
// program table, decoded by the real LzDecoder from streams written with the
// test stream writer and the packer's record builder.
//
// Each test keeps the plain output the script expects and applies the
// filters' effect to it by hand, so the decoder's result is compared with an
// independent computation.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "decode/filter_machine.h"
#include "decode/filter_records.h"
#include "lz_test_harness.h"
#include "pack/filter_assembler.h"
#include "pack/filter_encoder.h"
#include "pack/filter_programs.h"
#include "pack/ppm_encoder.h"

namespace {

std::vector<uint8_t> Code(const FilterAssembler& a) {
  DynArray<uint8_t> c;
  a.Assemble(c);
  return std::vector<uint8_t>(c.Items, c.Items + c.Count);
}

// Adds `c` to every byte of the block (interpreted, not a standard program).
std::vector<uint8_t> AddProgram(uint32_t c) {
  FilterAssembler a;
  const int loop = a.NewLabel();
  a.Op(FOP_SUB, AReg(0), AReg(0));
  a.Bind(loop);
  a.Op(FOP_CMP, AReg(0), AReg(4));
  a.Op(FOP_JAE, FilterAssembler::Exit());
  a.OpB(FOP_ADD, AMem(0), AImm(c));
  a.Op(FOP_INC, AReg(0));
  a.Op(FOP_JMP, a.Target(loop));
  return Code(a);
}

// Writes R5 (use count), R6 (position), R0 and the first user data byte into
// the first four bytes of the block.
std::vector<uint8_t> MarkProgram() {
  FilterAssembler a;
  a.OpB(FOP_MOV, AAbs(0), AReg(5));
  a.OpB(FOP_MOV, AAbs(1), AReg(6));
  a.OpB(FOP_MOV, AAbs(2), AReg(0));
  a.OpB(FOP_MOV, AAbs(3), AAbs(FM_GLOBAL_ADDR + FMG_FIXED_SIZE));
  return Code(a);
}

// Halves the block: output = its first half (a filter whose output is shorter).
std::vector<uint8_t> HalfProgram() {
  FilterAssembler a;
  a.Op(FOP_SHR, AReg(4), AImm(1));
  a.Op(FOP_MOV, AAbs(FM_GLOBAL_ADDR + FMG_OUTPUT_SIZE), AReg(4));
  return Code(a);
}

struct Rec {
  int Flags = 0;
  uint32_t Number = 0;  // value written with FRF_NUMBER
  uint32_t Start = 0;
  uint32_t Length = 0;
  uint32_t Mask = 0;
  uint32_t Regs[7] = {};
  std::vector<uint8_t> Code;
  std::vector<uint8_t> User;
  int UserSizeOnly = -1;  // >= 0: declare this much user data but write none
};

std::vector<uint8_t> Record(const Rec& r) {
  FilterRecordFields f;
  f.Flags = r.Flags;
  f.NumberValue = r.Number;
  f.StartOffset = r.Start;
  f.Length = r.Length;
  f.RegisterMask = r.Mask;
  memcpy(f.Registers, r.Regs, sizeof f.Registers);
  f.Code = r.Code.data();
  f.CodeSize = int(r.Code.size());
  f.UserData = r.User.data();
  f.UserDataSize = int(r.User.size());
  if (r.UserSizeOnly >= 0) {
    f.UserDataSize = r.UserSizeOnly;
    f.UserDataSizeOnly = true;
  }
  DynArray<uint8_t> out;
  BuildFilterRecord(f, out);
  return std::vector<uint8_t>(out.Items, out.Items + out.Count);
}

// A record for a new program number 1 over 4 bytes.
Rec NewProgramRecord() {
  Rec r;
  r.Flags = FRF_NUMBER | FRF_LENGTH;
  r.Number = 1;
  r.Length = 4;
  r.Code = AddProgram(1);
  return r;
}

// Gives a framed record straight to ScheduleFilter, its body shortened by
// `cut` bytes.
bool ScheduleDirect(LzDecoder& decoder, const std::vector<uint8_t>& rec, int cut = 0) {
  const int header = (rec[0] & 7) == 6 ? 2 : (rec[0] & 7) == 7 ? 3 : 1;
  return decoder.ScheduleFilter(rec[0], rec.data() + header, int(rec.size()) - header - cut);
}

class FilterStream {
 public:
  FilterStream() { S.Tables(LzStreamWriter::FlatLengths()); }
  // Appends n bytes of varied data (literals and matches).
  void Fill(size_t n) {
    while (n > 0) {
      if (n >= 250 && S.Expect.size() >= 1000 && Rng() % 4 != 0) {
        S.Match(250, 1000);
        n -= 250;
      } else {
        S.Literal(int(Rng() & 0xFF));
        n--;
      }
    }
  }
  void Filter(const Rec& r) { S.W.Filter(Record(r)); }
  size_t Pos() const { return S.Expect.size(); }
  LzScript S;
  std::mt19937 Rng{42};
};

void AddTo(std::vector<uint8_t>& v, size_t from, size_t n, uint8_t c) {
  for (size_t i = from; i < from + n; i++) v[i] = uint8_t(v[i] + c);
}

TEST(FilterRecords, InterpretedRunReplacesItsBlock) {
  FilterStream f;
  f.Fill(100);
  Rec r;
  r.Flags = FRF_NUMBER | FRF_LENGTH;
  r.Number = 1;
  r.Start = 10;
  r.Length = 50;
  r.Code = AddProgram(3);
  const size_t at = f.Pos();
  f.Filter(r);
  f.Fill(200);
  const LzEntry e = f.S.EndEntry(false, false);
  LzRunner run;
  std::vector<uint8_t> want = f.S.Expect;
  AddTo(want, at + 10, 50, 3);
  EXPECT_EQ(run.Decode(e).Bytes, want);
}

TEST(FilterRecords, ChainOfRunsOverOneBlockIsWrittenOnce) {
  // Three runs over one block: +1, then +2 over the first's output, then
  // halving; the block is written once, as the last output.
  FilterStream f;
  f.Fill(300);
  const size_t at = f.Pos();
  Rec a;
  a.Flags = FRF_NUMBER | FRF_LENGTH;
  a.Number = 1;
  a.Length = 64;
  a.Code = AddProgram(1);
  f.Filter(a);
  Rec b = a;
  b.Number = 2;
  b.Code = AddProgram(2);
  f.Filter(b);
  Rec c = a;
  c.Number = 3;
  c.Code = HalfProgram();
  f.Filter(c);
  f.Fill(100);
  const LzEntry e = f.S.EndEntry(false, false);
  std::vector<uint8_t> want(f.S.Expect.begin(), f.S.Expect.begin() + long(at));
  for (size_t i = 0; i < 32; i++) want.push_back(uint8_t(f.S.Expect[at + i] + 3));
  want.insert(want.end(), f.S.Expect.begin() + long(at + 64), f.S.Expect.end());
  LzRunner run;
  EXPECT_EQ(run.Decode(e).Bytes, want);
}

TEST(FilterRecords, ProgramReuseKeepsLengthAndCountsUses) {
  // The second record names no number and no length: the recent program and
  // its previous length. R5 and R6 show the use count and the position.
  FilterStream f;
  f.Fill(40);
  const size_t at1 = f.Pos();
  Rec a;
  a.Flags = FRF_NUMBER | FRF_LENGTH | FRF_REGISTERS | FRF_USER_DATA;
  a.Number = 1;
  a.Length = 8;
  a.Mask = 1;
  a.Regs[0] = 0x42;
  a.Code = MarkProgram();
  a.User = {0x99};
  f.Filter(a);
  f.Fill(20);
  const size_t at2 = f.Pos();
  Rec b;  // everything from before
  f.Filter(b);
  f.Fill(20);
  const LzEntry e = f.S.EndEntry(false, false);
  std::vector<uint8_t> want = f.S.Expect;
  const uint8_t m1[] = {0, uint8_t(at1), 0x42, 0x99};
  memcpy(&want[at1], m1, 4);
  // No registers this time; the user data byte is what the first run left in
  // memory (the global area is rewritten only as far as this run's data).
  const uint8_t m2[] = {1, uint8_t(at2), 0, 0x99};
  memcpy(&want[at2], m2, 4);
  LzRunner run;
  EXPECT_EQ(run.Decode(e).Bytes, want);
}

TEST(FilterRecords, NumberValueZeroDiscardsAllPrograms) {
  FilterStream f;
  f.Fill(50);
  Rec a;
  a.Flags = FRF_NUMBER | FRF_LENGTH;
  a.Number = 1;
  a.Length = 10;
  a.Code = AddProgram(1);
  const size_t at1 = f.Pos();
  f.Filter(a);
  Rec b = a;
  b.Number = 2;
  b.Code = AddProgram(2);
  f.Fill(20);
  const size_t at2 = f.Pos();
  f.Filter(b);
  f.Fill(20);
  // Value 0: programs 0 and 1 are gone, and so are their runs, still pending
  // because no flush has come yet; the code here becomes number 0.
  Rec c = a;
  c.Number = 0;
  c.Code = AddProgram(5);
  const size_t at3 = f.Pos();
  f.Filter(c);
  f.Fill(20);
  Rec d;  // number 0 again (the recent one), known now: no code
  d.Flags = FRF_NUMBER;
  d.Number = 1;
  const size_t at4 = f.Pos();
  f.Filter(d);
  f.Fill(20);
  const LzEntry e = f.S.EndEntry(false, false);
  std::vector<uint8_t> want = f.S.Expect;
  (void)at1;
  (void)at2;
  AddTo(want, at3, 10, 5);
  AddTo(want, at4, 10, 5);
  LzRunner run;
  EXPECT_EQ(run.Decode(e).Bytes, want);
  EXPECT_EQ(run.Decoder.ProgramTable.Count, 1);
}

// Every combination of the optional fields after the first record: the start
// offset with and without the 258 of flag 0x40, a new length or the previous
// one, registers, and user data short enough for the 8-bit body length or
// long enough for the 16-bit one.
TEST(FilterRecords, FlagCombinations) {
  for (int flags = 0; flags < 0x80; flags += 8) {
    FilterStream f;
    f.Fill(600);
    Rec first;
    first.Flags = FRF_NUMBER | FRF_LENGTH;
    first.Number = 1;
    first.Length = 6;
    first.Code = MarkProgram();
    const size_t at1 = f.Pos();
    f.Filter(first);
    f.Fill(700);
    Rec r;
    r.Flags = flags;
    r.Start = 5;
    r.Length = 9;
    r.Mask = 0x41;  // R0 and R6 (R6 is set from the position before the run anyway)
    r.Regs[0] = 0x77;
    r.Regs[6] = 0x12345;
    r.User.assign((flags & 0x20) ? 300 : 2, 0x3C);
    const size_t at2 = f.Pos() + 5 + ((flags & FRF_START_258) ? 258 : 0);
    f.Filter(r);
    f.Fill(800);
    const LzEntry e = f.S.EndEntry(false, false);
    std::vector<uint8_t> want = f.S.Expect;
    const uint8_t m1[] = {0, uint8_t(at1), 0, 0};
    memcpy(&want[at1], m1, 4);
    const uint8_t m2[] = {1, uint8_t(at2), uint8_t((flags & FRF_REGISTERS) ? 0x77 : 0),
                          uint8_t((flags & FRF_USER_DATA) ? 0x3C : 0)};
    memcpy(&want[at2], m2, 4);
    LzRunner run;
    EXPECT_EQ(run.Decode(e).Bytes, want) << "flags " << flags;
  }
}

TEST(FilterRecords, BadRecordStopsDecodingWithoutRunningItsRun) {
  struct Bad {
    const char* Name;
    Rec R;
  };
  std::vector<Bad> cases;
  Rec unknown;  // number 5 while none is known
  unknown.Flags = FRF_NUMBER | FRF_LENGTH;
  unknown.Number = 6;
  unknown.Length = 4;
  cases.push_back({"unknown number", unknown});
  Rec noCode;  // a new number without byte-code
  noCode.Flags = FRF_NUMBER | FRF_LENGTH;
  noCode.Number = 1;
  noCode.Length = 4;
  cases.push_back({"no code", noCode});
  Rec bigUser;  // user data of 65,536 bytes: only the size is read
  bigUser.Flags = FRF_NUMBER | FRF_LENGTH | FRF_USER_DATA;
  bigUser.Number = 1;
  bigUser.Length = 4;
  bigUser.Code = AddProgram(1);
  bigUser.UserSizeOnly = 65536;
  cases.push_back({"user data too large", bigUser});
  for (const Bad& bad : cases) {
    FilterStream f;
    f.Fill(100);
    const size_t at = f.Pos();
    f.Filter(bad.R);
    f.Fill(100);
    const LzEntry e = f.S.EndEntry(false, false);
    LzRunner run;
    const LzResult got = run.Decode(e);
    EXPECT_EQ(got.Bytes, std::vector<uint8_t>(f.S.Expect.begin(), f.S.Expect.begin() + long(at)))
        << bad.Name;
    // The same record given to ScheduleFilter directly: it fails and leaves
    // no run behind, while a good record leaves one.
    LzRunner direct;
    EXPECT_FALSE(ScheduleDirect(direct.Decoder, Record(bad.R))) << bad.Name;
    EXPECT_EQ(direct.Decoder.Schedule.Count, 0) << bad.Name;
    EXPECT_TRUE(ScheduleDirect(direct.Decoder, Record(NewProgramRecord())));
    EXPECT_EQ(direct.Decoder.Schedule.Count, 1);
  }
}

// A new program's byte-code must lie inside its record: one byte short of it
// and the record fails, without a run; the whole record schedules one.
TEST(FilterRecords, ByteCodePastTheRecordFails) {
  const std::vector<uint8_t> rec = Record(NewProgramRecord());
  LzRunner cut;
  EXPECT_FALSE(ScheduleDirect(cut.Decoder, rec, 1));
  EXPECT_EQ(cut.Decoder.Schedule.Count, 0);
  LzRunner whole;
  EXPECT_TRUE(ScheduleDirect(whole.Decoder, rec));
  EXPECT_EQ(whole.Decoder.Schedule.Count, 1);
}

// Runs waiting for their block are bounded: a stream of records and no data
// would otherwise pile them up until memory ran out. The record past the
// bound fails like any bad record.
TEST(FilterRecords, PendingRunsAreBounded) {
  LzRunner direct;
  Rec again;  // the recent program over another 4 bytes
  again.Flags = FRF_LENGTH;
  again.Length = 4;
  const std::vector<uint8_t> b = Record(again);
  ASSERT_TRUE(ScheduleDirect(direct.Decoder, Record(NewProgramRecord())));
  for (int i = 1; i < 8192; i++) ASSERT_TRUE(ScheduleDirect(direct.Decoder, b)) << i;
  EXPECT_EQ(direct.Decoder.Schedule.Count, 8192);
  EXPECT_FALSE(ScheduleDirect(direct.Decoder, b));
  EXPECT_EQ(direct.Decoder.Schedule.Count, 8192);
}

// User data longer than the global area: the program sees the first
// 8,192 - 64 bytes, as the machine's global area holds no more, and the run
// keeps no more than that. Declared user data that the body does not hold
// reads as zero bytes.
TEST(FilterRecords, UserDataIsSeenAsFarAsTheGlobalAreaReaches) {
  FilterAssembler a;
  a.OpB(FOP_MOV, AAbs(0), AAbs(FM_GLOBAL_ADDR + FMG_FIXED_SIZE));
  a.OpB(FOP_MOV, AAbs(1), AAbs(FM_GLOBAL_ADDR + FM_GLOBAL_SIZE - 1));
  const std::vector<uint8_t> code = Code(a);
  const int visible = FM_GLOBAL_SIZE - FMG_FIXED_SIZE;
  struct Case {
    const char* Name;
    int Size;
    bool Written;  // the bytes are in the body, not only their count
  };
  const Case cases[] = {{"all visible", visible, true},
                        {"longer than the area", 9000, true},
                        {"declared only", 20000, false}};
  for (const Case& c : cases) {
    Rec r;
    r.Flags = FRF_NUMBER | FRF_LENGTH | FRF_USER_DATA;
    r.Number = 1;
    r.Length = 4;
    r.Code = code;
    if (c.Written) {
      for (int i = 0; i < c.Size; i++) r.User.push_back(uint8_t(i * 7 + 3));
    } else {
      r.UserSizeOnly = c.Size;
    }
    FilterStream f;
    f.Fill(100);
    const size_t at = f.Pos();
    f.Filter(r);
    f.Fill(100);
    const LzEntry e = f.S.EndEntry(false, false);
    std::vector<uint8_t> want = f.S.Expect;
    want[at] = c.Written ? 3 : 0;
    want[at + 1] = c.Written ? uint8_t((visible - 1) * 7 + 3) : 0;
    LzRunner run;
    EXPECT_EQ(run.Decode(e).Bytes, want) << c.Name;

    LzRunner direct;
    ASSERT_TRUE(ScheduleDirect(direct.Decoder, Record(r))) << c.Name;
    EXPECT_EQ(direct.Decoder.Schedule[0]->Program.GlobalBytes.Count, FM_GLOBAL_SIZE) << c.Name;
  }
}

TEST(FilterRecords, BlockThatWrapsTheWindowIsFilteredInOnePiece) {
  FilterStream f;
  f.Fill(LZ_WINDOW_SIZE - 100);
  Rec r;
  r.Flags = FRF_NUMBER | FRF_LENGTH;
  r.Number = 1;
  r.Length = 300;
  r.Code = AddProgram(7);
  const size_t at = f.Pos();
  f.Filter(r);
  f.Fill(1000);
  const LzEntry e = f.S.EndEntry(false, false);
  std::vector<uint8_t> want = f.S.Expect;
  AddTo(want, at, 300, 7);
  LzRunner run;
  EXPECT_EQ(run.Decode(e).Bytes, want);
}

TEST(FilterRecords, RunScheduledWhileTheWindowIsNearlyFullWaitsForTheWrap) {
  // 1000 bytes are free when the record comes; its block starts 2000 bytes
  // ahead, that is after the window has wrapped past the unwritten part. The
  // next flush (the window filling up) must skip it rather than take the old
  // bytes at that window position.
  FilterStream f;
  f.Fill(LZ_WINDOW_SIZE - 1000);
  Rec r;
  r.Flags = FRF_NUMBER | FRF_LENGTH;
  r.Number = 1;
  r.Start = 2000;
  r.Length = 500;
  r.Code = AddProgram(9);
  const size_t at = f.Pos() + 2000;
  f.Filter(r);
  f.Fill(4000);
  const LzEntry e = f.S.EndEntry(false, false);
  std::vector<uint8_t> want = f.S.Expect;
  AddTo(want, at, 500, 9);
  LzRunner run;
  EXPECT_EQ(run.Decode(e).Bytes, want);
}

TEST(FilterRecords, EachOfThreeSolidEntriesFilteredWithEntryRelativePositions) {
  FilterStream f;
  LzRunner run;
  for (int entry = 0; entry < 3; entry++) {
    const size_t start = f.Pos();
    f.Fill(30 + entry);
    const size_t at = f.Pos();
    Rec r;
    if (entry == 0) {
      r.Flags = FRF_NUMBER | FRF_LENGTH;
      r.Number = 1;
      r.Length = 6;
      r.Code = MarkProgram();
    }
    f.Filter(r);
    f.Fill(40);
    const LzEntry e = f.S.EndEntry(false, entry > 0);
    std::vector<uint8_t> want = f.S.ExpectedOf(e, start);
    want[at - start] = uint8_t(entry);           // use count
    want[at - start + 1] = uint8_t(at - start);  // position within this entry
    want[at - start + 2] = 0;
    want[at - start + 3] = 0;
    EXPECT_EQ(run.Decode(e).Bytes, want) << "entry " << entry;
  }
}

TEST(FilterRecords, PackerX86RecordsRestoreTheOriginal) {
  // What vokpack writes: records from FilterRecordWriter over blocks of
  // forward-filtered bytes, decoded by the native routine.
  std::mt19937 rng(5);
  std::vector<uint8_t> original(20000);
  for (size_t i = 0; i < original.size(); i++) original[i] = uint8_t(rng());
  for (size_t i = 0; i + 5 < original.size(); i += 7) original[i] = 0xE8;
  FilterPlan plan;
  plan.Kind = STD_X86_CALL;
  FilterRecordWriter writer;
  LzStreamWriter w;
  w.Tables(LzStreamWriter::FlatLengths());
  const uint32_t block = 6000;
  for (uint32_t pos = 0; pos < original.size(); pos += block) {
    const uint32_t n = std::min<uint32_t>(block, uint32_t(original.size()) - pos);
    DynArray<uint8_t> record;
    writer.Record(plan, n, record);
    w.Filter(std::vector<uint8_t>(record.Items, record.Items + record.Count));
    std::vector<uint8_t> filtered(n);
    ApplyFilterForward(plan, &original[pos], n, pos, filtered.data());
    for (uint8_t b : filtered) w.Literal(b);
  }
  w.EndEntry(false);
  LzEntry e;
  e.Packed = w.TakeEntry();
  e.DestSize = int64_t(original.size());
  LzRunner run;
  EXPECT_EQ(run.Decode(e).Bytes, original);
}

TEST(FilterRecords, RecordsInPpmBlocksAfterEscapeThree) {
  // Two records in a PPM block: a new program, then the same one again with
  // the previous length; each runs over the 50 bytes that follow it.
  std::vector<uint8_t> text;
  for (int i = 0; i < 400; i++) text.push_back(uint8_t("context model text "[i % 19]));
  std::vector<uint8_t> ppm;
  PpmEncoder enc(&ppm);
  enc.StartEntry(false);
  enc.BeginBlock(true, 4, 1);
  Rec a;
  a.Flags = FRF_NUMBER | FRF_LENGTH;
  a.Number = 1;
  a.Length = 50;
  a.Code = AddProgram(5);
  const std::vector<uint8_t> first = Record(a), second = Record(Rec());
  ASSERT_TRUE(enc.EncodeData(text.data(), 100, PpmEncodeOptions()));
  ASSERT_TRUE(enc.FilterRecord(first.data(), first.size()));
  ASSERT_TRUE(enc.EncodeData(text.data() + 100, 200, PpmEncodeOptions()));
  ASSERT_TRUE(enc.FilterRecord(second.data(), second.size()));
  ASSERT_TRUE(enc.EncodeData(text.data() + 300, 100, PpmEncodeOptions()));
  ASSERT_TRUE(enc.EndEntry());
  LzEntry e;
  e.Packed = ppm;
  e.DestSize = int64_t(text.size());
  std::vector<uint8_t> want = text;
  AddTo(want, 100, 50, 5);
  AddTo(want, 300, 50, 5);
  LzRunner run;
  EXPECT_EQ(run.Decode(e).Bytes, want);
  EXPECT_EQ(run.Decoder.ProgramTable.Count, 1);
}

// Counts R0 down from `loops` (two commands a turn), then adds 1 to the
// first byte of its block: a program that runs long and leaves a mark.
std::vector<uint8_t> CountdownProgram(uint32_t loops) {
  FilterAssembler a;
  const int loop = a.NewLabel();
  a.Op(FOP_MOV, AReg(0), AImm(loops));
  a.Bind(loop);
  a.Op(FOP_DEC, AReg(0));
  a.Op(FOP_JNZ, a.Target(loop));
  a.OpB(FOP_ADD, AAbs(0), AImm(1));
  return Code(a);
}

// Keeps the run's budget low for one test, so that a program "just inside"
// it is cheap to run; restored whatever the test does.
class RunBudget {
 public:
  explicit RunBudget(int64_t limit) : saved_(FilterMachine::BudgetLimit) {
    FilterMachine::BudgetLimit = limit;
  }
  ~RunBudget() { FilterMachine::BudgetLimit = saved_; }

 private:
  int64_t saved_;
};

// A program that stops just short of the run's budget, reused by one short
// record after another over 1-byte blocks: the entry's commands stay within
// one run's budget plus the allowance for the bytes filtered, not one budget
// per record. The first run completes (its mark is there); once the entry's
// budget is spent the program fails and is disabled, and the later blocks
// pass unchanged. A solid entry after it has a budget of its own again.
TEST(FilterRecords, ReusedLongProgramIsBoundedPerEntry) {
  const int64_t budget = 1000000;
  RunBudget limit(budget);
  const int reuses = 40;
  FilterStream f;
  f.Fill(20);
  std::vector<size_t> blocks;
  Rec first;
  first.Flags = FRF_NUMBER | FRF_LENGTH;
  first.Number = 1;
  first.Length = 1;
  first.Code = CountdownProgram(uint32_t(budget / 2 - 100));
  for (int i = 0; i <= reuses; i++) {
    blocks.push_back(f.Pos());
    f.Filter(i == 0 ? first : Rec());  // later records: the recent program, its length
    f.S.Literal(0x40);
    f.Fill(3);
  }
  const LzEntry e = f.S.EndEntry(false, false);
  LzRunner run;
  const LzResult got = run.Decode(e);
  const uint64_t spent = run.Decoder.Machine.CommandsRun;
  const uint64_t filtered = uint64_t(reuses + 1);
  EXPECT_GE(spent, uint64_t(budget) - 300) << "the first run completes";
  EXPECT_LE(spent, uint64_t(budget) + FM_COMMANDS_PER_BYTE * filtered);
  std::vector<uint8_t> want = f.S.Expect;
  want[blocks[0]]++;
  EXPECT_EQ(got.Bytes, want);

  // The next solid entry: the same program is disabled for good, so a new
  // program number does the counting there, and it runs in full.
  FilterStream g;
  g.S = f.S;
  g.Fill(10);
  const size_t at = g.Pos();
  Rec again = first;
  again.Number = 2;
  g.Filter(again);
  g.S.Literal(0x40);
  g.Fill(3);
  const LzEntry e2 = g.S.EndEntry(false, true);
  const LzResult got2 = run.Decode(e2);
  std::vector<uint8_t> want2 = g.S.ExpectedOf(e2, e.DestSize > 0 ? size_t(e.DestSize) : 0);
  want2[at - size_t(e.DestSize)]++;
  EXPECT_EQ(got2.Bytes, want2);
  EXPECT_GE(run.Decoder.Machine.CommandsRun - spent, uint64_t(budget) - 300);
}

// A program that declares far more output than its block holds: 0x3B000
// bytes for every 1-byte block. The entry's output stops at its declared
// size, as it does for the window's own bytes; the decoder's count shows
// that the rest was cut, not written.
TEST(FilterRecords, FilteredOutputIsCutAtTheDeclaredSize) {
  FilterAssembler a;
  a.Op(FOP_MOV, AAbs(FM_GLOBAL_ADDR + FMG_OUTPUT_SIZE), AImm(0x3B000));
  const std::vector<uint8_t> bomb = Code(a);
  FilterStream f;
  f.Fill(50);
  for (int i = 0; i < 8; i++) {
    Rec r;
    if (i == 0) {
      r.Flags = FRF_NUMBER | FRF_LENGTH;
      r.Number = 1;
      r.Length = 1;
      r.Code = bomb;
    }
    f.Filter(r);
    f.S.Literal(i);
  }
  f.Fill(50);
  LzEntry e = f.S.EndEntry(false, false);
  e.DestSize = 8000;
  PackedStream stream;
  LzDecoder decoder(&stream);
  decoder.Init();
  stream.SetMemoryInput(e.Packed.data(), int64_t(e.Packed.size()));
  stream.NoOutput = true;
  decoder.DestSize = e.DestSize;
  decoder.DecodeEntry(29, false);
  EXPECT_EQ(stream.UnpackedWritten, e.DestSize);
  EXPECT_GT(decoder.Written, e.DestSize);
}

}  // namespace
