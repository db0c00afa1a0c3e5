#pragma once

#include "util/KSTNetService.h"

// The cast client resolves the same DNS-SD services as the receiver devices do.
using HYNetService = KSTNetService;
