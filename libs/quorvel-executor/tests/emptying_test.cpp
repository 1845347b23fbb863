#include <gtest/gtest.h>

#include "quorvel/executor/putback.h"
