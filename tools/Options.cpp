/*
 * Turns the command line into an Options value in two passes. parseSyntax walks the arguments,
 * finds each option's row in the table from optionTable and runs that row's handler, which checks
 * the value and stores it. settle then judges combinations, which is possible only once every
 * option has been read, and fills in the batch pattern and output format that depend on them.
 * Errors travel as strings throughout: empty means success, and the first non-empty one ends the
 * parse and reaches the caller in ParseResult.
 */
#include "tools/Options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <vector>

#include "tools/BatchNames.h"

namespace kscan {
namespace {

// Works byte by byte, so the result is as long as the input; callers rely on that when they find a
// suffix in the lowered copy and cut it from the original.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A whole-string number; "0x" selects hexadecimal for integers.
template <typename T>
bool parseNumber(std::string_view text, T& value) {
    if (text.empty()) {
        return false;
    }
    int base = 10;
    if constexpr (std::is_integral_v<T>) {
        // from_chars does not accept the prefix itself, so it is removed: 0x12c is read as 12c in
        // base 16 and gives 300. A bare "0x" stays on the decimal path, where parsing stops at the
        // x and fails.
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            text.remove_prefix(2);
            base = 16;
        }
    }
    const char* end = text.data() + text.size();
    std::from_chars_result result;
    if constexpr (std::is_integral_v<T>) {
        result = std::from_chars(text.data(), end, value, base);
    } else {
        result = std::from_chars(text.data(), end, value);
    }
    // from_chars stops at the first character it cannot use, so the pointer check is what rejects
    // "12abc"; overflow shows up as an error code. value already holds 12 in that case, which is
    // why the handlers parse into a local first.
    return result.ec == std::errc() && result.ptr == end;
}

// A value matched case-insensitively against names; any unambiguous prefix of a name counts.
template <typename T>
std::optional<T> matchName(std::string_view text, std::span<const std::pair<std::string_view, T>> names) {
    const std::string wanted = lower(text);
    if (wanted.empty()) {
        return std::nullopt;
    }
    std::optional<T> match;
    for (const auto& [name, value] : names) {
        // An exact name wins at once, even when a longer one before it already matched as a
        // prefix, as "tif" does after "tiff".
        if (name == wanted) {
            return value;
        }
        if (name.substr(0, wanted.size()) == wanted) {
            // Two names for the same value do not clash: "t" fits tiff and tif and gives Tiff,
            // while "p" fits png and pnm and is refused.
            if (match && *match != value) {
                return std::nullopt;  // ambiguous
            }
            match = value;
        }
    }
    return match;
}

constexpr std::array<std::pair<std::string_view, ColorMode>, 4> kModes{{
    {"color", ColorMode::Color},
    {"colour", ColorMode::Color},
    {"gray", ColorMode::Gray},
    {"grey", ColorMode::Gray},
}};
constexpr std::array<std::pair<std::string_view, Format>, 4> kFormats{{
    {"png", Format::Png},
    {"tiff", Format::Tiff},
    {"tif", Format::Tiff},
    {"pnm", Format::Pnm},
}};
constexpr std::array<std::pair<std::string_view, ChannelOrder>, 2> kChannelOrders{{
    {"rgb", ChannelOrder::Rgb},
    {"bgr", ChannelOrder::Bgr},
}};
constexpr std::array<std::pair<std::string_view, Device>, 2> kDevices{{
    {"hardware", Device::Hardware},
    {"virtual", Device::Virtual},
}};
constexpr std::array<int, 5> kResolutions{200, 300, 600, 1200, 2400};

// Millimetres, optionally written with the unit.
bool parseMillimetres(std::string_view text, double& value) {
    // The unit may be in either case: "210MM" and "210mm" both leave "210". A bare "mm" leaves
    // nothing, which parseNumber rejects.
    if (endsWith(lower(text), "mm")) {
        text.remove_suffix(2);
    }
    // from_chars reads "nan" and "inf" as numbers; NaN fails the comparison with 0 and infinity
    // fails the upper bound, so neither reaches an option.
    return parseNumber(text, value) && value >= 0.0 && value < 1e6;
}

// Decides where a value comes from: Required takes attached text or else the next argument,
// Optional takes attached text only.
enum class Arg { None, Required, Optional };
using Handler = std::function<std::string(Options&, std::string_view)>;

// One row of the option table. handle gets the value, or an empty string where none was given,
// stores it in the Options and returns an error message, empty on success.
struct OptionSpec {
    std::string_view longName;  // empty: short only
    char shortName;             // 0: long only
    Arg arg;
    Handler handle;
};

std::string needs(std::string_view option, std::string_view what, std::string_view value) {
    return "invalid value '" + std::string(value) + "' for " + std::string(option) + ": " + std::string(what);
}

Handler flag(bool Options::*member) {
    return [member](Options& o, std::string_view) {
        o.*member = true;
        return std::string();
    };
}

// The lambda keeps option as a view, not a copy, so pass a literal or other text that outlives the
// table. The member is written only after the check, so a bad value leaves it as it was.
Handler geometry(std::optional<double> Options::*member, std::string_view option) {
    return [member, option](Options& o, std::string_view value) {
        double mm = 0;
        if (!parseMillimetres(value, mm)) {
            return needs(option, "expected a length in millimetres, 0 or more", value);
        }
        o.*member = mm;
        return std::string();
    };
}

// Creates the batch settings on first use and returns the same ones afterwards, so the batch
// options work in any order. It also means that one of them is enough to turn batch mode on:
// --batch-count 3 alone gives a batch whose empty pattern settle later replaces.
BatchOptions& batch(Options& o) {
    if (!o.batch) {
        o.batch.emplace();
    }
    return *o.batch;
}

// A new long name here also narrows the abbreviations findLong accepts, because a prefix shared by
// two rows becomes ambiguous. Handlers run in command-line order and overwrite, so a repeated
// value option keeps its last value.
std::vector<OptionSpec> optionTable() {
    return {
        {"mode", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             auto mode = matchName<ColorMode>(v, kModes);
             if (!mode) {
                 return needs("--mode", "expected Color or Gray", v);
             }
             o.mode = *mode;
             return std::string();
         }},
        {"depth", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             int depth = 0;
             if (!parseNumber(v, depth) || (depth != 8 && depth != 16)) {
                 return needs("--depth", "expected 8 or 16", v);
             }
             o.depth = depth;
             return std::string();
         }},
        {"resolution", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             std::string_view digits = v;
             if (endsWith(lower(digits), "dpi")) {
                 digits.remove_suffix(3);
             }
             int dpi = 0;
             if (!parseNumber(digits, dpi) ||
                 std::find(kResolutions.begin(), kResolutions.end(), dpi) == kResolutions.end()) {
                 return needs("--resolution", "the scanner scans at 200, 300, 600, 1200 or 2400 dpi", v);
             }
             o.resolution = dpi;
             return std::string();
         }},
        {"", 'l', Arg::Required, geometry(&Options::leftMm, "-l")},
        {"", 't', Arg::Required, geometry(&Options::topMm, "-t")},
        {"", 'x', Arg::Required, geometry(&Options::widthMm, "-x")},
        {"", 'y', Arg::Required, geometry(&Options::heightMm, "-y")},
        {"format", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             auto format = matchName<Format>(v, kFormats);
             if (!format) {
                 return needs("--format", "expected png, tiff or pnm", v);
             }
             o.format = *format;
             return std::string();
         }},
        {"output-file", 'o', Arg::Required,
         [](Options& o, std::string_view v) {
             if (v.empty()) {
                 return std::string("-o needs a file name");
             }
             o.outputFile = std::string(v);
             return std::string();
         }},
        {"progress", 'p', Arg::None, flag(&Options::progress)},
        {"batch", 'b', Arg::Optional,
         [](Options& o, std::string_view v) {
             batch(o).pattern = std::string(v);
             return std::string();
         }},
        {"batch-start", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             int start = 0;
             if (!parseNumber(v, start) || start < 0) {
                 return needs("--batch-start", "expected a page number, 0 or more", v);
             }
             batch(o).start = start;
             return std::string();
         }},
        {"batch-count", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             int count = 0;
             if (!parseNumber(v, count) || count < 1) {
                 return needs("--batch-count", "expected a number of pages, 1 or more", v);
             }
             batch(o).count = count;
             return std::string();
         }},
        {"batch-prompt", 0, Arg::None,
         [](Options& o, std::string_view) {
             batch(o).prompt = true;
             return std::string();
         }},
        {"batch-button", 0, Arg::None,
         [](Options& o, std::string_view) {
             batch(o).button = true;
             return std::string();
         }},
        {"test", 'T', Arg::None, flag(&Options::test)},
        {"home", 0, Arg::None, flag(&Options::home)},
        {"wait-button", 0, Arg::None, flag(&Options::waitButton)},
        {"channel-order", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             auto order = matchName<ChannelOrder>(v, kChannelOrders);
             if (!order) {
                 return needs("--channel-order", "expected rgb or bgr", v);
             }
             o.channelOrder = *order;
             return std::string();
         }},
        {"device", 'd', Arg::Required,
         [](Options& o, std::string_view v) {
             auto device = matchName<Device>(v, kDevices);
             if (!device) {
                 return needs("--device", "expected hardware or virtual", v);
             }
             o.device = *device;
             return std::string();
         }},
        {"library", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             if (v.empty()) {
                 return std::string("--library needs a path");
             }
             o.library = std::string(v);
             return std::string();
         }},
        {"virtual-document", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             o.virt.document = std::string(v);
             return std::string();
         }},
        {"virtual-size", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             // Lowering first lets "210X297" split too. The first x separates the sides, so
             // "210mmx297mm" gives 210 and 297, and a missing side leaves empty text that fails to
             // parse.
             const std::string text = lower(v);
             const size_t x = text.find('x');
             double w = 0, h = 0;
             if (x == std::string::npos || !parseMillimetres(std::string_view(text).substr(0, x), w) ||
                 !parseMillimetres(std::string_view(text).substr(x + 1), h) || w <= 0 || h <= 0) {
                 return needs("--virtual-size", "expected WIDTHxHEIGHT in millimetres, e.g. 210x297", v);
             }
             o.virt.widthMm = w;
             o.virt.heightMm = h;
             return std::string();
         }},
        {"virtual-speed", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             double speed = 0;
             // Written as a negated range so that NaN, for which both comparisons are false, is
             // refused too.
             if (!parseNumber(v, speed) || !(speed > 0.0 && speed <= 1e6)) {
                 return needs("--virtual-speed", "expected a factor above 0", v);
             }
             o.virt.speed = speed;
             return std::string();
         }},
        {"virtual-capture", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             o.virt.capture = std::string(v);
             return std::string();
         }},
        {"virtual-seed", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             uint32_t seed = 0;
             // from_chars on an unsigned type takes no minus sign and reports overflow, so -1 and
             // 4294967296 both fail without a range check.
             if (!parseNumber(v, seed)) {
                 return needs("--virtual-seed", "expected a number from 0 to 4294967295", v);
             }
             o.virt.seed = seed;
             return std::string();
         }},
        {"virtual-faults", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             o.virt.faults = std::string(v);
             return std::string();
         }},
        {"virtual-button", 0, Arg::Required,
         [](Options& o, std::string_view v) {
             unsigned code = 0;
             // 0 means "no event" and 0xFF "driver in use" to the button probe, so neither is a button.
             if (!parseNumber(v, code) || code < 1 || code > 254) {
                 return needs("--virtual-button", "expected a button code from 1 to 254", v);
             }
             o.virt.button = static_cast<uint8_t>(code);
             return std::string();
         }},
        {"help", 'h', Arg::None, flag(&Options::help)},
        {"version", 'V', Arg::None, flag(&Options::version)},
    };
}

