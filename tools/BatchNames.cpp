/*
 * Builds the file name of a page from a printf-like pattern and a number. scan walks the pattern
 * and records where its conversion lies; checkBatchPattern uses it to accept the pattern or
 * explain a refusal, and batchFileName uses it again to cut the pattern into text, conversion,
 * text. Only the middle part goes through snprintf, while the outer parts are copied by hand with
 * %% reduced to %.
 */
#include "tools/BatchNames.h"

#include <cstdio>

namespace kscan {
namespace {

constexpr std::string_view kFlags = "-0+ ";

struct Conversion {
    size_t begin = 0, end = 0;  // [begin, end) covers the whole "%...d"
};

// Finds the conversions of a pattern; returns false on a malformed one.
bool scan(std::string_view pattern, Conversion& found, int& count, std::string& error) {
    count = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            continue;
        }
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '%') {
            i = j;
            continue;
        }
        while (j < pattern.size() && kFlags.find(pattern[j]) != std::string_view::npos) {
            ++j;
        }
        size_t digits = 0;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
            ++j;
            ++digits;
        }
        // A leading 0 was taken as a flag above, so %03d counts one digit here.
        if (digits > 3) {
            error = "the field width in the batch pattern is too large";
            return false;
        }
        if (j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 'i')) {
            error = "the batch pattern may only hold %d (with flags and width) and %%";
            return false;
        }
        // A later conversion overwrites found, so it is meaningful only when count is 1. For
        // out%03d.pnm it becomes {3, 7}.
        found = {i, j + 1};
        ++count;
        i = j;
    }
    return true;
}

}  // namespace

bool checkBatchPattern(std::string_view pattern, std::string& error) {
    Conversion conversion;
    int count = 0;
    if (!scan(pattern, conversion, count, error)) {
        return false;
    }
    if (count != 1) {
        error = "the batch pattern needs exactly one %d for the page number";
        return false;
    }
    return true;
}

std::string batchFileName(std::string_view pattern, int number) {
    Conversion conversion;
    int count = 0;
    std::string error;
    if (!scan(pattern, conversion, count, error) || count != 1) {
        return {};
    }
    // The conversion alone is safe to give to snprintf: it was checked above.
    std::string spec(pattern.substr(conversion.begin, conversion.end - conversion.begin));
    char digits[64];
    std::snprintf(digits, sizeof digits, spec.c_str(), number);

    std::string name;
    // scan has let % into these parts only as pairs, so the second of a pair is skipped: a%%b%d
    // with 7 gives a%b7.
    auto appendLiteral = [&name](std::string_view text) {
        for (size_t i = 0; i < text.size(); ++i) {
            name += text[i];
            if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
                ++i;
            }
        }
    };
    appendLiteral(pattern.substr(0, conversion.begin));
    name += digits;
    appendLiteral(pattern.substr(conversion.end));
    return name;
}

}  // namespace kscan
