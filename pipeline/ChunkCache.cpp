// The chunk cache: a first-in, first-out store of image chunks in fixed slots of a temporary file,
// with a memory block for a chunk the file cannot take. The worker puts, delivery gets; the lock
// covers each whole put and get, so the stream position is never shared.
#include <cstring>
#include <limits>

#include "pipeline/Pipeline.h"
#include "platform/Platform.h"

struct ChunkListElement {
    ChunkListElement* Previous;
    ChunkListElement* Next;
    ChunkDescriptor Chunk;
};

ChunkCache gChunkCache{};

namespace {

void ListAppend(ChunkList* list, ChunkListElement* element) {
    element->Next = nullptr;
    element->Previous = list->Last;
    if (list->Last != nullptr) {
        list->Last->Next = element;
    } else {
        list->First = element;
    }
    list->Last = element;
    ++list->Count;
}

ChunkListElement* ListTakeFirst(ChunkList* list) {
    ChunkListElement* element = list->First;
    if (element == nullptr) {
        return nullptr;
    }
    list->First = element->Next;
    if (list->First != nullptr) {
        list->First->Previous = nullptr;
    } else {
        list->Last = nullptr;
    }
    --list->Count;
    element->Next = nullptr;
    return element;
}

ChunkListElement* NewElement() {
    auto* element = static_cast<ChunkListElement*>(Platform_Alloc(sizeof(ChunkListElement)));
    if (element != nullptr) {
        *element = {nullptr, nullptr, {0, 0, 0}};
    }
    return element;
}

// Seeks to offset and writes the whole chunk. A short write without an error is tried again.
bool WriteAt(FILE* file, uint32_t offset, const uint8_t* data, uint32_t length) {
    Platform_FileClearError(file);
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
        return false;
    }
    uint32_t remaining = length;
    while (remaining > 0) {
        const size_t written = Platform_FileWrite(data + (length - remaining), remaining, file);
        remaining -= static_cast<uint32_t>(written);
        if (remaining > 0 && (Platform_FileError(file) || written == 0)) {
            return false;
        }
    }
    return true;
}

bool ReadAt(FILE* file, uint32_t offset, uint8_t* data, uint32_t length) {
    Platform_FileClearError(file);
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
        return false;
    }
    uint32_t remaining = length;
    while (remaining > 0) {
        const size_t read = Platform_FileRead(data + (length - remaining), remaining, file);
        remaining -= static_cast<uint32_t>(read);
        if (remaining > 0 && (std::feof(file) || Platform_FileError(file) || read == 0)) {
            return false;
        }
    }
    return true;
}

// Stores the chunk in the oldest free slot or in a new one at the file end. True when the
// element that describes it is in the queue.
bool PutInFile(ChunkCache* cache, const uint8_t* data, uint32_t length) {
    if (cache->File == nullptr) {
        return false;
    }
    ChunkListElement* slot = cache->FreeSlots.First;
    if (slot != nullptr) {
        if (!WriteAt(cache->File, static_cast<uint32_t>(slot->Chunk.Location), data, length)) {
            return false;  // the slot stays free
        }
        ListTakeFirst(&cache->FreeSlots);
        slot->Chunk.InFile = 1;
        slot->Chunk.Length = length;
        ListAppend(&cache->Queue, slot);
        return true;
    }
    // A new slot needs its offset to fit the 32-bit file end.
    if (cache->FileEnd > std::numeric_limits<uint32_t>::max() - cache->Limit) {
        return false;
    }
    ChunkListElement* element = NewElement();
    if (element == nullptr) {
        return false;
    }
    if (!WriteAt(cache->File, cache->FileEnd, data, length)) {
        Platform_Free(element);
        return false;
    }
    element->Chunk = {1, cache->FileEnd, length};
    cache->FileEnd += cache->Limit;  // slots are Limit bytes whatever the chunk's length
    ListAppend(&cache->Queue, element);
    return true;
}

bool PutInMemory(ChunkCache* cache, const uint8_t* data, uint32_t length) {
    ChunkListElement* element = NewElement();
    if (element == nullptr) {
        return false;
    }
    auto* block = static_cast<uint8_t*>(Platform_Alloc(length));
    if (block == nullptr) {
        Platform_Free(element);
        return false;
    }
    std::memcpy(block, data, length);
    element->Chunk = {0, reinterpret_cast<uintptr_t>(block), length};
    ListAppend(&cache->Queue, element);
    return true;
}

}  // namespace

int Scanner_CacheOpen(ChunkCache* cache, uint32_t limit, const char* namePrefix) {
    if (cache->File != nullptr) {
        Scanner_CacheClose(cache);  // a job that was never closed gives its file back first
    }
    cache->File = nullptr;
    cache->FileEnd = 0;
    cache->Limit = limit;
    cache->Path[0] = '\0';
    cache->Queue = {0, nullptr, nullptr};
    cache->FreeSlots = {0, nullptr, nullptr};
    FILE* file = Platform_CreateTempFile(namePrefix, cache->Path, sizeof(cache->Path));
    if (file == nullptr) {
        return 0;
    }
    // Every transfer is a whole chunk: the stream needs no buffer of its own, and with none a
    // completed write has reached the file rather than a buffer that could fail to flush later.
    std::setvbuf(file, nullptr, _IONBF, 0);
    cache->File = file;
    return 1;
}

int Scanner_CachePut(ChunkCache* cache, const uint8_t* data, uint32_t length) {
    std::lock_guard<std::mutex> guard(cache->Lock);
    if (length > cache->Limit) {
        return 0;
    }
    if (PutInFile(cache, data, length)) {
        return 1;
    }
    // The file could not take it (a full disk, say): memory keeps the order of the queue.
    return PutInMemory(cache, data, length) ? 1 : 0;
}

int Scanner_CacheGet(ChunkCache* cache, uint8_t* destination, uint32_t length, uint32_t* chunkLength) {
    std::lock_guard<std::mutex> guard(cache->Lock);
    ChunkListElement* element = cache->Queue.First;
    if (element == nullptr) {
        return 0;
    }
    const ChunkDescriptor chunk = element->Chunk;
    if (chunk.Length > length) {
        return 0;  // never past the end of the destination; the chunk waits for a larger one
    }
    if (chunk.InFile) {
        if (!ReadAt(cache->File, static_cast<uint32_t>(chunk.Location), destination, chunk.Length)) {
            return 0;  // stays first in the queue, and its slot stays taken
        }
        ListTakeFirst(&cache->Queue);
        ListAppend(&cache->FreeSlots, element);
    } else {
        auto* block = reinterpret_cast<uint8_t*>(chunk.Location);
        std::memcpy(destination, block, chunk.Length);
        Platform_Free(block);
        Platform_Free(ListTakeFirst(&cache->Queue));
    }
    if (chunkLength != nullptr) {
        *chunkLength = chunk.Length;
    }
    return 1;
}

int Scanner_CacheClose(ChunkCache* cache) {
    while (ChunkListElement* element = ListTakeFirst(&cache->Queue)) {
        if (!element->Chunk.InFile) {
            Platform_Free(reinterpret_cast<void*>(element->Chunk.Location));
        }
        Platform_Free(element);
    }
    while (ChunkListElement* element = ListTakeFirst(&cache->FreeSlots)) {
        Platform_Free(element);
    }
    if (cache->File != nullptr) {
        // The name was removed when the file was made: closing it is what deletes it.
        std::fclose(cache->File);
        cache->File = nullptr;
        cache->FileEnd = 0;
    }
    return 1;
}

int Scanner_CacheIsOpen(const ChunkCache* cache) {
    return cache->File != nullptr ? 1 : 0;
}
