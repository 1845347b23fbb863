#pragma once
// The cells of a table pasted as text (comma, semicolon, tab or bar separated) whose header
// names a secret column: the passwords of a CSV export, a Markdown table of accounts.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvel/desktop/search_excerpt.h"
#include "search/said.h"

namespace quorvel::desktop::search::table {

// What a header cell's name says of its column; none for a column that holds no secret.
using ColumnName = std::function<std::optional<said::Name>(std::u32string_view cell)>;

// The secret cells of a table and where its rows end (a character).
struct Cells {
  std::vector<Span> secret;
  std::size_t end = 0;
};

// The secret cells under the header line `header` of `text`: in each row after it that has as
// many cells as the header, the cells of the columns `column` names, less blanks and quotes
// around them, those that hold a secret. The rows end at the first line of another shape; a
// Markdown rule line (|---|---|) is passed over.
Cells secret_cells(std::u32string_view text, Span header, const ColumnName& column);

}  // namespace quorvel::desktop::search::table
