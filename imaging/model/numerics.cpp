/*
 * Gray weights in percent for red, green and blue.
 */
#include "imaging/model/numerics.h"

int LXGrayRed = 21;
int LXGrayGreen = 71;
int LXGrayBlue = 8;
