// The configuration the tests run: the program's own, serving the test pages.
#include "quorvel/desktop/shell/assets.h"
#include "quorvel/desktop/shell/config.h"

namespace quorvel::desktop::shell {

AppConfig test_config() { return serving(test_assets()); }

}  // namespace quorvel::desktop::shell
