// The image pipeline: line acquisition, segment reordering, the chunk cache, the acquisition
// worker and delivery.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "pipeline/LineReadState.h"

struct ScanSettings;

// ---- Line acquisition ------------------------------------------------------------------------
constexpr uint32_t kDataReadyLimitMs = 60000;

int Scanner_StartLineRead();
int Scanner_WaitDataReady();
int Scanner_ReadLines(uint8_t* buffer, uint32_t lineCount);
int Scanner_ReadLinesReordered(uint8_t* buffer, uint32_t lineCount);
int Scanner_StopLineRead();
int Scanner_EndLineRead();

// ---- Segment reordering ----------------------------------------------------------------------
int Scanner_ReorderSegments(uint8_t* line, uint32_t lineBytes, uint32_t channels, int is8bit);

// ---- Chunk cache -----------------------------------------------------------------------------
struct ChunkDescriptor {
    uint32_t InFile;     // 1: in the file at Location; 0: in the memory block at Location
    uintptr_t Location;  // file offset, or the address of the memory block
    uint32_t Length;
};

struct ChunkListElement;
struct ChunkList {
    uint32_t Count;
    ChunkListElement* First;
    ChunkListElement* Last;
};

struct ChunkCache {
    FILE* File;
    uint32_t FileEnd;
    uint32_t Limit;
    char Path[260];
    ChunkList Queue;
    ChunkList FreeSlots;
    std::mutex* Lock;  // created by Scanner_CacheOpen, destroyed by Scanner_CacheClose
};
extern ChunkCache gChunkCache;

constexpr const char* kCacheFileName = "KR5170wia.tmp";

int Scanner_CacheOpen(ChunkCache* cache, uint32_t limit, const char* fileName);
int Scanner_CachePut(ChunkCache* cache, const uint8_t* data, uint32_t length);
int Scanner_CacheGet(ChunkCache* cache, uint8_t* destination, uint32_t length);
int Scanner_CacheClose(ChunkCache* cache);

// ---- Acquisition worker ----------------------------------------------------------------------
struct AcquisitionWorker {
    std::atomic<uint32_t> Running;
};
extern AcquisitionWorker gAcquisitionWorker;

int Scanner_StartWorker();
int Scanner_StopWorker();
int Scanner_WorkerMain(ScanSettings* settings);

// ---- Delivery --------------------------------------------------------------------------------
extern uint32_t TotalUploadLines;

int Scanner_ReadScanData(uint8_t* buffer, uint32_t lines, uint32_t* linesDone, uint32_t channelOrder);
int Scanner_ReadDataFromCache(uint8_t* workBuffer, uint32_t rawLineBytes, uint32_t lineCount);
