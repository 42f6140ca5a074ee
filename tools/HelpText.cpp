/*
 * Produces the two texts that the tool gives about itself, its help and its version, as complete
 * strings ending in a newline; printing them is left to the caller. The help is fixed text apart
 * from one line, whose width and length come from the geometry functions, so those two figures
 * follow the scan limits. The rest, such as defaults, resolutions and exit codes, is written out
 * by hand and has to be edited when the behaviour it describes changes.
 */
#include "tools/HelpText.h"

#include <cstdio>

#include "tools/Geometry.h"

#ifndef KR5170_VERSION
// Used when the build does not set a version. A value set by the build must also be a string
// literal, because versionText joins it to its neighbours at compile time.
#define KR5170_VERSION "unknown"
#endif

namespace kscan {

std::string helpText() {
    // The finished line has 81 characters with the present figures, 307.5 and 326.6, so there is
    // room for longer ones; snprintf would cut a line that did not fit.
    char area[160];
    std::snprintf(area, sizeof area,
                  "The scan area is %.1f mm wide and %.1f mm long; -l -t -x -y are in millimetres.",
                  scanAreaWidthMm(), scanAreaLengthMm());
    // The std::string comes first because two character arrays cannot be joined with +. This text
    // does not pass through printf here, so a percent sign is written once, as in 42.0% and
    // out%d.pnm; only the area line above is a format. The two spaces before area give that line
    // the indent of the options.
    return std::string(
               "Usage: kr5170-scan [OPTION]...\n"
               "Scan a page on the KR5170 scanner into a PNG, TIFF or PNM file.\n"
               "\n"
               "Scan settings:\n"
               "      --mode Color|Gray      colour or grey; any case, abbreviations work (default Color)\n"
               "      --depth 8|16           bits per sample (default 8)\n"
               "      --resolution DPI       200, 300, 600, 1200 or 2400 (default 300)\n"
               "  -l MM                      left edge of the window (default 0)\n"
               "  -t MM                      top edge of the window (default 0)\n"
               "  -x MM                      width of the window (default: to the right end of the area)\n"
               "  -y MM                      height of the window (default: to the bottom of the area)\n"
               "      --channel-order rgb|bgr  order of the samples in a colour pixel (default rgb)\n"
               "  ") +
           area +
           "\n"
           "\n"
           "Output:\n"
           "  -o, --output-file FILE     write the image to FILE; without -o, PNM goes to standard output\n"
           "      --format png|tiff|pnm  image format (default: from the file's extension, else pnm)\n"
           "  -p, --progress             print \"Progress: 42.0%\" lines on standard error (a bar on a "
           "terminal)\n"
           "  -b, --batch[=PATTERN]      scan several pages into files named by PATTERN, whose %d is the "
           "page\n"
           "                             number (default out%d.pnm, or .png, .tif with --format)\n"
           "      --batch-start N        number of the first page (default 1)\n"
           "      --batch-count N        pages to scan (default 1; unlimited with --batch-prompt or\n"
           "                             --batch-button)\n"
           "      --batch-prompt         ask for RETURN before each page; Ctrl-D ends the batch\n"
           "      --batch-button         wait for a button on the scanner before each page after the first\n"
           "\n"
           "Scanner:\n"
           "  -d, --device hardware|virtual  the scanner on USB (libQLBScanSDK.so, the default) or the\n"
           "                             virtual scanner (libQLBScanSDK-virtual.so)\n"
           "      --library PATH         load this build of the driver instead\n"
           "      --wait-button          wait for a button on the scanner, print its code, then scan\n"
           "  -T, --test                 test the driver and the scanner, then exit\n"
           "      --home                 return the carriage to its home position, then exit\n"
           "\n"
           "Virtual scanner (with --device virtual):\n"
           "      --virtual-document FILE.png  put this picture on the glass (default: the built-in test "
           "chart)\n"
           "      --virtual-size WxH     size of the picture in millimetres (default 210x297)\n"
           "      --virtual-speed N      run the virtual scanner's clock N times faster (default 1)\n"
           "      --virtual-capture FILE.pcap  record every USB transfer (usbmon format, for Wireshark)\n"
           "      --virtual-seed N       vary the virtual scanner's physical parameters with seed N\n"
           "      --virtual-faults PLAN  make chosen USB requests fail (the virtual scanner's fault plan)\n"
           "      --virtual-button CODE  press button CODE (1-254) while kr5170-scan waits for a button\n"
           "\n"
           "  -h, --help                 show this help and exit\n"
           "  -V, --version              show the version and exit\n"
           "\n"
           "Messages and progress go to standard error. Ctrl-C stops a scan cleanly and leaves no file.\n"
           "Exit status: 0 done, 1 scan or device failure (or cancelled), 2 usage error.\n";
}

std::string versionText() {
    // Adjacent literals merge, so the fallback gives: kr5170-scan unknown.
    return "kr5170-scan " KR5170_VERSION "\n";
}

}  // namespace kscan
