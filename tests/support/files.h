// Small file helpers of the tests.
#pragma once

#include <string>

// The whole of a file, empty when it cannot be read.
std::string readFile(const std::string &path);
