#include "recordfile/RecordFile.h"
