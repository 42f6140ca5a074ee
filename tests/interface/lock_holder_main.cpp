// A second client process for the instance-lock tests.
//   lock_holder_main try         LoadDriver once; exit status 10 + its result
//   lock_holder_main hold        LoadDriver, print its result, then wait until stdin closes, FreeDriver
//   lock_holder_main hold-exit   LoadDriver, print its result, wait until stdin closes, exit without
//   FreeDriver
#include <cstdio>
#include <cstring>

#include "interface/QLBScanSDK.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const int loaded = LoadDriver();
    if (std::strcmp(argv[1], "try") == 0) {
        return 10 + loaded;
    }
    std::printf("%d\n", loaded);
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    if (std::strcmp(argv[1], "hold") == 0) {
        FreeDriver();
    }
    return 0;
}
