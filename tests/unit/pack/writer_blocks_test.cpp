// The archive writer against the block layouts: every field at its offset,
// the checksum over the range a reader takes, and each override doing what
// it says and nothing else. Fields are read back by a small independent
// reader with its own bitwise CRC-32, so a fault shared by the writer and
// the table-driven CRC cannot hide.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "pack/archive_writer.h"
#include "support/run_process.h"

namespace {

using namespace pack;

// Bit-at-a-time reflected CRC-32 over the half-open range [from, to): the register starts at all
// ones and is complemented at the end. An empty range gives 0, which is also the data checksum
// expected for entries without packed bytes. Block checksums keep the low 16 bits, so their
// callers mask the result.
uint32_t BitwiseCrc(const std::string& bytes, size_t from, size_t to) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < to; ++i) {
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise be sign-extended
    // and disturb the upper 24 bits of the register.
    crc ^= static_cast<uint8_t>(bytes[i]);
    // 0u - (crc & 1) is a mask of all ones when the low bit is set and 0 otherwise, so the
    // polynomial is applied exactly when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Reads a little-endian field of up to four bytes by starting at its highest byte and shifting
// down: 0D 00 with width 2 gives 13. b.at() throws when the field runs past the end, so a block
// that is too short fails the test instead of reading stray memory.
uint32_t Le(const std::string& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b.at(at + i));
  return v;
}

// The three blocks lie end to end: marker at 0, archive header at 7, end block at 20. The offsets
// below are block start plus field offset.
TEST(WriterBlocks, MarkerArchiveHeaderAndEndOfAPlainArchive) {
  ArchiveWriter w;
  w.WriteMarker();
  w.WriteArchiveHeader(AF_SOLID);
  w.WriteEnd(0);
  const std::string& b = w.Bytes();
  ASSERT_EQ(b.size(), 7u + 13u + 7u);
  // The length is passed because the marker ends in a NUL byte, which the plain const char*
  // constructor would drop.
  EXPECT_EQ(b.substr(0, 7), std::string("Vok!\x1A\x07\x00", 7));
  // Archive header: kind, flags, length 13, checksum over offsets 2..12.
  EXPECT_EQ(Le(b, 7 + 2, 1), 0x73u);
  EXPECT_EQ(Le(b, 7 + 3, 2), AF_SOLID);
  EXPECT_EQ(Le(b, 7 + 5, 2), 13u);
  EXPECT_EQ(Le(b, 7, 2), BitwiseCrc(b, 7 + 2, 7 + 13) & 0xFFFF);
  // End block of length 7: the checksum covers offsets 2..6.
  EXPECT_EQ(Le(b, 20 + 2, 1), 0x7Bu);
  EXPECT_EQ(Le(b, 20 + 5, 2), 7u);
  // The end block starts at 20, so its offsets 2..6 are bytes 22 up to but not including 27.
  EXPECT_EQ(Le(b, 20, 2), BitwiseCrc(b, 22, 27) & 0xFFFF);
}

// One row per entry layout the packer or a test produces.
struct EntryCase {
  const char* label;
  EntrySpec desc;
  std::string packed;
  uint16_t flags;             // expected flags written
  // The larger layout adds the two high size halves at offsets 32 and 36, which moves the name
  // from 32 to 40.
  size_t fixed;               // 32 or 40
  uint64_t packedSize, size;  // expected 64-bit sizes
  size_t checksumEnd;         // 0: whole header
};

