#pragma once
// The one place that chooses the libfuse API level we are written against.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
