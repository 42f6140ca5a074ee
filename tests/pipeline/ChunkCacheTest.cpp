// The chunk cache: first in, first out across file slots and memory blocks, slot reuse, write
// and read failures, a destination too small, close with chunks queued, the private file, and a
// producer and a consumer on two threads.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "PipelineTestLines.h"
#include "pipeline/Pipeline.h"
#include "platform/Platform.h"

namespace {

using pipelinetest::RandomBytes;

constexpr uint32_t kLimit = 1048576;

class ChunkCacheTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Scanner_CacheOpen(&cache, kLimit, kCacheFilePrefix)); }
    void TearDown() override {
        Platform_SetFileWriteFault(0);
        Platform_SetAllocFault(0, 0);
        Scanner_CacheClose(&cache);
    }

    // Chunk "A", "B", ...: distinct content and lengths, all below the limit.
    const std::vector<uint8_t>& Chunk(char name) {
        auto found = chunks_.find(name);
        if (found == chunks_.end()) {
            const uint32_t length = 1000 + 777 * static_cast<uint32_t>(name - 'A');
            found = chunks_.emplace(name, RandomBytes(length, static_cast<uint32_t>(name))).first;
        }
        return found->second;
    }
    int Put(char name) {
        return Scanner_CachePut(&cache, Chunk(name).data(), static_cast<uint32_t>(Chunk(name).size()));
    }
    // The oldest chunk, or an empty vector when the get fails.
    std::vector<uint8_t> Get() {
        std::vector<uint8_t> destination(kLimit);
        uint32_t length = 0;
        if (!Scanner_CacheGet(&cache, destination.data(), kLimit, &length)) {
            return {};
        }
        destination.resize(length);
        return destination;
    }
    std::vector<uint8_t> FileBytes(uint32_t offset, size_t length) {
        std::vector<uint8_t> bytes(length);
        EXPECT_EQ(pread(fileno(cache.File), bytes.data(), length, offset), static_cast<ssize_t>(length));
        return bytes;
    }

    ChunkCache cache{};

  private:
    std::map<char, std::vector<uint8_t>> chunks_;
};

// Steps: 'p' puts the chunk, 'g' gets and expects it. After each step the file end is checked,
// and after a put the slot its bytes were written to.
struct Step {
    char op;
    char chunk;
    uint32_t fileEnd;   // in slots
    uint32_t slot = 0;  // for puts: the slot the chunk was written to
};

TEST_F(ChunkCacheTest, ChunksComeOutInOrderAndFreedSlotsAreReusedOldestFirst) {
    struct Scenario {
        const char* name;
        std::vector<Step> steps;
    };
    const Scenario scenarios[] = {
        {"two puts, two gets: two slots however small",
         {{'p', 'A', 1, 0}, {'p', 'B', 2, 1}, {'g', 'A', 2}, {'g', 'B', 2}}},
        {"put, get, put: the second chunk takes the first slot",
         {{'p', 'A', 1, 0}, {'g', 'A', 1}, {'p', 'B', 1, 0}, {'g', 'B', 1}}},
        {"put, put, get, put: the third chunk takes the freed slot",
         {{'p', 'A', 1, 0}, {'p', 'B', 2, 1}, {'g', 'A', 2}, {'p', 'C', 2, 0}, {'g', 'B', 2}, {'g', 'C', 2}}},
        {"freed slots are reused oldest first",
         {{'p', 'A', 1, 0},
          {'p', 'B', 2, 1},
          {'p', 'C', 3, 2},
          {'g', 'A', 3},
          {'g', 'B', 3},
          {'p', 'D', 3, 0},
          {'p', 'E', 3, 1},
          {'p', 'F', 4, 3},
          {'g', 'C', 4},
          {'g', 'D', 4},
          {'g', 'E', 4},
          {'g', 'F', 4}}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        Scanner_CacheClose(&cache);
        ASSERT_TRUE(Scanner_CacheOpen(&cache, kLimit, kCacheFilePrefix));
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(std::string(1, step.op) + step.chunk);
            if (step.op == 'p') {
                ASSERT_TRUE(Put(step.chunk));
                EXPECT_EQ(FileBytes(step.slot * kLimit, Chunk(step.chunk).size()), Chunk(step.chunk));
            } else {
                EXPECT_EQ(Get(), Chunk(step.chunk));
            }
            EXPECT_EQ(cache.FileEnd, step.fileEnd * kLimit);
        }
        EXPECT_TRUE(Get().empty());
        EXPECT_EQ(cache.Queue.Count, 0u);
    }
}

