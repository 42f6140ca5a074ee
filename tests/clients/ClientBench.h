// What every client test starts from (the test support gives each test process an instance lock
// of its own): a private temporary directory, a fast time source and a fresh virtual scanner with
// the test chart on the glass; and a client's scan job through the exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "interface/QLBScanSDK.h"

namespace clients {

struct ScanJob {
    uint32_t mode = QLBSCAN_MODE_COLOR24;
    uint32_t resolution = 300;
    uint32_t left = 100, top = 0, width = 120, height = 200;
    std::vector<uint32_t> reads;  // lines asked for per ReadScanData call; empty: all at once
    int32_t channelOrder = 0;
};

struct ScanOutput {
    int start = -1, read = -1, stop = -1;  // -1: not called; read: 0 once a call gave 0
    uint32_t bytesPerLine = 0, linesPerBlock = 0;
    uint32_t linesDone = 0;
    std::vector<uint8_t> image;  // what the calls delivered, in order
};

class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A whole job: SetParameter, GetParameter, StartScan, the reads, StopScan. Buffers are filled
    // with fill before each call, so that bytes a call did not write stay recognisable.
    static ScanOutput Scan(const ScanJob& job, uint8_t fill = 0);
    static void FreshDevice();         // the scanner in its power-on state, the test chart on the glass
    static int Threads(int expected);  // this process's threads, once joined ones have gone
    int CacheFiles() const;            // names in the temporary directory starting with the cache's prefix
    const std::string& tempDir() const { return tempDir_; }

  private:
    std::string tempDir_;
};

}  // namespace clients
