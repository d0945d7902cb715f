#include "data/datautil.h"
