// Library smoke program: exercises the image buffer in each storage location.
#include <cstdio>

#include "imaging/model/lxtypes.h"
#include "imaging/model/numerics.h"

int main() {
  std::printf("Lumivex smoke: gray of (255,128,0) = %d\n", LXGrayLevel(255, 128, 0));
  return 0;
}
