/*
 * Checks the property list reader and writer through parse, write, read_file and iso8601, and one
 * layer down through the outline_xml and outline_binary scans that measure nesting on the raw
 * bytes. Input comes from three sources: Value trees built by small helpers and passed to write,
 * XML text spelled out in the tests, and binary bytes laid out by hand for object graphs that a
 * tree can't express. In the two randomised tests libplist parses the same bytes as the scan, and
 * its tree is the yardstick for what the scan must have noticed.
 */
#include "quorvel/core/plist.h"

#include "../src/plist_scan.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <functional>
#include <random>
#include <set>

#include "testkit.h"

namespace plist = quorvel::core::plist;
using plist::Format;
using plist::Type;
using plist::Value;
using quorvel::testkit::TempDir;

namespace plist_test {

Value str(std::string text) {
  Value v;
  v.type = Type::string;
  v.text = std::move(text);
  return v;
}

// Keeps the pairs in the order given and doesn't look for equal keys, so keeping them unique is up
// to the caller.
Value dict(std::vector<std::pair<std::string, Value>> entries) {
  Value v;
  v.type = Type::dict;
  v.entries = std::move(entries);
  return v;
}

// A dictionary holding an array holding a dictionary... `depth` containers in all.
Value nested(int depth) {
  // Works from the inside out: the innermost container is an array, and each round wraps it once
  // more, a dictionary on odd levels and an array on even ones. nested(1) is a bare array,
  // nested(3) an array holding a dictionary holding an array. nested(64) therefore has a
  // dictionary outermost and nested(65) an array.
  Value v;
  v.type = Type::array;
  for (int level = 1; level < depth; ++level) {
    Value outer;
    if (level % 2 == 0) {
      outer.type = Type::array;
      outer.items.push_back(std::move(v));
    } else {
      outer = dict({{"k", std::move(v)}});
    }
    v = std::move(outer);
  }
  return v;
}

std::string be32(std::uint32_t n) {
  // Most significant byte first, the order binary lists use; each cast keeps the low eight bits.
  // 300, or 0x12C, becomes the bytes 00 00 01 2C.
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// A binary list of `count` arrays, written by hand since the writer can't make shared or
// cyclic objects: array i refers to the objects `refs(i)` names (4-byte references).
std::string binary_arrays(std::uint32_t count, const std::function<std::vector<std::uint32_t>(std::uint32_t)>& refs) {
  // For two arrays where array 0 names array 1 and array 1 is empty, the header fills bytes 0 to
  // 7, array 0 takes 8 to 12, array 1 is byte 13, the offset table 14 to 21 and the trailer 22 to
  // 53.
  std::string b = "bplist00";
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i < count; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(b.size()));
    const std::vector<std::uint32_t> to = refs(i);
    // The high half of this marker byte says array, the low half holds the number of references.
    // 15 in the low half would announce a separate length, so `refs` must not return more than 14.
    b += static_cast<char>(0xA0 | to.size());
    for (std::uint32_t r : to) b += be32(r);
  }
  const auto table = static_cast<std::uint32_t>(b.size());
  for (std::uint32_t o : offsets) b += be32(o);
  std::string trailer(32, '\0');
  trailer[6] = 4;  // offset size
  trailer[7] = 4;  // reference size
  // The trailer's counts are eight bytes wide, so these writes fill the low four and leave the
  // rest zero. Bytes 16 to 23 stay zero as well, which makes array 0 the top object.
  trailer.replace(12, 4, be32(count));
  trailer.replace(28, 4, be32(table));
  return b + trailer;
}

