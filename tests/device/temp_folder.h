// The tests of this folder use the shared temporary folder.
#pragma once

#include "tests/support/temp_folder.h"

using test_support::TempFolder;
