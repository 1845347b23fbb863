// The test pages the layer's tests and the bridge benchmark load. The module script marks the
// page ready once the bridge object is there and keeps the deep-link events it hears (from the
// start, or once told); the style sheet and an inline style let a test see which styles the
// page's policy lets through.
#include <array>

#include "quorvel/desktop/shell/assets.h"

namespace quorvel::desktop::shell {
namespace {

constexpr std::string_view kIndex = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Quorvel</title>
<script type="module" src="/assets/test.js"></script>
<link rel="stylesheet" href="/assets/test.css">
<script>window.inlineRan = true;</script>
</head>
<body><div id="root" style="width: 123px">test page</div></body>
</html>
)";

constexpr std::string_view kScript = R"(const params = new URLSearchParams(location.search);
window.testView = params.get("view") || "main";
window.testReady = typeof window.quorvelBridge === "object";
// The program's deep-link events as the page hears them, each with the time it came. A page
// opened with "late=1" listens only once `testListen()` is called, as a page slow to start.
window.testHeard = [];
window.testListen = () => {
  for (const name of ["tray-scan", "tray-clean", "open-tab"]) {
    window.quorvelBridge?.listen(name, ({ event, payload }) => window.testHeard.push({ event, payload, at: Date.now() }));
  }
  return true;
};
if (params.get("late") !== "1") window.testListen();
)";

constexpr std::string_view kStyle = "#root { height: 45px; }\n";

// A 1 x 1 transparent PNG.
constexpr unsigned char kIconBytes[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
    0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
    0x0d, 0x0a, 0x2d, 0xb4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

const std::array<Asset, 4> kFiles = {{
    {"/index.html", "text/html; charset=utf-8", kIndex},
    {"/assets/test.js", "text/javascript; charset=utf-8", kScript},
    {"/assets/test.css", "text/css; charset=utf-8", kStyle},
    {"/icon.png", "image/png", std::string_view(reinterpret_cast<const char*>(kIconBytes), sizeof kIconBytes)},
}};

}  // namespace

const AssetTable& test_assets() {
  static const AssetTable table(kFiles);
  return table;
}

}  // namespace quorvel::desktop::shell