// How many containers deep libplist's tree goes.
int depth_of(plist_t node) {
  // A scalar counts 0 and an empty container 1; a filled one is one deeper than its deepest child,
  // so an array holding an empty array gives 2. It recurses once per level, so it suits trees of
  // modest depth.
  int below = 0;
  if (plist_get_node_type(node) == PLIST_ARRAY) {
    for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i)
      below = std::max(below, depth_of(plist_array_get_item(node, i)));
    return below + 1;
  }
  if (plist_get_node_type(node) != PLIST_DICT) return 0;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(node, &it);
  // A null item after the call means that the entries have run out, hence the reset before each
  // round. The key is a copy that the caller frees; the item still belongs to the dictionary.
  for (plist_t item = nullptr;; item = nullptr) {
    char* key = nullptr;
    plist_dict_next_item(node, it, &key, &item);
    std::free(key);
    if (item == nullptr) break;
    below = std::max(below, depth_of(item));
  }
  std::free(it);
  return below + 1;
}

// The keys of libplist's top-level dictionary.
std::set<std::string> keys_of(plist_t dict) {
  std::set<std::string> keys;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  for (plist_t item = nullptr;; item = nullptr) {
    char* key = nullptr;
    plist_dict_next_item(dict, it, &key, &item);
    // The key is copied into the set before it is freed, and only when an entry came back: past
    // the end it may be null, which std::string can't take.
    if (item != nullptr) keys.insert(key);
    std::free(key);
    if (item == nullptr) break;
  }
  std::free(it);
  return keys;
}

// A document of `pieces` fragments drawn from `fragments`, after `start`.
std::string soup(std::mt19937& rng, const std::vector<std::string>& fragments, std::string start, int pieces) {
  // `fragments` must not be empty, since the remainder is taken by its size.
  for (int i = 0; i < pieces; ++i) start += fragments[rng() % fragments.size()];
  return start;
}

Value sample() {
  Value number;
  number.type = Type::integer;
  number.integer = -5;
  Value when;
  when.type = Type::date;
  // Counted from the start of 2001: 8,404 days of 86,400 seconds plus 36,630 seconds.
  when.real = 726142230;  // 2024-01-05T10:10:30Z
  Value list;
  list.type = Type::array;
  list.items = {str("a"), str("b")};
  Value flag;
  flag.type = Type::boolean;
  flag.boolean = true;
  Value blob;
  blob.type = Type::data;
  // The length is given because the first byte is zero: built from the literal alone, the string
  // would end there and hold nothing.
  blob.text = std::string("\0\x01\xff", 3);
  return dict({{"CFBundleIdentifier", str("com.acme.shop")},
               {"Count", number},
               {"CreationDate", when},
               {"List", list},
               {"Flag", flag},
               {"Blob", blob},
               {"Inner", dict({{"Name", str("x & y")}})}});
}

}  // namespace
using namespace plist_test;

TEST(Plist, BothFormsReadBackTheSameTree) {
  for (Format format : {Format::xml, Format::binary}) {
    SCOPED_TRACE(format == Format::xml ? "xml" : "binary");
    // parse is not told the form and has to recognise it from the bytes; `doc->format` below shows
    // which one it found.
    auto doc = plist::parse(plist::write(sample(), format));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_EQ(doc->format, format);
    const Value& root = doc->root;
    ASSERT_EQ(root.type, Type::dict);
    ASSERT_NE(root.find_string("CFBundleIdentifier"), nullptr);
    EXPECT_EQ(*root.find_string("CFBundleIdentifier"), "com.acme.shop");
    EXPECT_EQ(root.find("Count")->integer, -5);
    EXPECT_EQ(root.find_string("Count"), nullptr);  // present, but not a string
    EXPECT_EQ(root.find("Missing"), nullptr);
    EXPECT_EQ(plist::iso8601(root.find("CreationDate")->real), "2024-01-05T10:10:30Z");
    EXPECT_EQ(root.find("List")->items.size(), 2u);
    EXPECT_TRUE(root.find("Flag")->boolean);
    EXPECT_EQ(root.find("Blob")->text, std::string("\0\x01\xff", 3));
    // A bare ampersand isn't allowed in XML text, so in that form the writer has to escape it and
    // the reader to undo it.
    EXPECT_EQ(*root.find("Inner")->find_string("Name"), "x & y");
    EXPECT_TRUE(doc->repeated_top_keys.empty());
    EXPECT_FALSE(doc->text_after_end);
  }
}

