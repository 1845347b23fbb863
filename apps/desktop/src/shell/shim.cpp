/*
 * Builds the JavaScript that connects a page to the program: one script that sets up the bridge
 * object, and short calls that bring events and dropped paths into the page. Those calls use the
 * functions the bridge script defines on window, so it must have run in the page first. Names are
 * made valid UTF-8 and quoted here, while payloads must already be JSON, since they are pasted in
 * as expressions.
 */
#include "quorvel/desktop/shell/shim.h"

#include "quorvel/core/json.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/shell/gate.h"

namespace quorvel::desktop::shell {
namespace {

// Replies arrive as JSON text and are parsed here. Rejections arrive as the error text: a
// failing handler's message is unwrapped, so the page sees the text the command gave.
constexpr std::string_view kShim = R"JS((() => {
  "use strict";
  if (window.quorvelBridge) return;
  const handler = window.webkit.messageHandlers.@HANDLER@;
  const tooLarge = @TOO_LARGE@;
  const post = (name, args) => {
    const text = JSON.stringify(args === undefined ? {} : args);
    // Arguments the program would refuse are not sent: carrying them over would hold its loop.
    if (text.length > @MAX_ARGS@) return Promise.reject(new Error(tooLarge.replace("\u0000", String(name))));
    return handler.postMessage([String(name), text]);
  };
  const listeners = new Map();
  const drops = new Set();
  let next = 1;
  const unwrap = (e) => { throw (e && typeof e === "object" && "message" in e) ? e.message : e; };
  const emit = (event, payload) => {
    for (const entry of Array.from(listeners.values())) {
      if (entry.event !== event) continue;
      try { entry.handler({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  const drop = (type, paths) => {
    for (const fn of Array.from(drops)) {
      try { fn({ type, paths }); } catch (e) { console.error(e); }
    }
  };
  const bridge = Object.freeze({
    invoke: (name, args) => post(name, args).then(JSON.parse, unwrap),
    listen: (event, handlerFn) => {
      const id = next++;
      listeners.set(id, { event: String(event), handler: handlerFn });
      post("@LISTEN@", { event: String(event) }).catch(() => {});
      return Promise.resolve(() => { listeners.delete(id); });
    },
    version: @VERSION@,
    home: @HOME@,
    onDrop: (fn) => { drops.add(fn); return Promise.resolve(() => { drops.delete(fn); }); },
    startDrag: () => post("@DRAG@", {}).then(JSON.parse, unwrap),
    openFolders: () => post("@FOLDERS@", {}).then(JSON.parse, unwrap),
  });
  const fixed = { configurable: false, enumerable: false, writable: false };
  Object.defineProperty(window, "quorvelBridge", { ...fixed, value: bridge });
  Object.defineProperty(window, "__quorvelEmit", { ...fixed, value: emit });
  Object.defineProperty(window, "__quorvelDrop", { ...fixed, value: drop });
})();
)JS";

// The search goes on after the inserted text, so a replacement that holds its own mark is not
// expanded again. The mark must not be empty, or the loop would never end.
void replace(std::string& text, std::string_view mark, std::string_view with) {
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size())) {
    text.replace(at, mark.size(), with);
  }
}

// Escapes the two line separators that old script parsers end a string literal at.
std::string without_line_separators(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    // U+2028 is the bytes E2 80 A8 and U+2029 is E2 80 A9. JSON allows them only inside strings,
    // where the escape means the same character. A sequence cut off at the end is copied byte by
    // byte.
    if (json[i] == '\xe2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
      out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += json[i];
    }
  }
  return out;
}

}  // namespace

std::string shim_script(std::string_view version, std::string_view home) {
  std::string text(kShim);
  replace(text, "@HANDLER@", kMessageHandler);
  // The NUL holds the place of the command's name, which the script fills in when it refuses a
  // call.
  replace(text, "@TOO_LARGE@", core::json_quote(too_large(std::string(1, '\0'))));
  replace(text, "@MAX_ARGS@", std::to_string(kMaxArgsBytes));
  replace(text, "@DRAG@", kDragCall);
  replace(text, "@FOLDERS@", kFoldersCall);
  replace(text, "@LISTEN@", kListenCall);
  replace(text, "@VERSION@", core::json_quote(core::text::lossy(version)));
  // Goes in last, so a folder name that holds another mark, such as "@VERSION@", stays as it is.
  replace(text, "@HOME@", core::json_quote(core::text::lossy(home)));
  return text;
}

// For the event "open-tab" and the payload {"id":1} this gives
// window.__quorvelEmit("open-tab",{"id":1});
std::string emit_script(std::string_view event, std::string_view payload) {
  return "window.__quorvelEmit(" + core::json_quote(core::text::lossy(event)) + "," +
         without_line_separators(payload) + ");";
}

std::string drop_script(std::string_view type, const std::string& paths_json) {
  return "window.__quorvelDrop(" + core::json_quote(core::text::lossy(type)) + "," +
         without_line_separators(paths_json) + ");";
}

}  // namespace quorvel::desktop::shell
