// Per-pixel color conversions shared by the image buffer, the format
// conversions and the view: inverted CMYK and sRGB <-> CIE L*a*b*.
#pragma once

#include "imaging/model/lxtypes.h"

// K' = max(R, G, B) (1 when 0); C', M', Y' = R, G, B * 255 div K'.
TCMYK LXRGB2CMYK(TRGB c);
// R = C' * K' div 255, G = M' * K' div 255, B = Y' * K' div 255.
TRGB LXCMYK2RGB(TCMYK c);
// sRGB to L*a*b* (D65); L stored as Trunc(L * 2.5), a and b as signed bytes.
TCIELab LXRGB2CIELab(TRGB c);
// L*a*b* to sRGB; the L byte is read back with the factor 100/255.
TRGB LXCIELab2RGB(TCIELab c);