TEST_F(ChunkCacheTest, GetOnAnEmptyCacheChangesNothing) {
    std::vector<uint8_t> destination(16, 0x5A);
    EXPECT_FALSE(Scanner_CacheGet(&cache, destination.data(), 16));
    EXPECT_EQ(destination, std::vector<uint8_t>(16, 0x5A));
    EXPECT_EQ(cache.FileEnd, 0u);
    EXPECT_EQ(cache.FreeSlots.Count, 0u);
}

TEST_F(ChunkCacheTest, AChunkTheFileCannotTakeGoesToMemoryWithoutChangingTheOrder) {
    Platform_SetFileWriteFault(1);
    ASSERT_TRUE(Put('A'));  // memory
    EXPECT_EQ(cache.FileEnd, 0u);
    ASSERT_TRUE(Put('B'));  // the file works again
    EXPECT_EQ(cache.FileEnd, kLimit);
    EXPECT_EQ(Get(), Chunk('A'));
    EXPECT_EQ(Get(), Chunk('B'));

    // A failed write into a free slot leaves the slot free for the next chunk.
    Platform_SetFileWriteFault(1);
    ASSERT_TRUE(Put('C'));  // memory; the slot stays free
    ASSERT_TRUE(Put('D'));  // into the free slot
    EXPECT_EQ(cache.FileEnd, kLimit);
    EXPECT_EQ(FileBytes(0, Chunk('D').size()), Chunk('D'));
    EXPECT_EQ(Get(), Chunk('C'));
    EXPECT_EQ(Get(), Chunk('D'));
}

TEST_F(ChunkCacheTest, APutWithNeitherFileNorMemoryQueuesNothing) {
    ASSERT_TRUE(Put('A'));
    Platform_SetFileWriteFault(1000);
    Platform_SetAllocFault(1, 1);
    EXPECT_FALSE(Put('B'));
    EXPECT_EQ(cache.Queue.Count, 1u);
    Platform_SetFileWriteFault(0);
    Platform_SetAllocFault(0, 0);
    ASSERT_TRUE(Put('C'));
    EXPECT_EQ(Get(), Chunk('A'));
    EXPECT_EQ(Get(), Chunk('C'));
}

TEST_F(ChunkCacheTest, AFailedReadLeavesTheChunkFirstAndItsSlotTaken) {
    ASSERT_TRUE(Put('A'));
    ASSERT_EQ(ftruncate(fileno(cache.File), 0), 0);  // the file loses the chunk's bytes
    EXPECT_TRUE(Get().empty());
    EXPECT_EQ(cache.Queue.Count, 1u);
    EXPECT_EQ(cache.FreeSlots.Count, 0u);
    ASSERT_TRUE(Put('B'));
    EXPECT_EQ(cache.FileEnd, 2 * kLimit);  // not into the slot that still holds A
}

TEST_F(ChunkCacheTest, NeverCopiesMoreThanTheDestinationHolds) {
    ASSERT_TRUE(Put('B'));
    const size_t length = Chunk('B').size();
    std::vector<uint8_t> destination(length + 8, 0x5A);
    EXPECT_FALSE(Scanner_CacheGet(&cache, destination.data(), static_cast<uint32_t>(length - 1)));
    EXPECT_EQ(destination, std::vector<uint8_t>(length + 8, 0x5A));
    EXPECT_EQ(cache.Queue.Count, 1u);  // still there for a destination that holds it
    uint32_t got = 0;
    ASSERT_TRUE(Scanner_CacheGet(&cache, destination.data(), static_cast<uint32_t>(length), &got));
    EXPECT_EQ(got, length);
    EXPECT_EQ(std::vector<uint8_t>(destination.begin(), destination.begin() + length), Chunk('B'));
    EXPECT_EQ(destination[length], 0x5A);
}

TEST_F(ChunkCacheTest, RefusesAChunkLongerThanASlot) {
    const std::vector<uint8_t> tooLong(kLimit + 1, 1);
    EXPECT_FALSE(Scanner_CachePut(&cache, tooLong.data(), kLimit + 1));
    EXPECT_EQ(cache.Queue.Count, 0u);
    EXPECT_TRUE(Scanner_CachePut(&cache, tooLong.data(), kLimit));
}

