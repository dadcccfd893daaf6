#include "internal/update/manager.h"
