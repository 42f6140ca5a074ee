// File names of batch scans: a printf-like pattern with exactly one integer conversion.
#pragma once

#include <string>
#include <string_view>

namespace kscan {

// Accepts "%%" and exactly one "%[flags][width]d" (flags from "-0+ "; "i" works as "d").
// Anything else is refused here rather than handed to printf, which would read past its arguments.
bool checkBatchPattern(std::string_view pattern, std::string& error);

// The pattern with its conversion replaced by number; the pattern must have passed checkBatchPattern.
std::string batchFileName(std::string_view pattern, int number);

}  // namespace kscan
