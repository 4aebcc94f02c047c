// RunReadAhead: the files of the run, piece by piece, into the parser.
#include "pack/run_read_ahead.h"

#include <errno.h>

#include "crypto/crc32.h"
#include "pack/packer.h"

namespace pack {

namespace {

void EmitData(void* context, const uint8_t* data, size_t size) {
  static_cast<StretchParser*>(context)->Data(data, size);
}

void EmitRecord(void* context, const uint8_t* record, size_t size) {
  static_cast<StretchParser*>(context)->Record(record, size);
}

}  // namespace

RunReadAhead::RunReadAhead(const PackOptions& options, const std::vector<PackItem>& items,
                           StretchParser* parser)
    : Options(options),
      Items(items),
      Parser(parser),
      Files(items.size()),
      Buffer(new uint8_t[PACK_BUFFER_SIZE]) {
  Feeder.Context = Parser;
  Feeder.EmitData = EmitData;
  Feeder.EmitRecord = EmitRecord;
  Stopped = true;  // until Restart
}

RunReadAhead::~RunReadAhead() {
  if (In != nullptr) fclose(In);
}

void RunReadAhead::Restart(size_t first) {
  if (In != nullptr) fclose(In);
  In = nullptr;
  Parser->NewRun();
  Records.Reset();
  for (size_t i = first; i < Files.size(); i++) Files[i] = AheadFile();
  Next = first;
  Stopped = false;
}

bool RunReadAhead::OpenNext() {
  while (Next < Items.size() && (Items[Next].IsDirectory || Items[Next].Size == 0)) Next++;
  if (Next >= Items.size()) return false;
  Current = Next++;
  In = fopen(Items[Current].SourcePath.c_str(), "rb");
  if (In == nullptr) {
    Files[Current].OpenFailed = true;
    Files[Current].Errno = errno;
    Files[Current].Finished = true;
    Stopped = true;
    return false;
  }
  Crc = 0xFFFFFFFFu;
  return true;
}

void RunReadAhead::EndFile() {
  AheadFile& f = Files[Current];
  f.ReadFailed = ferror(In) != 0;
  f.Errno = errno;
  fclose(In);
  In = nullptr;
  if (f.Count > 0) Feeder.End();
  Parser->EntryEnd();
  f.Crc = ~Crc;
  f.Finished = true;
  if (f.ReadFailed) Stopped = true;
}

bool RunReadAhead::ReadPiece() {
  if (Stopped) return false;
  if (In == nullptr && !OpenNext()) return false;
  AheadFile& f = Files[Current];
  const size_t n = fread(Buffer.get(), 1, PACK_BUFFER_SIZE, In);
  if (n == 0) {
    EndFile();
    return true;
  }
  Crc = Crc32Update(Crc, Buffer.get(), n);
  f.Count += n;
  if (f.Count == n) {
    // The filter is chosen on the file's first piece, as the writer does.
    FilterPlan plan;
    if (!PlanFilter(Options.Filter, Options.FilterArg, Buffer.get(), int64_t(n), plan)) plan = {};
    Feeder.Begin(plan, &Records);
  }
  Feeder.Add(Buffer.get(), n);
  return true;
}

}  // namespace pack
