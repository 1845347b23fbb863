// Reading the records of a macOS bulk attribute listing, from buffers made here.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quorvel/desktop/diskwalk.h"

namespace quorvel::desktop::diskwalk {
namespace diskwalk_records_test {

// One record as the system packs it: the fixed part, then the name.
struct Fields {
  // With this bit set, the allocated field counts; the row that clears it expects a size of 0
  // although the field still holds 4096.
  std::uint32_t file_attrs = bulk::kAllocatedSizeBit;
  std::int32_t device = 7;
  std::uint32_t type = 1;
  std::uint64_t file_id = 42;
  std::uint32_t links = 1;
  std::int64_t allocated = 4096;
  std::string name = "entry";
  std::int32_t name_offset = 36;  // from the reference at 24 to the name at 60
  // The default name "entry" gives 6; any other value is written as it stands, so a test can claim
  // more than the record holds.
  std::uint32_t name_length = 0;  // 0: the name's length with its NUL
};

// Grows the buffer with zero bytes when the value would end past it, and copies bytewise because
// some offsets, such as 52 for eight bytes, are unaligned.
template <class T>
void put(std::vector<std::byte>& b, std::size_t at, T v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}

std::vector<std::byte> record(const Fields& f) {
  // Starts zeroed, so the offsets not written below, such as 8, 12 and 20, read as 0.
  std::vector<std::byte> b(60);
  put<std::uint32_t>(b, 4, 0x8000000f);  // common attributes returned
  put<std::uint32_t>(b, 16, f.file_attrs);
  put<std::int32_t>(b, 24, f.name_offset);
  put<std::uint32_t>(b, 28, f.name_length ? f.name_length : static_cast<std::uint32_t>(f.name.size() + 1));
  put<std::int32_t>(b, 32, f.device);
  put<std::uint32_t>(b, 36, f.type);
  put<std::uint64_t>(b, 40, f.file_id);
  put<std::uint32_t>(b, 48, f.links);
  put<std::int64_t>(b, 52, f.allocated);  // not 8-aligned: the reader must copy
  for (char c : f.name) b.push_back(static_cast<std::byte>(c));
  b.push_back(std::byte{0});
  while (b.size() % 8) b.push_back(std::byte{0});
  // Written last, since the length includes the name and its padding: "entry" ends at 66 and is
  // padded to 72.
  put<std::uint32_t>(b, 0, static_cast<std::uint32_t>(b.size()));
  return b;
}

// Lays the records end to end, then drops `cut` bytes from the tail, so the last record claims
// more than is left. `count` is passed separately so that it can disagree with the records
// present.
std::vector<Entry> read(const std::vector<std::vector<std::byte>>& records, std::uint32_t count, std::size_t cut = 0) {
  std::vector<std::byte> buffer;
  for (const auto& r : records) buffer.insert(buffer.end(), r.begin(), r.end());
  if (cut) buffer.resize(buffer.size() - cut);
  std::vector<Entry> out;
  bulk::read_records(buffer, count, out);
  return out;
}

// Files are expected without a name even though their records carry one; device 7 and the other
// defaults match those in Fields.
Entry file(std::uint64_t allocated, std::uint64_t id = 42, std::uint32_t links = 1) {
  return Entry{std::nullopt, id, allocated, 7, links, false, false};
}

// The size is fixed at 0 whatever the record says; nullopt stands for a name that can't be read
// from within the record.
Entry folder(std::optional<std::string> name, std::uint64_t id = 42) {
  return Entry{std::move(name), id, 0, 7, 1, true, false};
}

Fields a_folder(std::string name) {
  Fields f;
  f.type = bulk::kFolderType;
  f.name = std::move(name);
  return f;
}

struct Case {
  const char* what;
  std::vector<std::vector<std::byte>> records;
  std::uint32_t count;
  std::size_t cut;
  std::vector<Entry> expected;
};

TEST(BulkRecords, Table) {
  Fields no_size_bit;
  no_size_bit.file_attrs = 0;
  Fields linked;
  linked.file_id = 9;
  linked.links = 3;
  linked.allocated = 8192;
  Fields sized_folder = a_folder("dir");
  sized_folder.allocated = 1 << 20;
  Fields name_past_record = a_folder("far");
  // Counted from the reference at 24, this points to 4024, far beyond a 64-byte record.
  name_past_record.name_offset = 4000;
  Fields name_before_record = a_folder("back");
  // Points to 24 - 100 = -76, which in a buffer of several records would lie in an earlier one.
  name_before_record.name_offset = -100;
  Fields name_too_long = a_folder("long");
  // The name starts properly at 60, but its claimed end at 560 passes the record's 72 bytes.
  name_too_long.name_length = 500;
  Fields negative = Fields{};
  // Must read as 0, since a plain conversion to the unsigned size would give an enormous count.
  negative.allocated = -4096;
  Fields high_device;
  // Device numbers are compared unsigned, so -2 is expected as 0xfffffffe.
  high_device.device = -2;
  // The explicit length keeps all six bytes, the line feed and the invalid UTF-8 byte included.
  const std::string odd_name = std::string("li\nne\xff", 6);

  const std::vector<Case> cases = {
      {"a file and a folder", {record(Fields{}), record(a_folder("src"))}, 2, 0, {file(4096), folder("src")}},
      {"a name carried as bytes", {record(a_folder(odd_name))}, 1, 0, {folder(odd_name)}},
      {"no allocated-size bit", {record(no_size_bit)}, 1, 0, {file(0)}},
      {"a linked file", {record(linked)}, 1, 0, {file(8192, 9, 3)}},
      {"a folder's size ignored", {record(sized_folder)}, 1, 0, {folder("dir")}},
      {"a name past the record", {record(name_past_record)}, 1, 0, {folder(std::nullopt)}},
      {"a name before the record", {record(name_before_record)}, 1, 0, {folder(std::nullopt)}},
      {"a name length past the record", {record(name_too_long)}, 1, 0, {folder(std::nullopt)}},
      {"a negative size", {record(negative)}, 1, 0, {file(0)}},
      {"a negative device", {record(high_device)}, 1, 0, {Entry{std::nullopt, 42, 4096, 0xfffffffe, 1, false, false}}},
      {"a length of 0 ends the buffer", {record(Fields{}), std::vector<std::byte>(64), record(Fields{})}, 3, 0, {file(4096)}},
      {"a truncated record ends it", {record(Fields{}), record(a_folder("cut"))}, 2, 1, {file(4096)}},
      {"fewer records than counted", {record(Fields{})}, 5, 0, {file(4096)}},
      {"more records than counted", {record(Fields{}), record(Fields{})}, 1, 0, {file(4096)}},
      {"nothing", {}, 3, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.records, c.count, c.cut), c.expected) << c.what;
}

// A record shorter than its fields: what lies past it belongs to the next record, so it reads 0.
TEST(BulkRecords, FieldsPastAShortRecordReadZero) {
  std::vector<std::byte> buffer(40);
  // The length ends the record right after the device at 32, the last field that fits, so only the
  // device is expected to be nonzero.
  put<std::uint32_t>(buffer, 0, 36);
  put<std::int32_t>(buffer, 32, 5);
  put<std::uint32_t>(buffer, 36, 0xffff);  // past the record's end: not its object type
  std::vector<Entry> out;
  bulk::read_records(buffer, 1, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Entry{std::nullopt, 0, 0, 5, 0, false, false}));
}

}  // namespace
}  // namespace quorvel::desktop::diskwalk
