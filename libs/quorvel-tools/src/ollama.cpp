/*
 * Lists the models in Ollama's store by reading the manifest files directly, so models are found
 * even where the program is missing. A walk of the manifests tree yields each model's name and
 * blobs, the blobs are then compared across all models to find the bytes that belong to one alone,
 * and each model becomes an entry. The program is asked only which models are loaded; that answer,
 * and whether the program exists, decide between a removable entry and one that is merely shown.
 * Manifests that can't be read or parsed are passed over without ending the listing.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <unordered_map>

#include "quorvel/core/cancel.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/json.h"
#include "quorvel/core/path.h"
#include "quorvel/core/small_file.h"
#include "quorvel/core/text.h"
#include "quorvel/tools/ollama.h"
#include "quorvel/tools/runner.h"
#include "quorvel/tools/values.h"

namespace quorvel::tools::ollama {

namespace {

namespace fs = std::filesystem;
using core::ReasonCode;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Opens the folder `name` inside `parent` for listing, never through a link.
Dir open_folder(int parent, const char* name) {
  // The caller has already looked at the type, but the name could be replaced in between; these
  // flags make the open itself refuse a link or anything that is not a folder.
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  // `fdopendir` takes over the descriptor only when it succeeds, so a failure leaves it to be
  // closed here.
  if (!d) ::close(fd);
  return Dir(d);
}

// The text of the regular file `name` inside `parent` (no link followed, never waiting on a
// FIFO); none when it is anything else, too large, unreadable or not UTF-8.
std::optional<std::string> read_text(int parent, const char* name) {
  std::optional<std::string> text = core::read_small_file_at(parent, name, O_NOFOLLOW, kMaxManifestBytes);
  if (!text || !core::text::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

// The walk of the manifests tree: three levels of folders (host, namespace, model), then the
// tag files.
class ManifestWalk {
 public:
  explicit ManifestWalk(fs::path manifests) : manifests_(std::move(manifests)) {}

  std::vector<Model> run() {
    // Unlike the folders beneath it, the manifests folder may itself be a link.
    core::Fd fd(::open(manifests_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return {};
    Dir top(::fdopendir(fd.get()));
    if (!top) return {};
    // From here the directory stream owns the descriptor and closes it. Without the release it
    // would be closed twice; releasing before the check above would leak it on failure.
    fd.release();
    list(top.get(), 0);
    // Directory order is arbitrary, so sorting gives the same list on each scan of an unchanged
    // store.
    std::stable_sort(out_.begin(), out_.end(), [](const Model& a, const Model& b) { return a.name < b.name; });
    return std::move(out_);
  }

 private:
  // Calls itself once per folder level: levels 0 to 2 accept only folders, and level 3 accepts
  // only regular files as tags. Links are examined as links, so they match neither and are
  // skipped.
  void list(DIR* dir, std::size_t level) {
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == ".." || !core::text::is_valid_utf8(name)) continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (level < 3) {
        if (name.front() == '.' || !S_ISDIR(st.st_mode)) continue;
        Dir sub = open_folder(::dirfd(dir), e->d_name);
        if (!sub) continue;
        // Copies the name, as the next `readdir` may reuse the entry's memory. Each level
        // overwrites its own slot before going deeper, so at a tag file the three parts name
        // exactly the folders above it.
        parts_[level] = name;
        list(sub.get(), level + 1);
      } else if (S_ISREG(st.st_mode)) {
        tag(::dirfd(dir), name);
      }
    }
  }

  void tag(int folder, std::string_view name) {
    auto text = read_text(folder, std::string(name).c_str());
    if (!text) return;
    auto blobs = parse_manifest(*text);
    if (!blobs) return;
    out_.push_back(Model{model_name(parts_[0], parts_[1], parts_[2], name),
                         manifests_ / parts_[0] / parts_[1] / parts_[2] / std::string(name), std::move(*blobs)});
  }

  fs::path manifests_;
  std::array<std::string, 3> parts_;
  std::vector<Model> out_;
};

// Gives nothing for a malformed item; the caller then leaves out that one blob and keeps the rest
// of the manifest.
std::optional<Blob> blob(const core::Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto digest = v.find("digest");
  auto size = v.find("size");
  if (digest == v.end() || size == v.end() || !digest->is_string()) return std::nullopt;
  // Non-negative integers read as unsigned; negative ones and fractions are passed over.
  if (!size->is_number_unsigned()) return std::nullopt;
  return Blob{digest->get<std::string>(), size->get<std::uint64_t>()};
}

const std::vector<Finding>& rebuild_cost() {
  static const std::vector<Finding> cost = {
      {ReasonCode::costly_to_rebuild,
       "models take many GB to download again; one made with `ollama create` can't be downloaded at all"}};
  return cost;
}

// Picks one of three forms: a loaded model is shown without an action, one that can't be removed
// from here is shown with the command to type, and the rest get an `OllamaRm` action.
ToolEntry entry(const Model& m, std::uint64_t bytes, bool loaded, bool can_remove, std::int64_t now_ms) {
  std::string id = "ollama:model:" + m.name;
  if (loaded) {
    return shown_entry(id, "ollama", m.name, m.manifest, bytes,
                       {{ReasonCode::active_process,
                         "Ollama has it loaded right now; it can go once Ollama unloads it"}},
                       now_ms);
  }
  std::vector<Finding> findings;
  const std::string word = values::shell_word(m.name);
  // The name comes from folder names anyone could make; only one of Ollama's form is given to it.
  if (!can_remove || !values::is_ollama_model(m.name)) {
    findings.push_back({ReasonCode::official_cleanup_only, "remove it with `ollama rm " + word + "`"});
    findings.insert(findings.end(), rebuild_cost().begin(), rebuild_cost().end());
    return shown_entry(id, "ollama", m.name, m.manifest, bytes, findings, now_ms);
  }
  findings.push_back({ReasonCode::official_cleanup_only, "removed with `ollama rm " + word +
                                                             "`, which needs Ollama to run; `ollama pull " + word +
                                                             "` gets it back"});
  findings.insert(findings.end(), rebuild_cost().begin(), rebuild_cost().end());
  std::string fingerprint;
  // Joins the digests in manifest order, giving text like `a,b,c`, so a tag that now points to
  // other content gets a different fingerprint even though its name is the same.
  for (std::size_t i = 0; i < m.blobs.size(); ++i) fingerprint += (i ? "," : "") + m.blobs[i].first;
  return command_entry(id, "ollama", m.name, m.manifest, bytes, OllamaRm{m.name}, std::move(fingerprint), findings,
                       now_ms);
}

}  // namespace

std::optional<fs::path> program() {
  if (auto found = tools::program("ollama")) return found;
  auto bundled = core::path::under_system_root("/Applications/Ollama.app/Contents/Resources/ollama");
  struct stat st {};
  if (::stat(bundled.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return bundled;
  return std::nullopt;
}

// Shortens names the way Ollama prints them, which matters because `discover` compares them with
// `ollama ps` output. With the default registry, `library`, `llama3` and `latest` give
// `llama3:latest`, and namespace `me` gives `me/llama3:latest`. Any other host is written out and
// keeps its namespace, even `library`.
std::string model_name(std::string_view host, std::string_view ns, std::string_view model, std::string_view tag) {
  std::string name;
  if (host != kDefaultRegistry) name.append(host).append("/");
  if (host != kDefaultRegistry || ns != "library") name.append(ns).append("/");
  return name.append(model).append(":").append(tag);
}

// Needs a JSON object with a `layers` array, otherwise the file is no manifest. The config blob is
// optional and comes first. An empty array is accepted and yields a model with no layers.
std::optional<std::vector<Blob>> parse_manifest(std::string_view text) {
  auto doc = core::parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto layers = doc->find("layers");
  if (layers == doc->end() || !layers->is_array()) return std::nullopt;
  std::vector<Blob> blobs;
  if (auto config = doc->find("config"); config != doc->end()) {
    if (auto b = blob(*config)) blobs.push_back(std::move(*b));
  }
  for (const auto& layer : *layers) {
    if (auto b = blob(layer)) blobs.push_back(std::move(*b));
  }
  return blobs;
}

std::vector<Model> models(const fs::path& store) { return ManifestWalk(store / "manifests").run(); }

// Counts a blob only when its digest is listed exactly once over all manifests, since removing one
// model frees no shared data. If A has x (4 GB) and y (1 GB) and B has x and z (2 GB), A gets 1 GB
// and B 2 GB. Results stand in the order of `models`, whose strings the map's keys point into.
std::vector<std::uint64_t> own_bytes(const std::vector<Model>& models) {
  std::unordered_map<std::string_view, std::size_t> listed;
  for (const auto& m : models) {
    for (const auto& b : m.blobs) ++listed[b.first];
  }
  std::vector<std::uint64_t> out;
  out.reserve(models.size());
  for (const auto& m : models) {
    std::uint64_t sum = 0;
    for (const auto& b : m.blobs) {
      if (listed[b.first] != 1) continue;
      // Sizes come from files anyone could write: hold the sum at the largest value.
      if (__builtin_add_overflow(sum, b.second, &sum)) sum = std::numeric_limits<std::uint64_t>::max();
    }
    out.push_back(sum);
  }
  return out;
}

std::vector<std::string> loaded_models(std::string_view ps_output) {
  std::vector<std::string> out;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  // Starting at the first line break skips the heading row; output without one gives no names.
  auto at = ps_output.find('\n');
  while (at != std::string_view::npos) {
    auto start = at + 1;
    // Moved on before the line is examined, so that skipping a blank line still advances the loop.
    at = ps_output.find('\n', start);
    auto line = ps_output.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    auto word = std::find_if_not(line.begin(), line.end(), is_space);
    if (word == line.end()) continue;
    out.emplace_back(word, std::find_if(word, line.end(), is_space));
  }
  return out;
}

std::vector<ToolEntry> discover(const fs::path& home, std::int64_t now_ms, const core::CancellationToken& token) {
  auto store = home / ".ollama/models";
  std::error_code ec;
  if (!fs::is_directory(store, ec)) return {};
  auto found = models(store);
  auto bytes = own_bytes(found);
  auto ollama = program();
  std::vector<std::string> loaded;
  if (ollama) {
    if (auto out = run(*ollama, {"ps"}, token)) loaded = loaded_models(*out);
  }
  // A stopped `ollama ps` would make every loaded model look unloaded.
  if (token.is_cancelled()) return {};
  std::vector<ToolEntry> out;
  out.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    bool is_loaded = std::find(loaded.begin(), loaded.end(), found[i].name) != loaded.end();
    // `bytes` was built with one figure per model in the same order, so one index serves both
    // lists.
    out.push_back(entry(found[i], bytes[i], is_loaded, ollama.has_value(), now_ms));
  }
  return out;
}

}  // namespace quorvel::tools::ollama