TEST(Plist, RepeatedTopLevelKeysAreReported) {
  const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
)";
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> repeated;
  };
  // In the entity case `&amp;` and `&#38;` spell one character, so keys are compared after
  // decoding, not as raw text. The nested case repeats B only in an inner dictionary, while the
  // top level has A and C once each, so nothing is reported.
  const std::vector<Case> cases = {
      {"twice", "<dict><key>A</key><string>1</string><key>A</key><string>2</string></dict>", {"A"}},
      {"entity spelled apart", "<dict><key>a&amp;b</key><true/><key>a&#38;b</key><false/></dict>", {"a&b"}},
      {"nested repeats don't count",
       "<dict><key>A</key><dict><key>B</key><string/><key>B</key><string/></dict><key>C</key><array/></dict>",
       {}},
      {"comment hides nothing", "<dict><!-- <key>A</key> --><key>A</key><integer>1</integer></dict>", {}},
      // Spellings the parser reads as the same key, which an earlier check missed.
      {"character data", "<dict><key>A</key><true/><key><![CDATA[A]]></key><false/></dict>", {"A"}},
      {"comment inside the key", "<dict><key>A</key><true/><key>A<!-- x --></key><false/></dict>", {"A"}},
      {"space before the end tag's >", "<dict><key>A</key ><true/><key>A</key\n><false/></dict>", {"A"}},
      {"end tag inside character data", "<dict><key><![CDATA[A</key>]]></key><true/><key>A&lt;/key&gt;</key><true/></dict>",
       {"A</key>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = plist::parse(head + c.body + "\n</plist>\n");
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    // A repeat doesn't make the parse fail. It is listed once for its two appearances, in decoded
    // form.
    EXPECT_EQ(doc->repeated_top_keys, c.repeated);
  }
  // libplist keeps the last of two equal keys: the check above is what tells them apart.
  auto doc = plist::parse(head + cases[0].body + "</plist>");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc->root.find_string("A"), "2");

  // Binary: two keys of one length, the second rewritten to equal the first.
  std::string bytes = plist::write(dict({{"KeyA", str("1")}, {"KeyB", str("2")}}), Format::binary);
  auto at = bytes.find("KeyB");
  ASSERT_NE(at, std::string::npos);
  // The new key has the same four characters' length, so the length in the string's marker and the
  // positions in the offset table stay right.
  bytes.replace(at, 4, "KeyA");
  auto bin = plist::parse(bytes);
  ASSERT_TRUE(bin.has_value());
  EXPECT_EQ(bin->repeated_top_keys, std::vector<std::string>{"KeyA"});
}