// Expected values are mostly written out by hand instead of being taken from the encoder, so a
// layout mistake there cannot carry over into the table.
std::vector<EntryCase> EntryCases() {
  std::vector<EntryCase> cases;
  {
    EntryCase c{"stored file", StoredFile("a\\b.txt", "hello"), "hello", 0, 32, 5, 5, 0};
    cases.push_back(c);
  }
  {
    EntrySpec s = StoredFile("big", "xyz");
    // The sizes are claims in the header; three bytes are really packed. The low fields must read
    // 3 and 7 and the high ones 1 and 5, which tests the split without gigabytes of data.
    s.PackedSize = (uint64_t{1} << 32) + 3;
    s.Size = (uint64_t{5} << 32) + 7;
    EntryCase c{"sizes above 32 bits set EF_LARGE",
                s,
                "xyz",
                EF_LARGE,
                40,
                s.PackedSize.value(),
                s.Size.value(),
                0};
    cases.push_back(c);
  }
  {
    EntrySpec s = StoredFile("r\xC3\xA9", "");
    s.WideName = u"r\u00E9";
    EntryCase c{"wide name sets EF_UNICODE", s, "", EF_UNICODE, 32, 0, 0, 0};
    cases.push_back(c);
  }
  {
    EntrySpec s = StoredFile("enc", "12345678");
    // EF_SALT is left out on purpose: the writer has to add it because a salt is present.
    s.Flags = EF_ENCRYPTED;
    s.Salt = std::string("SALTsalt");
    s.Extra = "trailing";
    EntryCase c{"salt then trailing bytes", s, "12345678", EF_ENCRYPTED | EF_SALT, 32, 8, 8, 0};
    cases.push_back(c);
  }
  {
    EntrySpec s = StoredFile("old", "");
    // The Length field still counts the 14 comment bytes, 32 + 3 + 14 = 49, while the checksum
    // ends at offset 35.
    s.Flags = EF_COMMENT;
    s.Extra = "an old comment";
    // The checksum stops after the name: the comment is not read.
    EntryCase c{"EF_COMMENT checksum stops after the name", s, "", EF_COMMENT, 32, 0, 0, 32 + 3};
    cases.push_back(c);
  }
  {
    EntrySpec s;
    s.Kind = BK_SERVICE;
    s.Name = "CMT";
    s.Extra = "xx";
    s.Salt = std::string(8, 's');
    // The same flag as in the row above, but on a service block it must not shorten the checksum:
    // checksumEnd stays 0, so the range runs through the extra bytes and the salt.
    s.Flags = EF_COMMENT;
    EntryCase c{
        "service: extra before salt, all covered", s, "data", EF_COMMENT | EF_SALT, 32, 4, 4, 0};
    cases.push_back(c);
  }
  {
    EntrySpec s = StoredFile("x", "");
    s.ExactFlags = EF_LARGE;  // flag without the need: the high fields are still written
    EntryCase c{"exact flags decide the layout", s, "", EF_LARGE, 40, 0, 0, 0};
    cases.push_back(c);
  }
  return cases;
}

TEST(WriterBlocks, EntryHeaderFieldsTable) {
  for (const EntryCase& c : EntryCases()) {
    SCOPED_TRACE(c.label);
    ArchiveWriter w;
    w.WriteEntry(c.desc, c.packed);
    const std::string& b = w.Bytes();
    // The header length is taken from the block itself and then tied to the real byte count by the
    // assertion; the substr calls below depend on it.
    const size_t length = Le(b, 5, 2);
    ASSERT_EQ(b.size(), length + c.packed.size());
    EXPECT_EQ(b.substr(length), c.packed);
    EXPECT_EQ(Le(b, 2, 1), c.desc.Kind);
    EXPECT_EQ(Le(b, 3, 2), c.flags);
    EXPECT_EQ(Le(b, 7, 4), static_cast<uint32_t>(c.packedSize));
    EXPECT_EQ(Le(b, 11, 4), static_cast<uint32_t>(c.size));
    EXPECT_EQ(Le(b, 15, 1), HOST_UNIX);
    // Without an explicit DataCrc the writer must store the CRC of the packed bytes it was handed.
    EXPECT_EQ(Le(b, 16, 4), c.desc.DataCrc.value_or(BitwiseCrc(c.packed, 0, c.packed.size())));
    EXPECT_EQ(Le(b, 20, 4), DEFAULT_DOS_TIME);
    EXPECT_EQ(Le(b, 24, 1), 20u);
    EXPECT_EQ(Le(b, 25, 1), static_cast<uint32_t>('0'));
    const size_t nameLength = Le(b, 26, 2);
    EXPECT_EQ(Le(b, 28, 4), c.desc.Attributes);
    if (c.fixed == 40) {
      EXPECT_EQ(Le(b, 32, 4), static_cast<uint32_t>(c.packedSize >> 32));
      EXPECT_EQ(Le(b, 36, 4), static_cast<uint32_t>(c.size >> 32));
    }
    const std::string field = b.substr(c.fixed, nameLength);
    EXPECT_EQ(field.substr(0, c.desc.Name.size()), c.desc.Name);
    // Compares two conditions: the name field is longer than the narrow name exactly when a wide
    // name was given.
    EXPECT_EQ(field.size() > c.desc.Name.size(), !c.desc.WideName.empty());
    // What follows the name depends on the kind: service blocks put the extra bytes before the
    // salt, other entries put the salt first.
    std::string rest = c.desc.Kind == BK_SERVICE ? c.desc.Extra + c.desc.Salt.value_or("")
                                                 : c.desc.Salt.value_or("") + c.desc.Extra;
    EXPECT_EQ(b.substr(c.fixed + nameLength, length - c.fixed - nameLength), rest);
    const size_t end = c.checksumEnd ? c.checksumEnd : length;
    EXPECT_EQ(Le(b, 0, 2), BitwiseCrc(b, 2, end) & 0xFFFF);
  }
}