// Finds a long option by full name or unique prefix: "--res" finds resolution, while "--virtual-s"
// fits size, speed and seed and is ambiguous. The pointer refers into table and lasts only as long
// as it does; when it is null, error holds the message.
const OptionSpec* findLong(const std::vector<OptionSpec>& table, std::string_view name, std::string& error) {
    const OptionSpec* prefixMatch = nullptr;
    int prefixMatches = 0;
    for (const auto& spec : table) {
        // Short-only rows have an empty long name, which would equal the empty name in an argument
        // such as "--=5".
        if (spec.longName.empty()) {
            continue;
        }
        // An exact hit returns whatever the prefix count, which keeps --batch usable although
        // batch-start and others begin with it.
        if (spec.longName == name) {
            return &spec;
        }
        if (spec.longName.substr(0, name.size()) == name) {
            prefixMatch = &spec;
            ++prefixMatches;
        }
    }
    if (prefixMatches == 1) {
        return prefixMatch;
    }
    error = (prefixMatches > 1 ? "ambiguous option '--" : "unknown option '--") + std::string(name) + "'";
    return nullptr;
}

const OptionSpec* findShort(const std::vector<OptionSpec>& table, char name) {
    for (const auto& spec : table) {
        if (spec.shortName == name) {
            return &spec;
        }
    }
    return nullptr;
}