TEST_F(ChunkCacheTest, CloseReleasesQueuedChunksAndTheFile) {
    ASSERT_TRUE(Put('A'));
    Platform_SetFileWriteFault(1);
    ASSERT_TRUE(Put('B'));  // memory
    ASSERT_TRUE(Put('C'));
    EXPECT_EQ(Get(), Chunk('A'));  // one free slot
    EXPECT_TRUE(Scanner_CacheClose(&cache));
    EXPECT_FALSE(Scanner_CacheIsOpen(&cache));
    EXPECT_EQ(cache.Queue.Count, 0u);
    EXPECT_EQ(cache.FreeSlots.Count, 0u);
    EXPECT_EQ(cache.FileEnd, 0u);
    EXPECT_TRUE(Get().empty());
    EXPECT_TRUE(Scanner_CacheClose(&cache));  // already closed: nothing to do

    ChunkCache never{};
    EXPECT_TRUE(Scanner_CacheClose(&never));
}

TEST(ChunkCacheFile, IsPrivateNamelessAndInTheUsersTemporaryDirectory) {
    char directory[] = "/tmp/kr5170-cache-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    setenv("TMPDIR", directory, 1);

    ChunkCache cache{};
    const bool opened = Scanner_CacheOpen(&cache, kLimit, kCacheFilePrefix);
    if (previous) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    ASSERT_TRUE(opened);
    const std::string expectedStart = std::string(directory) + "/KR5170wia";
    EXPECT_EQ(std::string(cache.Path).rfind(expectedStart, 0), 0u) << cache.Path;
    struct stat byName {};
    EXPECT_NE(stat(cache.Path, &byName), 0) << "the name outlives the open";
    struct stat open {};
    ASSERT_EQ(fstat(fileno(cache.File), &open), 0);
    EXPECT_EQ(open.st_mode & 0777, 0600u);
    EXPECT_EQ(open.st_nlink, 0u);

    const std::vector<uint8_t> chunk = RandomBytes(5000, 3);
    ASSERT_TRUE(Scanner_CachePut(&cache, chunk.data(), 5000));
    EXPECT_EQ(cache.FileEnd, kLimit);  // written to the file, not to memory
    EXPECT_TRUE(Scanner_CacheClose(&cache));

    DIR* listing = opendir(directory);
    ASSERT_NE(listing, nullptr);
    int entries = 0;
    while (dirent* entry = readdir(listing)) {
        entries += std::string(entry->d_name) != "." && std::string(entry->d_name) != "..";
    }
    closedir(listing);
    EXPECT_EQ(entries, 0);
    rmdir(directory);
}

// The worker's side and delivery's side at once, the file failing now and then: every chunk
// arrives once, whole and in order.
TEST(ChunkCacheThreads, APutterAndAGetterShareTheCache) {
    constexpr uint32_t kSmallLimit = 8192;
    constexpr uint32_t kChunks = 300;
    ChunkCache cache{};
    ASSERT_TRUE(Scanner_CacheOpen(&cache, kSmallLimit, kCacheFilePrefix));
    auto chunkFor = [](uint32_t i) { return RandomBytes(1 + (i * 997) % kSmallLimit, i + 1); };
    std::thread putter([&] {
        for (uint32_t i = 0; i < kChunks; ++i) {
            if (i % 7 == 3) {
                Platform_SetFileWriteFault(1);
            }
            const std::vector<uint8_t> chunk = chunkFor(i);
            while (!Scanner_CachePut(&cache, chunk.data(), static_cast<uint32_t>(chunk.size()))) {
            }
        }
    });
    std::vector<uint8_t> destination(kSmallLimit);
    uint32_t received = 0;
    while (received < kChunks) {
        uint32_t length = 0;
        if (!Scanner_CacheGet(&cache, destination.data(), kSmallLimit, &length)) {
            std::this_thread::yield();
            continue;
        }
        if (std::vector<uint8_t>(destination.begin(), destination.begin() + length) != chunkFor(received)) {
            break;
        }
        ++received;
    }
    putter.join();
    EXPECT_EQ(received, kChunks) << "chunk " << received << " came out wrong";
    Platform_SetFileWriteFault(0);
    EXPECT_EQ(cache.Queue.Count, 0u);
    EXPECT_TRUE(Scanner_CacheClose(&cache));
}

}  // namespace
