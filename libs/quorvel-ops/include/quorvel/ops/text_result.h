#pragma once
// The shared operations answer their callers with texts meant for the user: a selection that the
// last scan does not hold, a settings file that can't be read. Those answers are values of
// `TextResult`, a result whose error is that text.

#include <string>

#include "quorvel/core/result.h"

namespace quorvel::ops {

template <class T>
using TextResult = quorvel::Result<T, std::string>;

}  // namespace quorvel::ops
