#pragma once
#include "catalogue/Song.h"  // upward: app is below catalogue
