// loadImage on arbitrary files, then every table entry and track model it built.
#include "fuzz/disc/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DiscDrive drive;
    if (drive.loadImage(scratchImage(data, size))) walkImage(drive);
    drive.dirty = 0; // never write the scratch file back
    drive.ejectImage();
    return 0;
}
