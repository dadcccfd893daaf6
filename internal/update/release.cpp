#include "internal/update/release.h"
