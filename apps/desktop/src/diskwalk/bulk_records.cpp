#include <cstring>

#include "quorvel/desktop/diskwalk.h"

namespace quorvel::desktop::diskwalk::bulk {

namespace {

// The bytes of one record, with reads that never leave it.
class Record {
 public:
  explicit Record(std::span<const std::byte> bytes) : bytes_(bytes) {}

  template <class T>
  T read(std::size_t offset) const {
    T value{};
    // The system packs records without regard to alignment: copy, never cast.
    if (offset <= bytes_.size() && sizeof(T) <= bytes_.size() - offset) {
      std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    }
    return value;
  }

  // The name the reference at `at` points to, without its final NUL; none when it lies outside.
  std::optional<std::string> name_at(std::size_t at) const {
    const auto offset = static_cast<std::int64_t>(read<std::int32_t>(at));
    const std::uint32_t length = read<std::uint32_t>(at + 4);
    const std::int64_t start = static_cast<std::int64_t>(at) + offset;
    if (length == 0 || start < 0 || static_cast<std::uint64_t>(start) + length > bytes_.size()) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes_.data()) + start, length - 1);
  }

 private:
  std::span<const std::byte> bytes_;
};

Entry entry_of(const Record& r) {
  Entry e;
  e.device = static_cast<std::uint32_t>(r.read<std::int32_t>(32));
  e.folder = r.read<std::uint32_t>(36) == kFolderType;
  e.file_id = r.read<std::uint64_t>(40);
  e.links = r.read<std::uint32_t>(48);
  if (e.folder) {
    e.name = r.name_at(24);
  } else if (r.read<std::uint32_t>(16) & kAllocatedSizeBit) {
    const std::int64_t size = r.read<std::int64_t>(52);
    e.allocated = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  }
  return e;
}

}  // namespace

void read_records(std::span<const std::byte> buffer, std::uint32_t count, std::vector<Entry>& out) {
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t length = Record(buffer.subspan(at)).read<std::uint32_t>(0);
    if (length == 0 || length > buffer.size() - at) return;
    out.push_back(entry_of(Record(buffer.subspan(at, length))));
    at += length;
  }
}

}  // namespace quorvel::desktop::diskwalk::bulk
