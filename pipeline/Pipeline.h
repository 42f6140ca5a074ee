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
// Rebuilds one raw line in image order, in place. 0 (line unchanged) when the staging line cannot
// be had or channels is neither 1 nor 3.
int Scanner_ReorderSegments(uint8_t* line, uint32_t lineBytes, uint32_t channels, int is8bit);
// Gives back the staging line that Scanner_ReorderSegments keeps between calls (at unload).
void Scanner_ReleaseReorderStaging();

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
    FILE* File;  // open from Scanner_CacheOpen to Scanner_CacheClose; its name is already removed
    uint32_t FileEnd;
    uint32_t Limit;
    char Path[260];  // the name the file had
    ChunkList Queue;
    ChunkList FreeSlots;
    std::mutex Lock;  // held over each whole put and get
};
extern ChunkCache gChunkCache;

// The cache file's name begins with this; the platform makes it unique and private.
constexpr const char* kCacheFilePrefix = "KR5170wia";

int Scanner_CacheOpen(ChunkCache* cache, uint32_t limit, const char* namePrefix);
// 0 for a chunk longer than the limit (a slot holds no more); nothing is queued then.
int Scanner_CachePut(ChunkCache* cache, const uint8_t* data, uint32_t length);
// Copies the oldest chunk into destination, which holds length bytes, and reports its size in
// *chunkLength (when given). A chunk longer than length is not copied: 0, and it stays queued.
int Scanner_CacheGet(ChunkCache* cache, uint8_t* destination, uint32_t length,
                     uint32_t* chunkLength = nullptr);
int Scanner_CacheClose(ChunkCache* cache);
int Scanner_CacheIsOpen(const ChunkCache* cache);

// ---- Acquisition worker ----------------------------------------------------------------------
struct AcquisitionWorker {
    std::atomic<uint32_t> Running;
};
extern AcquisitionWorker gAcquisitionWorker;

int Scanner_StartWorker();
int Scanner_StopWorker();
int Scanner_WorkerMain(ScanSettings* settings);

// Where the worker reads its lines: Scanner_ReadLines unless a test puts another source in its
// place (null restores it). Set it only while no worker runs.
using LineSource = int (*)(uint8_t* buffer, uint32_t lineCount);
void Scanner_SetWorkerLineSource(LineSource source);

// ---- Delivery --------------------------------------------------------------------------------
extern uint32_t TotalUploadLines;

// Delivers lines lines of the job into buffer. The lines of a chunk that a call did not take
// wait for the next call, so any count per call delivers every line once. 1 with *linesDone =
// lines (also when cancelled); 0 without a transfer under way, a work buffer or a window inside
// the raw line, and 0 with *linesDone = the lines delivered when the worker has ended with
// lines still owed.
int Scanner_ReadScanData(uint8_t* buffer, uint32_t lines, uint32_t* linesDone, uint32_t channelOrder);
// Takes the next chunk into workBuffer (kBlockBytes bytes) and reports its whole lines in
// *linesTaken; 0 once the worker has ended and nothing more is queued.
int Scanner_ReadDataFromCache(uint8_t* workBuffer, uint32_t rawLineBytes, uint32_t* linesTaken);
// Drops the lines a job left undelivered and gives back delivery's chunk buffer.
void Scanner_ResetDelivery();
