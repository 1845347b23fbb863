#include "quorvel/desktop/cleanup.h"