TEST(WriterBlocks, DirectoryEntryCarriesTheDirectoryValueAndMode) {
  ArchiveWriter w;
  w.WriteEntry(DirectoryEntry("d"), "");
  // The directory mark is a value of the whole masked bit group, not a single bit, so the group is
  // compared as a unit.
  EXPECT_EQ(Le(w.Bytes(), 3, 2) & EF_DICT_MASK, EF_DIRECTORY);
  // 0x41ED is octal 040755, the Unix mode of a directory with rwxr-xr-x.
  EXPECT_EQ(Le(w.Bytes(), 28, 4), 0x41EDu);
  EXPECT_EQ(Le(w.Bytes(), 7, 4), 0u);
}

TEST(WriterBlocks, ChecksumOverridesStoreWhatTheyAreTold) {
  const EntrySpec good = StoredFile("f", "data");
  const uint16_t right = static_cast<uint16_t>(Le(EncodeEntryHeader(good, "data"), 0, 2));
  EntrySpec bad = good;
  bad.Head.BadChecksum = true;
  // Flipping one bit guarantees a wrong value whatever the right checksum happens to be, which a
  // fixed wrong constant would not.
  EXPECT_EQ(Le(EncodeEntryHeader(bad, "data"), 0, 2), right ^ 1u);
  EntrySpec exact = good;
  exact.Head.Checksum = 0xBEEF;
  EXPECT_EQ(Le(EncodeEntryHeader(exact, "data"), 0, 2), 0xBEEFu);
  // Nothing but the checksum changes.
  EXPECT_EQ(EncodeEntryHeader(exact, "data").substr(2), EncodeEntryHeader(good, "data").substr(2));
}

// The stated length and the number of bytes written are separate expectations, since the override
// may make them disagree.
struct LengthCase {
  const char* label;
  uint16_t length;
  bool keepBytes;
  size_t bytesWritten;  // header bytes before the packed data
};

TEST(WriterBlocks, LengthOverrideCutsPadsOrKeepsTheHeaderBytes) {
  const EntrySpec base = StoredFile("name", "");  // natural length 36
  const LengthCase cases[] = {
      {"shorter than the fixed fields: cut", 20, false, 20},
      {"below the head: the head stays whole", 3, false, 7},
      {"zero", 0, false, 7},
      {"longer: zero padded", 50, false, 50},
      {"kept bytes", 20, true, 36},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.label);
    EntrySpec s = base;
    s.Head.Length = c.length;
    s.Head.KeepBytes = c.keepBytes;
    const std::string h = EncodeEntryHeader(s, "");
    EXPECT_EQ(h.size(), c.bytesWritten);
    EXPECT_EQ(Le(h, 5, 2), c.length);
    // The checksum covers what is both written and inside the stated length. With kept bytes, 36
    // are written but the range is 2..19. Length 3 covers just offset 2, and length 0 is raised to
    // 2, an empty range whose CRC is 0.
    size_t end = h.size() < c.length ? h.size() : c.length;
    if (end < 2) end = 2;
    EXPECT_EQ(Le(h, 0, 2), BitwiseCrc(h, 2, end) & 0xFFFF);
    if (c.length == 50) {
      EXPECT_EQ(h.substr(36), std::string(14, '\0'));
    }
  }
}

TEST(WriterBlocks, NameFieldAndNameLengthOverrides) {
  EntrySpec s = StoredFile("ignored", "");
  // NameField replaces the name bytes as they stand, embedded NUL included. Length follows the
  // bytes really written, 32 + 5 = 37, even though NameLength claims 200.
  s.NameField = std::string("a/b\0\x01", 5);
  s.NameLength = 200;  // reaches past Length
  const std::string h = EncodeEntryHeader(s, "");
  EXPECT_EQ(Le(h, 26, 2), 200u);
  EXPECT_EQ(h.substr(32), std::string("a/b\0\x01", 5));
  EXPECT_EQ(Le(h, 5, 2), 37u);
}

