#include "MirrorRunner.h"
