// Loading XM modules: the record built from a valid file, and damaged files.
#include "tests/core/music/xm/XmBuilder.h"
#include "tests/core/music/xm/XmTestRender.h"

#include <gtest/gtest.h>

using namespace XmTest;
