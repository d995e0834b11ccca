// Helpers of the tests that check results with outside tools: the test
// kit's tool lookup and temporary folders under the names these tests use.
#pragma once

#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace TestTools {

using TestSupport::FindTool;
using TestSupport::TempDir;

}  // namespace TestTools