// Length includes the comment, 13 + 16 = 29, but the checksum ends at 13, so the comment text does
// not affect it.
TEST(WriterBlocks, ArchiveHeaderWithOldCommentChecksumsThirteenBytes) {
  ArchiveHeaderSpec desc;
  desc.Flags = AF_OLD_COMMENT;
  desc.Reserved1 = 0x1234;
  desc.Reserved2 = 0x89ABCDEF;
  desc.OldComment = "0123456789abcdef";
  const std::string h = EncodeArchiveHeader(desc);
  ASSERT_EQ(h.size(), 13u + 16u);
  EXPECT_EQ(Le(h, 5, 2), 29u);
  EXPECT_EQ(Le(h, 7, 2), 0x1234u);
  EXPECT_EQ(Le(h, 9, 4), 0x89ABCDEFu);
  EXPECT_EQ(Le(h, 0, 2), BitwiseCrc(h, 2, 13) & 0xFFFF);
}

TEST(WriterBlocks, EndBlockWithArchiveCrcAndRawBlocks) {
  EndSpec end;
  end.Flags = XF_DATA_CRC | XF_NEXT_VOLUME;
  end.ArchiveCrc = 0xCAFEBABE;
  const std::string e = EncodeEndHeader(end);
  ASSERT_EQ(e.size(), 11u);
  EXPECT_EQ(Le(e, 7, 4), 0xCAFEBABEu);
  EXPECT_EQ(Le(e, 0, 2), BitwiseCrc(e, 2, 11) & 0xFFFF);

  RawBlockSpec raw;
  // No flags are set here: giving AddSize must make the writer set BF_ADD_SIZE and insert the
  // four-byte field. Length is then 7 + 4 + 2 = 13, and the five data bytes follow outside it.
  raw.Kind = 0x77;
  raw.AddSize = 5;
  raw.Body = "zz";
  ArchiveWriter w;
  w.WriteRawBlock(raw, "12345");
  const std::string& b = w.Bytes();
  EXPECT_EQ(Le(b, 3, 2), BF_ADD_SIZE);
  EXPECT_EQ(Le(b, 5, 2), 13u);
  EXPECT_EQ(Le(b, 7, 4), 5u);
  EXPECT_EQ(b.substr(11), "zz12345");

  // Without AddSize the field is absent, so the body starts right after the 7-byte head.
  RawBlockSpec plain;
  plain.Kind = 0x77;
  plain.Body = "abc";
  const std::string p = EncodeRawBlock(plain);
  EXPECT_EQ(Le(p, 3, 2), 0u);
  EXPECT_EQ(p.substr(7), "abc");
}

// A sealer that XORs with the salt's first byte, so the layout is visible.
void XorSeal(void*, const uint8_t salt[SALT_SIZE], uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) data[i] ^= salt[0];
}
// A predictable salt beginning with 0xA0, which is therefore the byte XorSeal applies. XOR undoes
// itself, so the test can open the header with the same operation.
void FixedSalt(void*, uint8_t salt[SALT_SIZE]) {
  for (int i = 0; i < SALT_SIZE; ++i) salt[i] = static_cast<uint8_t>(0xA0 + i);
}

TEST(WriterBlocks, SealedHeadersAreSaltedAndPaddedToSixteen) {
  HeaderSealer sealer;
  sealer.Encrypt = XorSeal;
  sealer.MakeSalt = FixedSalt;
  ArchiveWriter w;
  w.WriteMarker();
  w.WriteArchiveHeader(AF_ENCRYPTED_HEADERS);
  // Sealing starts after the archive header, which therefore stays readable in the first 20 bytes.
  // The entry then takes 8 bytes of salt, 48 of sealed header and 4 of data.
  w.SealHeaders(&sealer);
  const EntrySpec desc = StoredFile("abc", "DATA");
  w.WriteEntry(desc, "DATA");
  const std::string& b = w.Bytes();
  const std::string clear = EncodeEntryHeader(desc, "DATA");  // 35 bytes -> 48
  ASSERT_EQ(b.size(), 20u + 8u + 48u + 4u);
  EXPECT_EQ(static_cast<uint8_t>(b[20]), 0xA0);
  std::string opened = b.substr(28, 48);
  for (char& ch : opened) ch = static_cast<char>(ch ^ 0xA0);
  EXPECT_EQ(opened.substr(0, clear.size()), clear);
  // The padding is zero before sealing, so it shows as zeros only once the XOR is undone.
  EXPECT_EQ(opened.substr(clear.size()), std::string(48 - clear.size(), '\0'));
  // Packed data starts at 20 + 8 + 48 = 76 and is passed through unsealed.
  EXPECT_EQ(b.substr(76), "DATA");
}

