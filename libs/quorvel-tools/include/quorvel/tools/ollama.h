#pragma once
// Local language models kept by Ollama in `.ollama/models` in the home folder, one item per
// model tag, each counting only the blobs no other tag uses. A model is removed only through
// `ollama rm`, never by deleting its files; a model Ollama has loaded right now is shown only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/tools/entry.h"

namespace quorvel::tools::ollama {

// The host folder of Ollama's default registry among the manifests.
inline constexpr std::string_view kDefaultRegistry = "registry.ollama.ai";
// The most a manifest may hold; a larger one is passed over as unreadable.
inline constexpr std::uint64_t kMaxManifestBytes = 16 * 1024 * 1024;

// A blob a manifest lists: its digest and its size in bytes.
using Blob = std::pair<std::string, std::uint64_t>;

// One readable tag file under `manifests/<host>/<namespace>/<model>/<tag>`.
struct Model {
  // As Ollama prints it: "model:tag" under the default registry's "library", "namespace/model:tag"
  // under another namespace there, "host/namespace/model:tag" under any other host.
  std::string name;
  std::filesystem::path manifest;  // the tag file
  std::vector<Blob> blobs;         // the config blob first when readable, then the layers in order
};

// The ollama program: `tools::program` for "ollama", else the program inside the app bundle,
// /Applications/Ollama.app/Contents/Resources/ollama under the system root, when that is a
// regular file (a link to one counts); else none.
std::optional<std::filesystem::path> program();

// The name of the model whose tag file is `host/ns/model/tag` below `manifests`.
std::string model_name(std::string_view host, std::string_view ns, std::string_view model, std::string_view tag);

// The blobs of a manifest: "config", then each element of "layers", each counted when its
// "digest" is a text and its "size" a non-negative integer and passed over otherwise. None when
// the text is no JSON or "layers" is missing or not a list.
std::optional<std::vector<Blob>> parse_manifest(std::string_view text);

// Every readable tag file of the store folder `store`, sorted by name (byte order). Hidden
// entries, links and entries whose names are not UTF-8 are passed over at every level, as are
// unreadable and rejected manifests.
std::vector<Model> models(const std::filesystem::path& store);

// What removing each model frees, in the order given: the sizes of its blobs whose digest is
// listed exactly once among the blobs of all the models together.
std::vector<std::uint64_t> own_bytes(const std::vector<Model>& models);

// The loaded models in the output of `ollama ps`: the first word of every line after the header.
std::vector<std::string> loaded_models(std::string_view ps_output);

// One entry per model in name order: shown only while Ollama has it loaded, or while there is no
// ollama program (or the name could pass for an option); else offered for `ollama rm`. Runs
// `ollama ps`, stopped by `token` as every other command is. Empty when `.ollama/models` in
// `home` is not a folder, and once `token` is cancelled: a stopped `ollama ps` says nothing
// about which models are loaded.
std::vector<ToolEntry> discover(const std::filesystem::path& home, std::int64_t now_ms,
                                const core::CancellationToken& token);

}  // namespace quorvel::tools::ollama
