// Cameras whose sensor data layouts have no public description: each file
// is identified by its structure and fails with a reason naming the camera,
// and the detector does not claim it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "imaging/codecs/raw/rawcodec.h"
#include "imaging/io/ioparams.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxstreams.h"
#include "raw_builder.h"

using namespace rawtest;

TEST(RawNoDecoder, IdentifiedCamerasFailNamingTheCamera) {
  // Zero-filled 4096-byte files get only the markers each camera is identified by.
  Bytes phaseOne(4096, 0), rollei(4096, 0), bmq(4096, 0), bmp(4096, 0);
  std::copy_n("MMMMRawT", 8, phaseOne.begin() + 4);
  std::copy_n("DSC-Image", 9, rollei.begin());
  std::copy_n("BM", 2, bmq.begin());
  std::copy_n("BM", 2, bmp.begin());
  // Writes 2834 as a little-endian 16-bit value at offsets 38 and 40; bmp lacks these, so it must
  // not be taken for a Nucore file.
  for (int at : {38, 40}) bmq[at] = uint8_t(2834 & 0xFF), bmq[at + 1] = uint8_t(2834 >> 8);
  struct {
    const char* Name;
    Bytes File;
    const char* Reason;
  } cases[] = {
      {"Phase One", phaseOne, "camera raw of Phase One: no decoder for Phase One data"},
      {"Rollei", rollei, "camera raw of Rollei: no decoder for Rollei data"},
      {"Imacon Ixpress", BuildTiff({SensorIfd("Imacon", "Ixpress", 8, 6, 1, Bytes(96, 0))}, false),
       "camera raw of Imacon Ixpress: no decoder for Ixpress data"},
      {"Nucore BMQ", bmq, "camera raw of Nucore BMQ: no decoder for BMQ data"},
      {"BM without the BMQ marks", bmp, "no camera identified"},
  };
  for (auto& k : cases) {
    TRawRead r;
    // The decode must abort with the camera-naming reason and leave the image empty.
    ReadRaw(k.File, r);
    EXPECT_TRUE(r.Aborting) << k.Name;
    EXPECT_EQ(r.Reason, k.Reason) << k.Name;
    EXPECT_TRUE(r.Image.IsEmpty()) << k.Name;
    TLXMemStream probe(k.File.data(), static_cast<int64_t>(k.File.size()));
    // Even an identified camera must not be claimed by the stream probe, because there is no
    // decoder for it.
    EXPECT_FALSE(IsRawStream(probe)) << k.Name;
  }
}