std::string optionName(const OptionSpec& spec) {
    return spec.longName.empty() ? std::string("-") + spec.shortName : "--" + std::string(spec.longName);
}

// Applies the arguments in order and stops at the first error, with the options before it already
// stored. There are no positional arguments, so a word that is neither an option nor an option's
// value is an error, and so is anything after "--".
std::string parseSyntax(std::span<const std::string_view> args, Options& options) {
    const auto table = optionTable();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--") {
            if (i + 1 < args.size()) {
                return "unexpected argument '" + std::string(args[i + 1]) + "'";
            }
            break;
        }
        if (arg.starts_with("--")) {
            const std::string_view body = arg.substr(2);
            const size_t eq = body.find('=');
            std::string error;
            const OptionSpec* spec = findLong(table, body.substr(0, eq), error);
            if (!spec) {
                return error;
            }
            std::optional<std::string_view> value;
            if (eq != std::string_view::npos) {
                if (spec->arg == Arg::None) {
                    return optionName(*spec) + " takes no value";
                }
                value = body.substr(eq + 1);
            } else if (spec->arg == Arg::Required) {
                if (i + 1 >= args.size()) {
                    return optionName(*spec) + " needs a value";
                }
                // The next argument is taken whatever it looks like, even with a leading dash, and
                // the increment keeps the loop from reading it again as an option.
                value = args[++i];
            }
            if (auto failure = spec->handle(options, value.value_or("")); !failure.empty()) {
                return failure;
            }
            continue;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            return "unexpected argument '" + std::string(arg) + "'";
        }
        // A cluster of short options, as getopt reads them: "-pT", "-o FILE", "-oFILE".
        for (size_t k = 1; k < arg.size(); ++k) {
            const OptionSpec* spec = findShort(table, arg[k]);
            if (!spec) {
                return std::string("unknown option '-") + arg[k] + "'";
            }
            std::string_view value;
            const std::string_view rest = arg.substr(k + 1);
            if (spec->arg == Arg::Required) {
                if (!rest.empty()) {
                    value = rest;
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    return std::string("-") + arg[k] + " needs a value";
                }
                // The value used up the rest of the argument, so k moves to the end and the
                // cluster stops once this option's handler has run. In "-pofile", p is set and o
                // takes "file".
                k = arg.size();
            } else if (spec->arg == Arg::Optional) {
                // "-bout%d.png" sets the pattern, while a plain "-b" passes an empty one and a
                // word after it is read as an argument of its own.
                value = rest;
                k = arg.size();
            }
            if (auto failure = spec->handle(options, value); !failure.empty()) {
                return failure;
            }
        }
    }
    return {};
}

