#include "quorvel/core/size.h"
#include <gtest/gtest.h>
