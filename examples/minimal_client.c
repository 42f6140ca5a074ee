/* A minimal client of the KR5170 driver: scans a 50 x 50 mm grey window at 300 dpi into a PGM file.
 *
 *   cc minimal_client.c $(pkg-config --cflags --libs QLBScanSDK) -o minimal_client
 *   ./minimal_client page.pgm
 *
 * The calling order is the driver's: LoadDriver, SetParameter, GetParameter, StartScan,
 * ReadScanData until every line has arrived (a multiple of the lines per block per call, or all
 * that remain), StopScan, FreeDriver. The driver writes a debug line on standard output, so the
 * image goes to a file. */
#include <stdio.h>
#include <stdlib.h>

#include "QLBScanSDK.h"

static int32_t show_progress(int32_t percent, int32_t total) {
    fprintf(stderr, "\rblock %3d/%d", (int)percent, (int)total);
    return 1; /* 0 would cancel the scan */
}

int main(int argc, char** argv) {
    const uint32_t dpi = 300;
    const uint32_t side = 50 * dpi * 10 / 254; /* 50 mm in pixels */
    uint32_t resolution, width, bytes_per_line, height, lines_per_block, delivered = 0;
    unsigned char* block;
    FILE* out;
    int ok = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.pgm\n", argv[0]);
        return 2;
    }
    if (!LoadDriver()) {
        fprintf(stderr, "the driver is in use by another program\n");
        return 1;
    }
    if (!SetParameter(QLBSCAN_MODE_GRAY8, dpi, 0, 0, side, side, 0) ||
        !GetParameter(&resolution, &width, &bytes_per_line, &height, &lines_per_block)) {
        fprintf(stderr, "the driver refused the settings\n");
        FreeDriver();
        return 1;
    }
    block = malloc((size_t)bytes_per_line * lines_per_block);
    out = fopen(argv[1], "wb");
    if (!block || !out) {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        FreeDriver();
        return 1;
    }
    fprintf(out, "P5\n%u %u\n255\n", (unsigned)width, (unsigned)height);

    if (StartScan(show_progress)) {
        ok = 1;
        while (ok && delivered < height) {
            uint32_t lines = height - delivered < lines_per_block ? height - delivered : lines_per_block;
            uint32_t done = 0;
            ok = ReadScanData(block, lines, &done, 0) && done == lines &&
                 fwrite(block, bytes_per_line, lines, out) == lines;
            delivered += lines;
        }
        fputc('\n', stderr);
    }
    if (!StopScan()) {
        ok = 0;
    }
    FreeDriver();
    free(block);
    if (fclose(out) != 0) {
        ok = 0;
    }
    if (!ok) {
        fprintf(stderr, "the scan failed\n");
        remove(argv[1]);
        return 1;
    }
    fprintf(stderr, "%s: %u x %u pixels at %u dpi\n", argv[1], (unsigned)width, (unsigned)height,
            (unsigned)resolution);
    return 0;
}
