// AheadCapture: entries decoded ahead pass through one ring; replayed, each
// gives the same texts and bytes in the same order, also where the ring's
// end cuts a piece in two or leaves no room for a whole text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/console.h"
#include "extract/ahead_capture.h"
#include "platform/file.h"
#include "support/child_capture.h"
#include "support/run_process.h"

namespace {

struct Piece {
  std::string Text;  // shown before the data
  uint32_t Data;     // bytes of data after it
};

std::string Pattern(uint64_t from, uint32_t size) {
  std::string out(size, 0);
  for (uint32_t i = 0; i < size; i++) out[i] = char((from + i) * 2654435761u >> 24);
  return out;
}

// Captures whose ring positions put the first wrap right after a piece of
// data, three bytes short of room for a text, and the second in the middle
// of a piece of data.
std::vector<Piece> Sequence() {
  const uint32_t piece = RING_SIZE / 8;
  std::vector<Piece> pieces;
  uint64_t head = 0;
  auto add = [&](const std::string& text, uint32_t data) {
    const uint64_t size = text.size() + 1;
    const uint64_t toEnd = RING_SIZE - head % RING_SIZE;
    if (toEnd < size) head += toEnd;
    head += size + data;
    pieces.push_back({text, data});
  };
  for (int i = 0; i < 7; i++) add("t" + std::to_string(i), piece);
  // The ring's size less 3 after its data: "t7x" with its zero takes 4.
  add("t7", uint32_t(RING_SIZE - 3 - head - 3));
  EXPECT_EQ(head % RING_SIZE, uint64_t(RING_SIZE - 3));
  add("t7x", 1000);
  while (head + piece + 200 < 2 * uint64_t(RING_SIZE)) add("m", piece + 17);
  // The data crosses the second end 100 bytes before its own end.
  add("cross", uint32_t(2 * uint64_t(RING_SIZE) - head - 6 + 100));
  EXPECT_EQ(head % RING_SIZE, 100u);
  add("last", 5);
  return pieces;
}

TEST(AheadCapture, RingEndsCutNoPieceAndNoText) {
  voktest::TempDir dir;
  const std::string path = dir / "out.bin";
  const std::vector<Piece> pieces = Sequence();
  const voktest::ChildResult r = voktest::RunInChild([&] {
    if (!AheadCapture::ReserveRing()) _exit(97);
    File out;
    if (!out.Create(path.c_str(), nullptr)) _exit(96);
    AheadCapture capture;
    uint64_t at = 0;
    for (const Piece& p : pieces) {
      capture.Begin();
      capture.TakeText(p.Text.c_str(), CONSOLE_OUT);
      // The decoder hands its bytes out in pieces of its own size.
      const std::string data = Pattern(at, p.Data);
      for (uint32_t done = 0; done < p.Data;) {
        const uint32_t n = p.Data - done < 300000 ? p.Data - done : 300000;
        capture.TakeUnpacked(reinterpret_cast<const uint8_t*>(data.data()) + done, int(n));
        done += n;
      }
      at += p.Data;
      capture.Replay(&out);
      capture.Release();
    }
    out.Close();
  });
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  std::string texts, data;
  uint64_t at = 0;
  for (const Piece& p : pieces) {
    texts += p.Text;
    data += Pattern(at, p.Data);
    at += p.Data;
  }
  EXPECT_EQ(r.Out, texts);
  EXPECT_TRUE(voktest::ReadFile(path) == data) << "the replayed bytes differ";
}

}  // namespace