TEST(Plist, WhatFollowsTheTopValue) {
  const std::string open = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>A</key><string>x</string></dict>";
  struct Case {
    const char* name;
    std::string text;
    bool after;
  };
  // All of these parse; just the flag differs. What counts as the end is the close of the first
  // top-level value, not the closing plist tag: the last case puts its second value before that
  // tag and still sets the flag.
  const std::vector<Case> cases = {
      {"white space and a comment", open + "\n</plist>\n  <!-- done -->\n", false},
      {"text after the closing tag", open + "</plist>trailing", true},
      {"an element after the closing tag", open + "</plist><dict/>", true},
      {"a second top-level value", open + "<string>more</string></plist>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = plist::parse(c.text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    EXPECT_EQ(doc->text_after_end, c.after);
  }
}

TEST(Plist, NotAPropertyList) {
  // Quite different failures share one message: text that is no list, a binary header with too few
  // bytes behind it for the 32-byte trailer, unclosed tags, and markup whose end the scan can't be
  // sure of.
  for (std::string text : {std::string(), std::string("{\"json\": true}"), std::string("bplist00garbage"),
                           std::string("<plist><dict><key>A</key>"),
                           // a top-level key whose end the check can't find
                           std::string("<plist><dict><key>A</key x><true/></dict></plist>"),
                           std::string("<plist><dict><key>A<!-- </key><true/></dict></plist>"),
                           // where quotes or brackets could end a tag elsewhere for the parser
                           std::string("<plist><dict><key x=\">\">A</key><true/></dict></plist>"),
                           std::string("<!DOCTYPE plist [ <!ENTITY x \"y\"> ]><plist><dict/></plist>"),
                           std::string("<plist><array><!DOCTYPE x \"></array>\"><array/></array></plist>")}) {
    SCOPED_TRACE(text);
    auto doc = plist::parse(text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message(), "serialization error: not a property list");
  }
}

TEST(Plist, ReadFileTakesOnlySmallRegularFiles) {
  TempDir dir;
  auto good = dir.file("Info.plist", plist::write(sample(), Format::binary));
  auto read = plist::read_file(good);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->format, Format::binary);

  auto fifo = dir / "fifo.plist";
  // Nothing opens this pipe for writing, so a reader that opened it in the ordinary way would hang
  // the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Through the link the device delivers bytes without end while its reported size is 0, so a look
  // at the size alone would let it pass.
  auto link = dir.symlink("zero.plist", "/dev/zero");
  auto folder = dir.dir("folder.plist");
  for (const auto& p : {fifo, link, folder}) {
    SCOPED_TRACE(p);
    auto r = plist::read_file(p);  // never blocks, never reads without end
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), quorvel::core::Error::Kind::io);
  }
  // 5,000 blanks against a limit of 4,096. They are no property list either, so EFBIG also shows
  // that the size is judged before the content.
  auto big = dir.file("big.plist", std::string(5000, ' '));
  auto r = plist::read_file(big, 4096);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().os_error(), EFBIG);
  auto missing = plist::read_file(dir / "missing.plist");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_error(), ENOENT);
}

TEST(Plist, DatesAsIsoText) {
  struct Case {
    double seconds;
    const char* text;
  };
  // -0.5 shows that fractions go down to the earlier second; cutting toward zero would give
  // 2001-01-01. -978307200 is 11,323 days before 2001, the Unix epoch. 1e300 is far beyond any
  // calendar date and gives the same text as 0.
  for (const auto& c : std::vector<Case>{{0, "2001-01-01T00:00:00Z"},
                                         {726142830.75, "2024-01-05T10:20:30Z"},
                                         {-0.5, "2000-12-31T23:59:59Z"},
                                         {-978307200, "1970-01-01T00:00:00Z"},
                                         {1e300, "2001-01-01T00:00:00Z"}}) {
    EXPECT_EQ(plist::iso8601(c.seconds), c.text) << c.seconds;
  }
}

TEST(Plist, XmlDateTextReadsBackUnchanged) {
  auto doc = plist::parse(
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CreationDate</key>"
      "<date>2024-01-05T10:20:30Z</date></dict></plist>");
  ASSERT_TRUE(doc.has_value());
  const Value* when = doc->root.find("CreationDate");
  ASSERT_NE(when, nullptr);
  EXPECT_EQ(when->type, Type::date);
  EXPECT_EQ(plist::iso8601(when->real), "2024-01-05T10:20:30Z");
}

