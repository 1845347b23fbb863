#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "plist_scan.h"

namespace quorvel::core::plist {

namespace {

constexpr std::string_view kElements[] = {"plist", "array", "dict", "key",  "string", "integer",
                                          "real",  "date",  "data", "true", "false"};

bool xml_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// One pass over the markup, keeping the elements still open. libplist reads comments to "-->",
// character data to "]]>", instructions to "?>" and honours double quotes inside tags and
// declarations; where the first ">" would end a tag or declaration elsewhere, the text is
// refused.
class XmlOutline {
 public:
  explicit XmlOutline(std::string_view text) : s_(text) {}

  Result<Outline> run() {
    while (i_ < s_.size() && !after_end_) {
      if (s_[i_] != '<') {
        if (top_done() && !xml_space(s_[i_])) out_.text_after_end = true;
        ++i_;
        continue;
      }
      TRY(markup());
    }
    if (after_end_) scan_after_end();
    if (open_top_ && out_.text_after_end) return not_a_property_list();
    return std::move(out_);
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<std::string_view> open_;  // element names, the <plist> wrapper included
  bool wrapped_ = false;                // open_[0] is <plist>
  int containers_ = 0;
  int values_at_top_ = 0;
  bool top_is_dict_ = false;
  bool open_top_ = false;  // the top value is a self-closing container
  bool after_end_ = false;  // past </plist> or a second top-level value: libplist reads no further
  Outline out_;

  bool at(std::string_view word) const { return s_.substr(i_).starts_with(word); }
  std::size_t top_level() const { return wrapped_ ? 1 : 0; }
  bool top_done() const { return values_at_top_ > 0 && open_.size() == top_level(); }

  // Moves past `end` searched from `from`; an unclosed construct ends the text.
  void skip_past(std::string_view end, std::size_t from) {
    const std::size_t at = s_.find(end, from);
    i_ = at == std::string_view::npos ? s_.size() : at + end.size();
  }

  // The position of the ">" ending the tag or declaration at `from`, when no quote or bracket
  // could make the parser end it elsewhere.
  std::optional<std::size_t> plain_end(std::size_t from, bool declaration) const {
    const std::size_t end = s_.find('>', from);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view inner = s_.substr(from + 1, end - from - 1);
    if (std::count(inner.begin(), inner.end(), '"') % 2 != 0) return std::nullopt;
    if (inner.find('<') != std::string_view::npos) return std::nullopt;
    const bool odd_apostrophes = std::count(inner.begin(), inner.end(), '\'') % 2 != 0;
    if (declaration && (inner.find('[') != std::string_view::npos || odd_apostrophes)) return std::nullopt;
    return end;
  }

  Result<void> markup() {
    if (at("<!--")) return skip_past("-->", i_ + 4), Result<void>{};
    if (at("<![CDATA[")) {
      if (top_done()) out_.text_after_end = true;
      return skip_past("]]>", i_ + 9), Result<void>{};
    }
    if (at("<?")) return skip_past("?>", i_ + 2), Result<void>{};
    if (at("<!DOCTYPE")) {
      const auto end = plain_end(i_, true);
      if (!end) return not_a_property_list();
      i_ = *end + 1;
      return {};
    }
    if (at("<!")) return not_a_property_list();
    const auto end = plain_end(i_, false);
    if (!end) return not_a_property_list();
    const std::string_view inner = s_.substr(i_ + 1, *end - i_ - 1);
    i_ = *end + 1;
    if (inner.starts_with('/')) return end_tag(inner.substr(1));
    return start_tag(inner);
  }

  Result<void> end_tag(std::string_view inner) {
    const std::string_view name = inner.substr(0, inner.find_first_of(" \t\r\n"));
    if (open_.empty() || open_.back() != name) return not_a_property_list();
    open_.pop_back();
    if (name == "array" || name == "dict") --containers_;
    if (name == "plist") after_end_ = true;
    return {};
  }

  Result<void> start_tag(std::string_view inner) {
    const bool self_closing = inner.ends_with('/');
    const std::string_view name = inner.substr(0, inner.find_first_of(" \t\r\n/"));
    if (std::find(std::begin(kElements), std::end(kElements), name) == std::end(kElements))
      return not_a_property_list();
    if (name == "plist" && open_.empty() && values_at_top_ == 0) {
      if (!self_closing) open_.push_back(name);
      wrapped_ = !self_closing;
      return {};
    }
    const bool top = open_.size() == top_level();
    if (top && !count_top_value(name)) return {};
    const bool container = name == "array" || name == "dict";
    // libplist keeps a top-level <dict/> or <array/> open and reads what follows into it, even
    // past </plist>: such a value must stand alone.
    if (top && container && self_closing) open_top_ = true;
    // An empty container is a level of the tree all the same.
    if (container && containers_ + 1 > kMaxDepth) return nested_too_deep();
    if (self_closing) return {};
    if (container) {
      ++containers_;
      open_.push_back(name);
      return {};
    }
    const std::string_view text = TRY(content(name));
    if (name == "key" && top_is_dict_ && containers_ == 1 && open_.size() == top_level() + 1)
      out_.top_keys.emplace_back(text);
    return {};
  }

  // Notes one more top-level value; false when it is a second one, which libplist never reads.
  bool count_top_value(std::string_view name) {
    if (++values_at_top_ > 1) {
      out_.text_after_end = true;
      after_end_ = true;
      return false;
    }
    top_is_dict_ = name == "dict";
    return true;
  }

  // The raw text of the element `name` just opened, up to its end tag, comments and character
  // data included as written. Anything else before the end tag, or no end tag, is refused.
  Result<std::string_view> content(std::string_view name) {
    const std::size_t from = i_;
    while (true) {
      const std::size_t lt = s_.find('<', i_);
      if (lt == std::string_view::npos) return not_a_property_list();
      i_ = lt;
      const bool comment = at("<!--");
      if (comment || at("<![CDATA[")) {
        const std::string_view end = comment ? "-->" : "]]>";
        const std::size_t close = s_.find(end, i_ + (comment ? 4 : 9));
        if (close == std::string_view::npos) return not_a_property_list();
        i_ = close + end.size();
        continue;
      }
      if (!at("</") || s_.substr(lt + 2, name.size()) != name) return not_a_property_list();
      std::size_t k = lt + 2 + name.size();
      while (k < s_.size() && xml_space(s_[k])) ++k;
      if (k >= s_.size() || s_[k] != '>') return not_a_property_list();
      i_ = k + 1;
      return s_.substr(from, lt - from);
    }
  }

  // libplist stops reading here; all that matters is whether more than white space, comments,
  // instructions and declarations follow.
  void scan_after_end() {
    while (i_ < s_.size() && !out_.text_after_end) {
      if (xml_space(s_[i_])) {
        ++i_;
      } else if (at("<!--")) {
        skip_past("-->", i_ + 4);
      } else if ((at("<?") || at("<!")) && !at("<![CDATA[")) {
        skip_past(">", i_);
      } else {
        out_.text_after_end = true;
      }
    }
  }
};

struct KeysFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

// The raw keys as libplist reads them (entities, comments and character data), each key the
// only one of its own dictionary so none replaces another.
Result<std::vector<std::string>> decoded(const std::vector<std::string>& raw_keys) {
  std::string wrapped = "<plist><array>";
  for (const std::string& raw : raw_keys) wrapped += "<dict><key>" + raw + "</key><true/></dict>";
  wrapped += "</array></plist>";
  plist_t parsed = nullptr;
  plist_from_xml(wrapped.data(), static_cast<std::uint32_t>(wrapped.size()), &parsed);
  std::unique_ptr<void, KeysFree> owned(parsed);
  if (parsed == nullptr || plist_array_get_size(parsed) != raw_keys.size()) return not_a_property_list();
  std::vector<std::string> keys;
  for (std::uint32_t n = 0; n < raw_keys.size(); ++n) {
    plist_t dict = plist_array_get_item(parsed, n);
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    char* key = nullptr;
    plist_t item = nullptr;
    if (it != nullptr) plist_dict_next_item(dict, it, &key, &item);
    std::free(it);
    if (key == nullptr) return not_a_property_list();
    keys.emplace_back(key);
    std::free(key);
  }
  return keys;
}

}  // namespace

Result<Outline> outline_xml(std::string_view text) {
  Outline outline = TRY(XmlOutline(text).run());
  if (!outline.top_keys.empty()) outline.top_keys = TRY(decoded(outline.top_keys));
  return outline;
}

}  // namespace quorvel::core::plist