TEST(WriterBlocks, StreamedHeaderIsPatchedInPlaceInMemoryAndInAFile) {
  EntrySpec first = StoredFile("f", "");
  // Stands for a header written before the data has been seen: size and CRC are placeholders, but
  // the header is as long as the final one, so it can be overwritten in place.
  first.Size = 0;
  first.DataCrc = 0;
  EntrySpec final = StoredFile("f", "payload");

  ArchiveWriter mem;
  mem.WriteMarker();
  const uint64_t at = mem.WriteEntryHeader(first);
  mem.WriteRaw(std::string("payload"));
  // Set by hand because PatchEntryHeader receives no packed data to take the size from.
  final.PackedSize = 7;
  ASSERT_TRUE(mem.PatchEntryHeader(at, final));
  ArchiveWriter direct;
  direct.WriteMarker();
  direct.WriteEntry(final, "payload");
  EXPECT_EQ(mem.Bytes(), direct.Bytes());

  // A patch that would change the header's length is refused.
  EntrySpec longer = final;
  // Five more name bytes would run over the payload that already follows the header.
  longer.Name = "longer";
  EXPECT_FALSE(mem.PatchEntryHeader(at, longer));
  EXPECT_FALSE(mem.PatchEntryHeader(at + 1, final));

  voktest::TempDir dir;
  FILE* f = fopen((dir / "a.vok").c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  fputs("prefix", f);  // positions count from where the writer starts
  {
    ArchiveWriter file(f);
    file.WriteMarker();
    // The returned position is relative to the writer: the header lies after the 7-byte marker, at
    // file offset 13 because of the prefix. Using it as an absolute offset would patch the wrong
    // bytes.
    const uint64_t fat = file.WriteEntryHeader(first);
    file.WriteRaw(std::string("payload"));
    ASSERT_TRUE(file.PatchEntryHeader(fat, final));
    // Also shows that writing resumes at the end after a patch, not behind the patched header.
    file.WriteEnd(0);
    EXPECT_TRUE(file.Ok());
  }
  fclose(f);
  // Added only now because the in-memory comparison above was made without an end block.
  direct.WriteEnd(0);
  EXPECT_EQ(voktest::ReadFile(dir / "a.vok"), "prefix" + direct.Bytes());
}

TEST(WriterBlocks, TruncateDropsAStreamedEntryInMemoryAndInAFile) {
  const EntrySpec desc = StoredFile("f", "abc");
  ArchiveWriter mem;
  mem.WriteMarker();
  const uint64_t at = mem.WriteEntryHeader(desc);
  mem.WriteRaw(std::string("abc"));
  ASSERT_TRUE(mem.Truncate(at));
  EXPECT_EQ(mem.Position(), at);
  EXPECT_EQ(mem.Bytes(), std::string("Vok!\x1A\x07\x00", 7));
  EXPECT_FALSE(mem.PatchEntryHeader(at, desc));  // the header is gone
  // Position is now at, so at + 1 lies past the end; Truncate must refuse to extend the archive.
  EXPECT_FALSE(mem.Truncate(at + 1));

  voktest::TempDir dir;
  FILE* f = fopen((dir / "t.vok").c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  {
    ArchiveWriter file(f);
    file.WriteMarker();
    const uint64_t fat = file.WriteEntryHeader(desc);
    // Far longer than the entry that replaces it, so any bytes left behind by the truncation would
    // show in the final comparison.
    file.WriteRaw(std::string(5000, 'x'));
    ASSERT_TRUE(file.Truncate(fat));
    file.WriteEntry(desc, "abc");
    EXPECT_TRUE(file.Ok());
  }
  // Closing flushes stdio's buffer; reading the file back before this could miss the last bytes.
  fclose(f);
  ArchiveWriter direct;
  direct.WriteMarker();
  direct.WriteEntry(desc, "abc");
  EXPECT_EQ(voktest::ReadFile(dir / "t.vok"), direct.Bytes());
}

// SimpleArchive must equal the same blocks written by hand with zero flags, and the
// self-extracting image is the module followed directly by the archive, with no padding between
// them.
TEST(WriterBlocks, SimpleArchiveAndSelfExtractingImage) {
  const std::string a = SimpleArchive({{"one", "1"}, {"two", "22"}});
  ArchiveWriter w;
  w.WriteMarker();
  w.WriteArchiveHeader(0);
  w.WriteEntry(StoredFile("one", "1"), "1");
  w.WriteEntry(StoredFile("two", "22"), "22");
  w.WriteEnd(0);
  EXPECT_EQ(a, w.Bytes());
  EXPECT_EQ(MakeSelfExtracting("MODULE", a), "MODULE" + a);
}

}  // namespace
