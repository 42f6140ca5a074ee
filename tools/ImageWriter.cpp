#include "tools/ImageWriter.h"

namespace kscan {

std::unique_ptr<ImageWriter> makeImageWriter(Format format, int fd, const ImageSpec& spec,
                                             std::string& error) {
    switch (format) {
        case Format::Png:
            return makePngWriter(fd, spec, error);
        case Format::Tiff:
            return makeTiffWriter(fd, spec, error);
        case Format::Pnm:
            break;
    }
    return makePnmWriter(fd, spec, error);
}

}  // namespace kscan