TEST(Plist, NestingIsBoundedInBothForms) {
  for (Format format : {Format::xml, Format::binary}) {
    SCOPED_TRACE(format == Format::xml ? "xml" : "binary");
    auto outline = [format](const std::string& bytes) {
      return format == Format::xml ? plist::outline_xml(bytes) : plist::outline_binary(bytes);
    };
    // Measured on the bytes, before libplist builds anything.
    EXPECT_TRUE(outline(plist::write(nested(64), format)).has_value());
    // 64 is the last depth accepted. parse has to agree with the scan on both sides of the limit,
    // and names the depth in its message instead of the general refusal.
    EXPECT_FALSE(outline(plist::write(nested(65), format)).has_value());
    auto within = plist::parse(plist::write(nested(64), format));
    ASSERT_TRUE(within.has_value()) << within.error().message();
    auto deeper = plist::parse(plist::write(nested(65), format));
    ASSERT_FALSE(deeper.has_value());
    EXPECT_EQ(deeper.error().message(), "serialization error: property list nested deeper than 64 levels");
  }
}

// These once crashed the whole scan: a 900 KB Info.plist of 60,000 nested arrays (the conversion
// recursed once per level), and 100,000 binary levels (libplist's own reader recursed).
TEST(Plist, HostileNestingIsUnreadableNotACrash) {
  const int n = 60000;
  std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < n; ++i) xml += "<array>";
  for (int i = 0; i < n; ++i) xml += "</array>";
  xml += "</plist>";
  std::string unclosed = "<plist>";
  // 120,000 dictionaries are opened and none is closed. The message expected is the one for depth,
  // so the limit has to trip while tags are still opening, before the missing ends matter.
  for (int i = 0; i < 2 * n; ++i) unclosed += "<dict><key>k</key>";
  // Array i refers to array i + 1 and the last is empty, so the objects form one chain as deep as
  // it is long. The condition keeps the last array from pointing past the table.
  const std::string chain = binary_arrays(100000, [](std::uint32_t i) {
    return i + 1 < 100000 ? std::vector<std::uint32_t>{i + 1} : std::vector<std::uint32_t>{};
  });
  for (const std::string& bytes : {xml, unclosed, chain}) {
    auto doc = plist::parse(bytes);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message(), "serialization error: property list nested deeper than 64 levels");
  }
}

// libplist copies a shared object at each reference and follows a cycle until its stack ends.
TEST(Plist, BinaryObjectsSharedOrCyclicAreUnreadable) {
  // Each array names the next one twice, so copying at each reference doubles the number per
  // level: array 39 would be built 2^39 times, over 500 billion. The chain is 40 deep, under the
  // limit of 64, so the depth limit alone would not refuse it.
  const std::string shared = binary_arrays(40, [](std::uint32_t i) {
    return i + 1 < 40 ? std::vector<std::uint32_t>{i + 1, i + 1} : std::vector<std::uint32_t>{};
  });
  // 1 - i sends array 0 to array 1 and back again. The next list refers to object 7 where only 0
  // and 1 exist.
  const std::string cycle = binary_arrays(2, [](std::uint32_t i) { return std::vector<std::uint32_t>{1 - i}; });
  const std::string out_of_range = binary_arrays(2, [](std::uint32_t) { return std::vector<std::uint32_t>{7}; });
  for (const std::string& bytes : {shared, cycle, out_of_range}) {
    auto doc = plist::parse(bytes);
    EXPECT_FALSE(doc.has_value());
  }
  // A leaf shared by every reference, as writers share equal keys and strings, stays readable.
  const std::string leaves = binary_arrays(2, [](std::uint32_t i) {
    // The parentheses matter: they make 14 references to object 1, where braces would make the two
    // references 14 and 1. 14 is also the most that the one-byte marker can count.
    return i == 0 ? std::vector<std::uint32_t>(14, 1) : std::vector<std::uint32_t>{};
  });
  auto doc = plist::parse(leaves);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_EQ(doc->root.items.size(), 14u);
}

