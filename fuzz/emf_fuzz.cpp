// libFuzzer target for enhanced metafiles (EMF).
#include "fuzz/metafile_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep the input an EMF so that mutations explore its records.
  if (size < 44 || data[0] != 1 || data[1] != 0 || data[2] != 0 || data[3] != 0 || data[40] != ' ' ||
      data[41] != 'E' || data[42] != 'M' || data[43] != 'F')
    return 0;
  return FuzzMetafile(data, size);
}