// Combinations, and the output format, once every option has been read.
std::string settle(Options& o) {
    // Help and version skip the combination checks, but a syntax error anywhere on the line has
    // already been returned by then.
    if (o.help || o.version) {
        return {};
    }
    if (o.test && o.home) {
        return "-T and --home cannot be combined";
    }
    const bool action = o.test || o.home;
    if (action && (o.batch || o.outputFile || o.waitButton)) {
        return std::string(o.test ? "-T" : "--home") + " does not scan: drop -o, -b and --wait-button";
    }
    if (o.virt.any() && o.device != Device::Virtual) {
        return "the --virtual-* options need --device virtual";
    }
    if (o.virt.widthMm && !o.virt.document) {
        return "--virtual-size needs --virtual-document";
    }
    if (o.batch && o.outputFile) {
        return "-o and --batch cannot be combined: the batch pattern names the files";
    }
    // Nothing is scanned, so format stays as given and may be unset.
    if (action) {
        return {};
    }
    if (o.batch) {
        if (o.batch->pattern.empty()) {
            // The default takes its extension from the chosen format: --format tiff gives
            // "out%d.tif". With no format it is "out%d.pnm", from which the lookup below then
            // derives Pnm.
            o.batch->pattern = "out%d." + std::string(formatExtension(o.format.value_or(Format::Pnm)));
        }
        std::string error;
        if (!checkBatchPattern(o.batch->pattern, error)) {
            return error;
        }
        if (!o.format) {
            o.format = formatFromFileName(o.batch->pattern);
            if (!o.format) {
                return "cannot tell the image format from '" + o.batch->pattern + "': use --format";
            }
        }
    } else if (o.outputFile) {
        // An explicit --format wins over the extension, so "-o page.png --format tiff" is accepted
        // and keeps Tiff.
        if (!o.format) {
            o.format = formatFromFileName(*o.outputFile);
            if (!o.format) {
                return "cannot tell the image format from '" + *o.outputFile + "': use --format";
            }
        }
    } else if (!o.format) {
        o.format = Format::Pnm;
    }
    return {};
}

}  // namespace

