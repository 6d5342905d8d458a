// Stand-in for the UCRT header declaring terminate(): our <eh.h> wrapper declares it with C names.
#pragma once
#include <eh.h>
