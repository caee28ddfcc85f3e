#include "recordfile/LineParse.h"