std::optional<Format> formatFromFileName(std::string_view name) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    // A dot counts only in the last path component: in "scans.v2/page" it stands before the slash
    // and implies nothing. A name ending in a dot yields an empty extension, which matches no
    // format.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return std::nullopt;
    }
    const std::string ext = lower(name.substr(dot + 1));
    if (ext == "png") {
        return Format::Png;
    }
    if (ext == "tif" || ext == "tiff") {
        return Format::Tiff;
    }
    if (ext == "pnm" || ext == "ppm" || ext == "pgm") {
        return Format::Pnm;
    }
    return std::nullopt;
}

// Returns the extension without its dot. formatFromFileName maps each result back to the same
// format, and settle depends on that for the default batch pattern.
std::string_view formatExtension(Format format) {
    switch (format) {
        case Format::Png:
            return "png";
        case Format::Tiff:
            return "tif";
        case Format::Pnm:
            break;
    }
    return "pnm";
}

// The second pass runs only when the first succeeded. With an error set, options may be half
// filled, so check ok() before using them.
ParseResult parseOptions(std::span<const std::string_view> args) {
    ParseResult result;
    result.error = parseSyntax(args, result.options);
    if (result.error.empty()) {
        result.error = settle(result.options);
    }
    return result;
}

}  // namespace kscan
