#include "cecompat.h"
