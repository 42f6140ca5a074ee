/*
 * Picks the writer for an image format and opens stdio streams on duplicated descriptors, so that
 * closing a stream leaves the caller's descriptor open.
 */
#include "tools/ImageWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kscan {

FILE* openDuplicateStream(int fd, std::string& error) {
    const int own = dup(fd);
    FILE* file = own < 0 ? nullptr : fdopen(own, "wb");
    if (!file) {
        // Taken before close, which may change errno.
        error = std::strerror(errno);
        if (own >= 0) {
            close(own);
        }
    }
    return file;
}

std::unique_ptr<ImageWriter> makeImageWriter(Format format, int fd, const ImageSpec& spec,
                                             std::string& error) {
    switch (format) {
        case Format::Png:
            return makePngWriter(fd, spec, error);
        case Format::Tiff:
            return makeTiffWriter(fd, spec, error);
        case Format::Pnm:
            // PNM is made after the switch, so the function ends in a return.
            break;
    }
    return makePnmWriter(fd, spec, error);
}

}  // namespace kscan
