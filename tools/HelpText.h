#pragma once

#include <string>

namespace kscan {

// The --help text; the man page kr5170-scan.1 describes the same options.
std::string helpText();
std::string versionText();

}  // namespace kscan
