// Command-line options of kr5170-scan and their parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kscan {

enum class Device { Hardware, Virtual };
enum class ColorMode { Color, Gray };
enum class Format { Png, Tiff, Pnm };
enum class ChannelOrder { Rgb, Bgr };

struct BatchOptions {
    std::string pattern;  // printf-like, exactly one %d; resolved to a default when not given
    int start = 1;
    std::optional<int> count;  // unset: unlimited with a prompt or button, else one page
    bool prompt = false;
    bool button = false;
};

struct VirtualOptions {
    std::optional<std::string> document;
    std::optional<double> widthMm, heightMm;
    std::optional<double> speed;
    std::optional<std::string> capture;
    std::optional<uint32_t> seed;
    std::optional<std::string> faults;
    std::optional<uint8_t> button;
    bool any() const { return document || widthMm || speed || capture || seed || faults || button; }
};

struct Options {
    Device device = Device::Hardware;
    std::optional<std::string> library;
    ColorMode mode = ColorMode::Color;
    int depth = 8;
    int resolution = 300;
    std::optional<double> leftMm, topMm, widthMm, heightMm;
    std::optional<Format> format;  // always set after a successful parse when a scan is asked for
    std::optional<std::string> outputFile;
    bool progress = false;
    std::optional<BatchOptions> batch;
    bool test = false;
    bool home = false;
    bool waitButton = false;
    ChannelOrder channelOrder = ChannelOrder::Rgb;
    bool help = false;
    bool version = false;
    VirtualOptions virt;
};

struct ParseResult {
    Options options;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

// Parses the arguments after the program name. Besides the syntax it checks the combinations
// (batch and -o, virtual options without the virtual device, ...) and settles the output format.
ParseResult parseOptions(std::span<const std::string_view> args);

// The format a file name's extension implies, if any (.png, .tif/.tiff, .pnm/.ppm/.pgm).
std::optional<Format> formatFromFileName(std::string_view name);

std::string_view formatExtension(Format format);

}  // namespace kscan
