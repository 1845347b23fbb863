// Reading one history walk's output into answers for the commits it started from.
#include "quorvel/core/git/history.h"

#include <charconv>
#include <limits>
#include <unordered_map>

namespace quorvel::core::git::history {

namespace {

// The walk's commits by position, each with the positions of its parents the walk also listed;
// a parent it left out is held by a remote, and so is all of its history.
struct Graph {
  std::vector<std::string_view> ids;
  std::vector<std::int64_t> times;
  std::vector<std::vector<std::uint32_t>> parents;
  std::unordered_map<std::string_view, std::uint32_t> index;
};

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    auto space = line.find(' ');
    out.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return out;
}

std::optional<std::int64_t> seconds(std::string_view t) {
  std::int64_t value{};
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// The graph of `output`, or none when a line is not "<time> <commit> <parent>...".
std::optional<Graph> parse(std::string_view output) {
  Graph g;
  std::vector<std::vector<std::string_view>> lines;
  while (!output.empty()) {
    auto nl = output.find('\n');
    auto w = words(output.substr(0, nl));
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    auto time = w.size() >= 2 ? seconds(w[0]) : std::nullopt;
    if (!time || g.ids.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    for (std::size_t i = 1; i < w.size(); ++i) {
      if (!is_object_id(w[i])) return std::nullopt;
    }
    g.index.emplace(w[1], static_cast<std::uint32_t>(g.ids.size()));
    g.ids.push_back(w[1]);
    g.times.push_back(*time);
    lines.push_back(std::move(w));
  }
  for (const auto& w : lines) {
    auto& own = g.parents.emplace_back();
    for (std::size_t i = 2; i < w.size(); ++i) {
      if (auto it = g.index.find(w[i]); it != g.index.end()) own.push_back(it->second);
    }
  }
  return g;
}

// How many listed commits `from` reaches, itself included. `seen` holds a mark per commit;
// `mark` is new for each call.
std::uint32_t reached(const Graph& g, std::uint32_t from, std::vector<std::uint32_t>& seen, std::uint32_t mark) {
  std::vector<std::uint32_t> todo{from};
  seen[from] = mark;
  std::uint32_t count = 0;
  while (!todo.empty()) {
    std::uint32_t at = todo.back();
    todo.pop_back();
    ++count;
    for (std::uint32_t p : g.parents[at]) {
      if (seen[p] == mark) continue;
      seen[p] = mark;
      todo.push_back(p);
    }
  }
  return count;
}

}  // namespace

bool is_object_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::map<std::string, Known>> read(std::string_view output, const std::vector<std::string>& starts) {
  auto graph = parse(output);
  if (!graph) return std::nullopt;
  std::map<std::string, Known> answers;
  std::vector<std::uint32_t> seen(graph->ids.size(), 0);
  std::uint32_t mark = 0;
  for (const std::string& start : starts) {
    if (answers.contains(start)) continue;
    auto it = graph->index.find(start);
    if (it == graph->index.end()) {
      answers.emplace(start, Known{});
      continue;
    }
    answers.emplace(start, Known{reached(*graph, it->second, seen, ++mark), graph->times[it->second]});
  }
  return answers;
}

}  // namespace quorvel::core::git::history
