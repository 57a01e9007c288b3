// Icon and cursor codec (module icofilt). For now: the content tests that
// file type recognition uses; the readers and the icon writer join later.
#pragma once

class TLXStream;

// At least 23 bytes; header reserved 0, type 1 (icon) or 2 (cursor), a
// non-zero image count; every directory entry with reserved byte 0, a
// non-zero resource size and an image offset not below the end of that
// entry. The position is restored.
bool IsIcoStream(TLXStream& stream);
bool IsCurStream(TLXStream& stream);
