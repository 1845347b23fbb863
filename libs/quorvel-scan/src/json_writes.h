#pragma once
// Whether a value of the report writes as JSON: a path or text that is not UTF-8 fails the whole
// report, so such values are left out (and named) before it is written.

#include "quorvel/core/json.h"

namespace quorvel::scan::detail {

template <class T>
bool writes(const T& value) {
  core::JsonWriter w;
  write_json(w, value);
  return w.ok();
}

}  // namespace quorvel::scan::detail
