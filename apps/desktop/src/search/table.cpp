#include "search/table.h"

#include <algorithm>
#include <array>

#include "quorvel/core/text.h"

namespace quorvel::desktop::search::table {

namespace {

namespace text = core::text;

constexpr std::array<char32_t, 4> kSeparators = {U',', U';', U'\t', U'|'};

// The cells of the line [start, end) at `separator`, a separator inside double quotes being text.
std::vector<Span> cells_of(std::u32string_view t, std::size_t start, std::size_t end, char32_t separator) {
  std::vector<Span> cells;
  bool quoted = false;
  std::size_t cell = start;
  for (std::size_t i = start; i < end; ++i) {
    if (t[i] == U'"') quoted = !quoted;
    if (t[i] == separator && !quoted) {
      cells.push_back({cell, i});
      cell = i + 1;
    }
  }
  cells.push_back({cell, end});
  return cells;
}

// The separator the header line uses: the one it holds most often outside quotes.
char32_t separator_of(std::u32string_view t, Span header) {
  char32_t best = 0;
  std::size_t most = 1;
  for (char32_t separator : kSeparators) {
    const std::size_t cells = cells_of(t, header.start, header.end, separator).size();
    if (cells > most) {
      best = separator;
      most = cells;
    }
  }
  return best;
}

// A cell less the blanks and the double quotes around it.
Span inner(std::u32string_view t, Span cell) {
  while (cell.start < cell.end && (text::is_unicode_space(t[cell.start]) || t[cell.start] == U'"')) ++cell.start;
  while (cell.end > cell.start && (text::is_unicode_space(t[cell.end - 1]) || t[cell.end - 1] == U'"')) --cell.end;
  return cell;
}

// A Markdown table's line between its header and its rows: |---|:--:|.
bool is_rule_line(std::u32string_view t, std::size_t start, std::size_t end) {
  bool dash = false;
  for (std::size_t i = start; i < end; ++i) {
    if (t[i] == U'-') dash = true;
    else if (t[i] != U'|' && t[i] != U':' && t[i] != U'+' && !text::is_unicode_space(t[i])) return false;
  }
  return dash;
}

}  // namespace

Cells secret_cells(std::u32string_view t, Span header, const ColumnName& column) {
  const char32_t separator = separator_of(t, header);
  if (separator == 0) return {.end = header.end};
  const std::vector<Span> names = cells_of(t, header.start, header.end, separator);
  std::vector<std::optional<said::Name>> secret(names.size());
  bool any = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Span name = inner(t, names[i]);
    secret[i] = column(t.substr(name.start, name.end - name.start));
    any = any || secret[i].has_value();
  }
  if (!any) return {.end = header.end};
  Cells found{.end = header.end};
  std::size_t at = header.end;
  while (at < t.size() && (t[at] == U'\r' || t[at] == U'\n')) {
    if (t[at++] == U'\n') break;
  }
  while (at < t.size()) {
    std::size_t end = at;
    while (end < t.size() && t[end] != U'\n') ++end;
    const std::size_t line_end = end > at && t[end - 1] == U'\r' ? end - 1 : end;
    if (!is_rule_line(t, at, line_end)) {
      const std::vector<Span> cells = cells_of(t, at, line_end, separator);
      if (cells.size() != names.size()) break;
      found.end = line_end;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!secret[i]) continue;
        const Span cell = inner(t, cells[i]);
        const std::u32string_view value = t.substr(cell.start, cell.end - cell.start);
        // Every word of a password column is one; other secret columns may hold a flag or a count.
        if (said::is_secret(value, true, *secret[i], said::Link::close)) found.secret.push_back(cell);
      }
    }
    at = end + 1;
  }
  return found;
}

}  // namespace quorvel::desktop::search::table