// The check reads tags as libplist does: every key libplist keeps, the check saw, so no repeat
// hides from it. Documents are drawn from fragments of the spellings that once parted them.
TEST(Plist, RepeatCheckSeesEveryKeyTheParserKeeps) {
  const std::vector<std::string> fragments = {
      "<array>", "</array>", "<dict>", "</dict>", "<dict/>", "<array/>", "<plist>", "</plist>", "<key>A</key>",
      "<key>B</key>", "<key><![CDATA[A]]></key>", "<key>A<!-- c --></key>", "<key>A</key >", "<key>A</key\n>",
      "<key>&#65;</key>", "<key x=\"1\">A</key>", "<key>A", "</key>", "<true/>", "<string>x</string>",
      "<string><![CDATA[</string>]]></string>", "<!-- <key>A</key> -->", "<![CDATA[<array>]]>", "<?pi <key>A</key> ?>",
      "<!DOCTYPE x>", "<!--", "-->", "<![CDATA[", "]]>", " ", "x", "<integer>1</integer>"};
  std::mt19937 rng(42);
  for (int round = 0; round < 20000; ++round) {
    const std::string doc = soup(rng, fragments, rng() % 2 ? "<plist>" : "", 1 + static_cast<int>(rng() % 30));
    // The scan may refuse what libplist accepts, and may list keys that libplist drops. The one
    // failure is a key that libplist kept and the scan missed.
    auto outline = plist::outline_xml(doc);
    plist_t parsed = nullptr;
    plist_from_xml(doc.data(), static_cast<std::uint32_t>(doc.size()), &parsed);
    // A null pointer means that libplist couldn't read the mixture, so there is nothing to compare
    // or to free.
    if (parsed == nullptr) continue;
    if (outline && plist_get_node_type(parsed) == PLIST_DICT) {
      const std::set<std::string> seen(outline->top_keys.begin(), outline->top_keys.end());
      for (const std::string& key : keys_of(parsed)) EXPECT_TRUE(seen.contains(key)) << key << " in " << doc;
    }
    plist_free(parsed);
  }
}

// Closing tags hidden in comments, instructions and character data never let a deeper
// document past the depth check: nests of 40 to 90 levels with such noise between the tags.
TEST(Plist, DepthCheckSeesEveryLevelTheParserBuilds) {
  const std::vector<std::string> noise = {"", "", "<!-- </array></dict> -->", "<?pi </array> ?>", "<!---->",
                                          "<!-- <array> -->", "<?pi <dict> ?>"};
  const std::vector<std::string> leaves = {"<true/>", "<string><![CDATA[</array>]]></string>",
                                           "<string>&lt;/array&gt;</string>", "<array/>"};
  std::mt19937 rng(7);
  int deeper_read = 0;
  for (int round = 0; round < 400; ++round) {
    // 40 to 89 wrapped levels, and an `<array/>` leaf adds one. So 64 levels around `<true/>` must
    // pass, while 64 around `<array/>` are 65 deep and must be refused.
    const int levels = 40 + static_cast<int>(rng() % 50);
    std::string doc = "<plist>", closers;
    for (int level = 0; level < levels; ++level) {
      const bool dict = rng() % 3 == 0;
      doc += noise[rng() % noise.size()] + (dict ? "<dict>" + noise[rng() % noise.size()] + "<key>k</key>" : "<array>");
      // Put in front of the earlier closers, so that the innermost container closes first.
      closers = noise[rng() % noise.size()] + (dict ? "</dict>" : "</array>") + closers;
    }
    doc += leaves[rng() % leaves.size()] + closers + "</plist>";
    plist_t parsed = nullptr;
    plist_from_xml(doc.data(), static_cast<std::uint32_t>(doc.size()), &parsed);
    ASSERT_NE(parsed, nullptr) << doc;
    // The expected answer comes from the tree libplist built, not from `levels`, which leaves out
    // the leaf.
    const int depth = depth_of(parsed);
    plist_free(parsed);
    if (depth > 64) ++deeper_read;
    EXPECT_EQ(plist::outline_xml(doc).has_value(), depth <= 64) << depth << ": " << doc;
  }
  // Keeps the test from passing emptily: had libplist dropped the deep levels, no document past
  // the limit would have been tried.
  EXPECT_GT(deeper_read, 0);
}
