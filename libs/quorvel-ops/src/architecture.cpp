/*
 * Answers the processor architecture fixed at compile time; other targets fail to build.
 */
#include "quorvel/ops/architecture.h"

namespace quorvel::ops {

std::string_view architecture() {
#if defined(__aarch64__)
    return "aarch64";
#elif defined(__x86_64__)
    return "x86_64";
#else
#error "unsupported architecture"
#endif
}

}  // namespace quorvel::ops
